/*
 * Supplies the macOS device and manager through the installed factory. ManagerOSX calls
 * createDevice() for each arrival its matcher accepts, and asserts that the result is a DeviceOSX
 * before binding it.
 */
#include "hid/MacOS/FactoryOSX.h"

#include "hid/MacOS/DeviceOSX.h"
#include "hid/MacOS/ManagerOSX.h"

namespace hid {

Device* FactoryOSX::createDevice(boost::asio::io_context& ioService) const {
    return new DeviceOSX(ioService);
}

Manager* FactoryOSX::createManager(boost::asio::io_context& ioService,
                                   DeviceIDMatcher const& matcher) const {
    return new ManagerOSX(ioService, matcher);
}

// Installed before main() runs; never deleted.
bool const FactoryOSX::_installed = Factory::install(new FactoryOSX);

} // namespace hid
