/*
 * Moves each knob number between a table of numbers in use and two tables of numbers away, keyed
 * by serial number or port, so that a returning knob finds its old number.
 */
#include "app/KnobNumbers.h"

#include <utility>

namespace dialwire {

int KnobNumbers::takeAway(Away& away, std::string const& key) {
    auto const range = away.equal_range(key);
    auto lowest = range.first;
    for (auto it = range.first; it != range.second; ++it)
        if (it->second < lowest->second)
            lowest = it;
    // For an empty range `lowest` is its end; 0 can mean none because numbers start at 1.
    if (lowest == range.second)
        return 0;
    int const number = lowest->second;
    away.erase(lowest);
    return number;
}

int KnobNumbers::take(std::string const& serial, std::string const& port) {
    bool const bySerial = !serial.empty();
    std::string const& key = bySerial ? serial : port;
    int number = 0;
    if (!key.empty())
        number = takeAway(bySerial ? _awayBySerial : _awayByPort, key);
    if (number == 0)
        number = ++_given;
    _present[number] = Identity{bySerial, key};
    return number;
}

void KnobNumbers::release(int number) {
    auto const found = _present.find(number);
    if (found == _present.end())
        return;
    // The key is moved out of this entry, which is erased before the method returns.
    Identity& identity = found->second;
    if (!identity.key.empty())
        (identity.bySerial ? _awayBySerial : _awayByPort).emplace(std::move(identity.key), number);
    _present.erase(found);
}

} // namespace dialwire
