#pragma once

#include <string>
#include <vector>

/// The numbers of the knobs of one run. A knob is known by its serial number
/// or, when it has none, by the port it is plugged into (the device's
/// physicalPath(): udev's ID_PATH, or on macOS the USB location ID). A
/// knob that comes back gets its number again; any other knob gets the next
/// number never given. Numbers start at 1 and are never reused, so a knob
/// that is away keeps its number for its return.
///
/// Threading: not thread-safe; the wiring uses it on the main thread.
class KnobNumbers {
public:
    /// The number of a knob that arrives with `serial` and `port` (either may
    /// be empty): the number of a knob away with the same serial number, or,
    /// for a knob without one, of a knob away without one on the same port;
    /// otherwise a new number. The number is in use until release().
    int take(std::string const& serial, std::string const& port);
    /// Knob `number` went away; its number waits for it.
    void release(int number);
    /// How many numbers were given.
    int count() const { return static_cast<int>(_known.size()); }

private:
    struct Known {
        std::string serial;
        std::string port;
        bool present;
    };
    std::vector<Known> _known; // knob N at N - 1
};
