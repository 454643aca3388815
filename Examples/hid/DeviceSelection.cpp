#include "DeviceSelection.h"

#include "hid/Device.h"

#include <cstdlib>
#include <memory>

namespace {

/// `path` with every link resolved, or `path` itself when it cannot be.
std::string resolved(std::string const& path) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : path;
}

} // namespace

bool DeviceSelection::matches(hid::Device const& device) const {
    if (any())
        return true;
    std::string const location = device.location();
    if (!location.empty() && (location == _spec || resolved(location) == resolved(_spec)))
        return true;
    return !device.serialNumber().empty() && device.serialNumber() == _spec;
}
