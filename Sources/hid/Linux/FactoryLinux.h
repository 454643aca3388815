#pragma once

#include "hid/Factory.h"

namespace hid {

/// The Linux factory: DeviceLinux devices and ManagerLinux managers. Linking
/// the Linux backend installs one instance as the process-wide factory during
/// static initialisation; it is never deleted.
class FactoryLinux : public Factory {
public:
    /// A new, unbound, closed DeviceLinux; the caller takes ownership.
    Device* createDevice(boost::asio::io_context& ioService) const override;
    /// A new, stopped ManagerLinux; the caller takes ownership.
    Manager* createManager(boost::asio::io_context& ioService,
                           DeviceIDMatcher const& matcher) const override;

private:
    static bool installInstance();
    static bool const _installed;
};

} // namespace hid
