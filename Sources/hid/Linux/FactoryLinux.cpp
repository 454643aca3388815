/*
 * Creates the Linux devices and managers, and registers itself through a static initialiser.
 */
#include "hid/Linux/FactoryLinux.h"

#include "hid/Linux/DeviceLinux.h"
#include "hid/Linux/ManagerLinux.h"

namespace hid {

Device* FactoryLinux::createDevice(boost::asio::io_context& ioService) const {
    return new DeviceLinux(ioService);
}

Manager* FactoryLinux::createManager(boost::asio::io_context& ioService,
                                     DeviceIDMatcher const& matcher) const {
    return new ManagerLinux(ioService, matcher);
}

bool FactoryLinux::installInstance() {
    return Factory::install(new FactoryLinux());
}

// The initialiser is run for its side effect, the installation; the bool only records whether it
// succeeded.
bool const FactoryLinux::_installed = FactoryLinux::installInstance();

} // namespace hid
