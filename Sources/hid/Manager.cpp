/*
 * Keeps the list of present devices while discovery runs and signals each device that is added,
 * changed or removed. start() and stop() hold the mutex while they call the backend's hooks,
 * whereas the list functions take no lock, so a hook may call addDevice() without a deadlock. A
 * start that fails leaves the manager stopped, so start() can be called again.
 */
#include "hid/Manager.h"

#include "base/Assert.h"

#include <boost/thread/lock_guard.hpp>

#include <algorithm>

namespace hid {

Manager::Manager(boost::asio::io_context& ioService, DeviceIDMatcher const& matcher)
    : _matcher(matcher), _started(false), _ioService(ioService) {}

Manager::~Manager() = default;

void Manager::start() {
    boost::lock_guard<boost::mutex> lock(_mutex);
    if (_started)
        return;
    // Cleared before the hook, which may record a new reason through setStartError(); that setter
    // takes no lock because the mutex is already held here.
    _startError.clear();
    _started = handleStart();
}

void Manager::stop() {
    boost::lock_guard<boost::mutex> lock(_mutex);
    if (!_started)
        return;
    // The hook runs while the devices are still listed and open; they are closed and dropped only
    // after it returns.
    handleStop();
    for (boost::shared_ptr<Device> const& device : _devices)
        device->close();
    _devices.clear();
    _started = false;
}

bool Manager::isStarted() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _started;
}

std::string Manager::startError() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _startError;
}

boost::shared_ptr<Device> Manager::findDevice(std::string const& serialNumber) const {
    std::vector<boost::shared_ptr<Device>>::const_iterator it =
        std::find_if(_devices.begin(), _devices.end(), Device::SerialNumberPredicate(serialNumber));
    return it == _devices.end() ? boost::shared_ptr<Device>() : *it;
}

void Manager::addDevice(boost::shared_ptr<Device> const& device) {
    BASE_ASSERT(device != 0);
    // Listed before the signal, so a slot that looks the device up already finds it.
    _devices.push_back(device);
    deviceChanged(*this, device, DeviceAdded);
}

void Manager::removeDevice(boost::shared_ptr<Device> const& device) {
    std::vector<boost::shared_ptr<Device>>::iterator it =
        std::find(_devices.begin(), _devices.end(), device);
    std::vector<boost::shared_ptr<Device>>::iterator end = _devices.end();
    BASE_ASSERT(it != end);
    deviceChanged(*this, device, DeviceRemoved);
    // The slots may not touch the list, but find the element again rather
    // than trust an iterator across them.
    _devices.erase(std::find(_devices.begin(), _devices.end(), device));
}

void Manager::changeDevice(boost::shared_ptr<Device> const& device) {
    BASE_ASSERT(std::find(_devices.begin(), _devices.end(), device) != _devices.end());
    deviceChanged(*this, device, DeviceChanged);
}

} // namespace hid
