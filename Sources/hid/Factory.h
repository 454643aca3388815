#pragma once

#include "hid/Device.h"
#include "hid/DeviceIDMatcher.h"
#include "hid/Manager.h"

#include <boost/asio/io_context.hpp>

namespace hid {

/// Makes the platform's devices and managers. One factory exists per process:
/// the linked backend installs it during static initialisation, before main()
/// runs, and it is never replaced or deleted.
class Factory {
public:
    virtual ~Factory();

    /// A new, unbound, closed platform device; the caller takes ownership.
    virtual Device* createDevice(boost::asio::io_context& ioService) const = 0;
    /// A new, stopped platform manager bound to `ioService` and to `matcher`
    /// (by reference); the caller takes ownership.
    virtual Manager* createManager(boost::asio::io_context& ioService,
                                   DeviceIDMatcher const& matcher) const = 0;

    /// The process-wide factory; null only when no backend is linked.
    static Factory* instance();

protected:
    /// Installs `factory` as the process-wide factory, taking ownership, unless
    /// one is installed already (then `factory` is deleted); for a backend's
    /// static initialiser. Returns true when installed.
    static bool install(Factory* factory);
};

} // namespace hid
