#include "hid/DeviceHandle.h"

#include "hid/RunLoop.h"

namespace hid {

namespace {

/// Deletes a device on the run loop's thread, or at once where that is safe.
struct LoopThreadDeleter {
    void operator()(Device* device) const {
        if (RunLoop::isLoopThread() || !device->isOpen()) {
            delete device;
            return;
        }
        RunLoop::post([device] { delete device; });
    }
};

} // namespace

boost::shared_ptr<Device> makeDeviceHandle(Device* device) {
    return boost::shared_ptr<Device>(device, LoopThreadDeleter());
}

} // namespace hid
