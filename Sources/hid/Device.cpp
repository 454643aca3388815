/*
 * Guards the backend's open and close hooks with one mutex and a flag, so each hook runs only when
 * the device is in the opposite state.
 */
#include "hid/Device.h"

#include <boost/thread/lock_guard.hpp>

namespace hid {

Device::Device(boost::asio::io_context& ioService) : _isOpen(false), _ioService(ioService) {}

Device::~Device() = default;

std::string Device::location() const {
    return std::string();
}

std::string Device::physicalPath() const {
    return std::string();
}

std::string Device::openError() const {
    return std::string();
}

int Device::openErrorNumber() const {
    return 0;
}

bool Device::open() {
    boost::lock_guard<boost::mutex> lock(_openMutex);
    // A failed handleOpen() leaves the flag false, so the next open() tries again.
    if (!_isOpen)
        _isOpen = handleOpen();
    return _isOpen;
}

void Device::close() {
    boost::lock_guard<boost::mutex> lock(_openMutex);
    if (!_isOpen)
        return;
    handleClose();
    // Cleared after the hook, so a throwing handleClose() leaves the device marked open.
    _isOpen = false;
}

bool Device::isOpen() const {
    boost::lock_guard<boost::mutex> lock(_openMutex);
    return _isOpen;
}

void Device::notifyInputReportReceived() {
    inputReportReceived(*this);
}

} // namespace hid
