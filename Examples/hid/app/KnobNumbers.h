#pragma once

#include <string>
#include <unordered_map>

namespace dialwire {

/// The numbers of the knobs of one run. A knob is known by its serial number
/// or, when it has none, by the port it is plugged into (the device's
/// physicalPath(): udev's ID_PATH, or on macOS the USB location ID). A
/// knob that comes back gets its number again; any other knob gets the next
/// number never given. Numbers start at 1 and are never reused, so a knob
/// that is away keeps its number for its return.
///
/// A knob that is away costs only what finds it again: its serial number or
/// port and its number. take() and release() look knobs up by serial number,
/// port and number, not through every number ever given.
///
/// Threading: not thread-safe; the wiring uses it on the main thread.
class KnobNumbers {
public:
    /// The number of a knob that arrives with `serial` and `port` (either may
    /// be empty): the lowest number of a knob away with the same serial
    /// number, or, for a knob without one, of a knob away without one on the
    /// same port; otherwise a new number. The number is in use until release().
    int take(std::string const& serial, std::string const& port);
    /// Knob `number` went away; its number waits for it (a knob with neither a
    /// serial number nor a port cannot be known again, and is forgotten). A
    /// number not in use is ignored.
    void release(int number);
    /// How many numbers were given.
    int count() const { return _given; }
    /// How many knobs that are away are remembered.
    std::size_t away() const { return _awayBySerial.size() + _awayByPort.size(); }

private:
    /// What knob N in use is known by: its serial number, or its port.
    struct Identity {
        bool bySerial;
        std::string key;
    };
    using Away = std::unordered_multimap<std::string, int>;

    /// Takes the lowest number `away` holds for `key`; 0 for none.
    static int takeAway(Away& away, std::string const& key);

    int _given = 0;
    std::unordered_map<int, Identity> _present;
    Away _awayBySerial; // serial number -> number
    Away _awayByPort;   // port -> number, for knobs without a serial number
};

} // namespace dialwire
