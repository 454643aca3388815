/*
 * Tells whether a device is the one asked for by comparing the given text with its location, then
 * by file identity, then with its serial number.
 */
#include "app/DeviceSelection.h"

#include "hid/Device.h"

#include <sys/stat.h>

namespace dialwire {

namespace {

/// Whether the two paths reach the same file, links followed.
bool sameFile(std::string const& a, std::string const& b) {
    struct stat first;
    struct stat second;
    // Device and inode number together identify a file, so a by-id link and the /dev/input/event5
    // it points to compare equal; a path that stat() cannot reach matches nothing here.
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

bool DeviceSelection::matches(hid::Device const& device) const {
    if (any())
        return true;
    std::string const location = device.location();
    if (!location.empty() && (location == _spec || sameFile(location, _spec)))
        return true;
    return !device.serialNumber().empty() && device.serialNumber() == _spec;
}

std::string DeviceSelection::missingPathWarning() const {
    struct stat status;
    if (_spec.find('/') == std::string::npos || ::stat(_spec.c_str(), &status) == 0)
        return std::string();
    return "--device " + _spec +
           ": no such file now; waiting for it to appear (see 'dialwire --list' for the "
           "knobs plugged in).";
}

} // namespace dialwire
