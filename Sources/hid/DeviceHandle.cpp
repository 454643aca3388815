#include "hid/DeviceHandle.h"

#include "hid/RunLoop.h"

#include <boost/thread/thread.hpp>

namespace hid {

namespace {

class LoopThreadDeleter {
public:
    LoopThreadDeleter() : _loopThread(boost::this_thread::get_id()) {}

    void operator()(Device* device) const {
        if (boost::this_thread::get_id() == _loopThread || !device->isOpen()) {
            delete device;
            return;
        }
        RunLoop::post([device] { delete device; });
    }

private:
    boost::thread::id _loopThread;
};

} // namespace

boost::shared_ptr<Device> makeDeviceHandle(Device* device) {
    return boost::shared_ptr<Device>(device, LoopThreadDeleter());
}

} // namespace hid
