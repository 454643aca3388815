#pragma once

#include "hid/Factory.h"

namespace hid {

/// The macOS factory: makes DeviceOSX devices and ManagerOSX managers. One is
/// installed as the process-wide factory during static initialisation of
/// FactoryOSX.cpp and is never deleted.
class FactoryOSX : public Factory {
public:
    /// A new, unbound DeviceOSX; the caller owns it.
    Device* createDevice(boost::asio::io_context& ioService) const override;
    /// A new, stopped ManagerOSX; the caller owns it.
    Manager* createManager(boost::asio::io_context& ioService,
                           DeviceIDMatcher const& matcher) const override;

private:
    static bool const _installed;
};

} // namespace hid
