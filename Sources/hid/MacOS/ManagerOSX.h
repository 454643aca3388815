#pragma once

#include "hid/Manager.h"

#include <IOKit/hid/IOHIDManager.h>

#include <boost/shared_ptr.hpp>

namespace hid {

/// A hid::Manager on IOKit's HID manager. It has IOKit match only the
/// matcher's (vendor id, product id) pairs, each with the matcher's usage page
/// and usage, checks each arriving device's ids against the matcher's list
/// again, and turns IOKit's arrival and removal callbacks into addDevice() and
/// removeDevice().
///
/// Threading: start, stop and destroy it on the thread whose run loop runs
/// the default mode (the main thread); the callbacks arrive there, inside
/// that run loop. Devices are handed out through makeDeviceHandle(), so one
/// whose last reference goes on another thread is closed on this one.
///
/// Each start uses an IOKit manager of its own (the constructor's for the
/// first, released by the stop), so that a restart reports the devices
/// already plugged in.
class ManagerOSX : public Manager {
public:
    /// Creates the IOKit manager for the first start (which may fail: start()
    /// then tries again).
    ManagerOSX(boost::asio::io_context& ioService, DeviceIDMatcher const& matcher);
    /// Stops the manager, then releases the IOKit manager if it holds one.
    ~ManagerOSX() override;

    /// IOKit's arrival callback; `context` is the ManagerOSX, `sender` its
    /// IOKit manager.
    static void DeviceMatchingCallback(void* context, IOReturn result, void* sender,
                                       IOHIDDeviceRef device);
    /// IOKit's removal callback; as DeviceMatchingCallback.
    static void DeviceRemovalCallback(void* context, IOReturn result, void* sender,
                                      IOHIDDeviceRef device);

    /// The listed device bound to `device`, or empty.
    boost::shared_ptr<Device> deviceForRef(IOHIDDeviceRef device) const;

protected:
    /// False, with a reason in startError(), when no IOKit manager can be
    /// made or the matching dictionaries cannot be made. A failed
    /// IOHIDManagerOpen (the first device that could not open) is one ERROR
    /// record naming the reason, or the Input Monitoring one for
    /// kIOReturnNotPermitted, and the start goes on.
    bool handleStart() override;
    /// Unschedules and closes the IOKit manager, then releases it.
    void handleStop() override;

private:
    /// The IOKit manager, null between a stop and the next start.
    IOHIDManagerRef managerRef;
};

} // namespace hid
