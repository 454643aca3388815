#include "hid/Linux/DeviceLinux.h"

#include "base/Assert.h"
#include "base/Log.h"
#include "hid/ErrorLine.h"

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <boost/thread/lock_guard.hpp>

#include <cerrno>
#include <cstring>

namespace hid {

namespace {

void printError(int error, char const* function) {
    printHidError(static_cast<unsigned>(error), function, std::strerror(error));
}

// Whether poll reports the descriptor hung up or failed, as it does once
// the device is gone.
bool hasHungUp(int fd) {
    pollfd state = {fd, 0, 0};
    return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP | POLLNVAL));
}

} // namespace

DeviceLinux::DeviceLinux(boost::asio::io_context& ioService) : Device(ioService) {}

DeviceLinux::~DeviceLinux() {
    close();
}

bool DeviceLinux::setIdentity(Identity const& identity) {
    if (identity.devnode.empty())
        return false;
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    if (_bound)
        return false;
    _identity = identity;
    _bound = true;
    return true;
}

std::string DeviceLinux::syspath() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _identity.syspath;
}

uint16_t DeviceLinux::vendorID() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _identity.vendorID;
}

uint16_t DeviceLinux::productID() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _identity.productID;
}

std::string DeviceLinux::manufacturerName() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _identity.manufacturer;
}

std::string DeviceLinux::productName() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _identity.product;
}

std::string DeviceLinux::serialNumber() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _identity.serial;
}

std::string DeviceLinux::location() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _identity.devnode;
}

std::string DeviceLinux::physicalPath() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _identity.idPath;
}

std::string DeviceLinux::openError() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _openError;
}

ByteArray DeviceLinux::getFeatureReport(uint8_t, std::size_t length) {
    if (!isOpen())
        return ByteArray();
    return ByteArray(length, 0);
}

void DeviceLinux::setFeatureReport(uint8_t const* const, std::size_t) {}

void DeviceLinux::setOutputReport(uint8_t const* const data, std::size_t length) {
    if (length != 2 || data[0] != 0x00)
        return;
    if (!isOpen())
        return;
    input_event events[2];
    std::memset(events, 0, sizeof events);
    events[0].type = EV_MSC;
    events[0].code = MSC_PULSELED;
    events[0].value = data[1];
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;

    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    if (_fd < 0)
        return;
    ssize_t written = ::write(_fd, events, sizeof events);
    if (written < 0)
        printError(errno, __PRETTY_FUNCTION__);
    else if (written != static_cast<ssize_t>(sizeof events))
        printError(EIO, __PRETTY_FUNCTION__);
}

bool DeviceLinux::handleOpen() {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_bound);
    BASE_ASSERT(_fd < 0);

    _inputReport.reserve(kInputReportSize);
    _inputReport.clear();

    int fd = ::open(_identity.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        _openError = std::strerror(errno);
        printError(errno, __PRETTY_FUNCTION__);
        return false;
    }
    libevdev* evdev = nullptr;
    int rc = libevdev_new_from_fd(fd, &evdev);
    if (rc < 0) {
        _openError = std::strerror(-rc);
        printError(-rc, __PRETTY_FUNCTION__);
        ::close(fd);
        return false;
    }
    _openError.clear();
    _fd = fd;
    _evdev = evdev;
    _decoder.reset(libevdev_get_event_value(_evdev, EV_KEY, BTN_0) != 0);
    RunLoopSource::watch(this);
    _watched = true;
    return true;
}

void DeviceLinux::handleClose() {
    LOG(base::logDEBUG1) << ">>> " << __PRETTY_FUNCTION__;
    stopWatching();
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_bound);
    libevdev_free(_evdev);
    _evdev = nullptr;
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

void DeviceLinux::stopWatching() {
    if (!_watched)
        return;
    RunLoopSource::unwatch(this);
    _watched = false;
}

int DeviceLinux::descriptor() const {
    return _watched ? libevdev_get_fd(_evdev) : -1;
}

// Reads every event the node has. An unplugged node polls ready forever and
// its reads fail (ENODEV from evdev, EIO from other character devices, or end
// of file, which libevdev reports as EAGAIN): any of these stops the watching
// at once, so the loop never spins; the udev removal then drops the device.
// Any other failure, on a node that has not hung up, is a fault of a device
// still plugged in, whose knob goes silent: that prints the error line.
void DeviceLinux::dispatch(short revents) {
    bool readSomething = false;
    for (;;) {
        input_event event;
        int rc = libevdev_next_event(_evdev, LIBEVDEV_READ_FLAG_NORMAL, &event);
        if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
            readSomething = true;
            if (_decoder.handleEvent(event))
                deliver();
        } else if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            readSomething = true;
            resynchronise();
        } else if (rc == -EAGAIN) {
            bool endOfFile = !readSomething && (revents & POLLIN);
            if (endOfFile || (revents & (POLLERR | POLLHUP | POLLNVAL)))
                stopWatching();
            return;
        } else if (rc != -EINTR) {
            if (rc != -ENODEV && !hasHungUp(libevdev_get_fd(_evdev)))
                printError(-rc, __PRETTY_FUNCTION__);
            stopWatching();
            return;
        }
        if (!_watched)
            return; // a slot closed the device
    }
}

// After SYN_DROPPED the frame under way is incomplete and is dropped; libevdev
// reads the device's state and hands out the differences in sync mode. Once
// they are drained its state is the device's: report a button that changed.
void DeviceLinux::resynchronise() {
    input_event event;
    while (libevdev_next_event(_evdev, LIBEVDEV_READ_FLAG_SYNC, &event) ==
           LIBEVDEV_READ_STATUS_SYNC) {
    }
    if (_decoder.resynchronise(libevdev_get_event_value(_evdev, EV_KEY, BTN_0) != 0))
        deliver();
}

// Stops between the reports of a split frame when a slot closed the device.
void DeviceLinux::deliver() {
    uint8_t report[kInputReportSize];
    while (_decoder.nextReport(report)) {
        // The capacity was reserved at open: no allocation here.
        _inputReport.assign(report, report + kInputReportSize);
        notifyInputReportReceived();
        if (!_watched)
            return;
    }
}

} // namespace hid
