#pragma once

#include "hid/Device.h"

#include <boost/shared_ptr.hpp>

namespace hid {

/// Wraps a new device in the shared handle that a backend's manager hands
/// out, taking ownership of `device`.
///
/// A device must be closed on the thread that runs the event loop it is
/// scheduled on, but its last reference may be dropped anywhere (the OSC
/// listener holds one while it writes the LED). So when the last reference
/// goes on another thread while the device is still open, the handle posts
/// the deletion to the event loop with RunLoop::post() instead of deleting it
/// there (RunLoop::isLoopThread() tells which thread that is, whichever
/// thread made the handle; RunLoop::runPosted() runs such a deletion when it
/// comes after the loop's last slice). A closed device has nothing to
/// unschedule and is deleted at once.
boost::shared_ptr<Device> makeDeviceHandle(Device* device);

} // namespace hid
