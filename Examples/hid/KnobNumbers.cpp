/*
 * Numbers knobs by searching a list that only grows: an entry's position gives the number, and a
 * knob that leaves is marked absent, not erased.
 */
#include "KnobNumbers.h"

int KnobNumbers::take(std::string const& serial, std::string const& port) {
    for (std::size_t i = 0; i < _known.size(); ++i) {
        Known& known = _known[i];
        bool const same = serial.empty()
                              ? known.serial.empty() && !port.empty() && known.port == port
                              : known.serial == serial;
        // Of two present knobs with equal serial numbers, the second gets its own number.
        if (same && !known.present) {
            known.present = true;
            known.port = port;
            return static_cast<int>(i) + 1;
        }
    }
    _known.push_back(Known{serial, port, true});
    return count();
}

void KnobNumbers::release(int number) {
    if (number >= 1 && number <= count())
        _known[static_cast<std::size_t>(number) - 1].present = false;
}
