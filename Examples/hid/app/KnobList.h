#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace hid {
class Manager;
}

namespace dialwire {

/// What `dialwire --list` says of one PowerMate.
struct ListedKnob {
    std::string node;      ///< the device's location(), or its physicalPath() when it has none
    std::string serial;    ///< empty when the knob reports none
    std::string port;      ///< physicalPath(): the USB port
    bool opens = false;    ///< whether this user could open it just now
    std::string openError; ///< why not, in the system's words
    int number = 0;        ///< the N of /powermate/N that --all would give it; 0 for none
};

/// `dialwire --list`: the PowerMates the platform shows now, found through a
/// manager of this process's own (so it works while another dialwire runs),
/// each opened and closed again to learn whether this user may.
///
/// Threading: main thread only, as the manager's run loop.
class KnobList {
public:
    /// Starts `manager`, lets its run loop deliver the devices present, and
    /// keeps the PowerMates among them in order of arrival (numbered as a
    /// dialwire --all started now would number them); stops the manager.
    /// Returns false, with startError(), when discovery could not start.
    bool collect(hid::Manager& manager);

    std::vector<ListedKnob> const& knobs() const { return _knobs; }
    std::string const& startError() const { return _startError; }

    /// The listing for standard output: a table, or one line when no
    /// PowerMate is plugged in. Device strings are escaped.
    std::string text() const;

private:
    std::vector<ListedKnob> _knobs;
    std::string _startError;
};

/// Lists the PowerMates on `out` (errors on standard error); the exit status:
/// 0, or 1 when discovery could not start.
int listKnobs(hid::Manager& manager, std::FILE* out);

} // namespace dialwire
