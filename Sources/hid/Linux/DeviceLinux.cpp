#include "hid/Linux/DeviceLinux.h"

#include "base/Assert.h"
#include "base/Log.h"
#include "hid/ErrorLine.h"
#include "hid/LedState.h"

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/thread/lock_guard.hpp>

#include <cerrno>
#include <cstring>

namespace hid {

namespace {

void printError(int error, char const* function) {
    printHidError(static_cast<unsigned>(error), function, std::strerror(error));
}

char const kSetOutputReport[] =
    "virtual void hid::DeviceLinux::setOutputReport(const hid::uint8_t*, std::size_t)";

void printWriteErrors(ErrorRun::Report const& report) {
    if (report.repeats > 0)
        printHidErrorRepeats(static_cast<unsigned>(report.repeated), kSetOutputReport,
                             std::strerror(report.repeated), report.repeats);
    if (report.print != 0)
        printError(report.print, kSetOutputReport);
}

// The value of the powermate driver's MSC_PULSELED event: the brightness in
// bits 0-7, the pulse speed in bits 8-16, the pulse table in bits 17-18, pulse
// while asleep in bit 19 and while awake in bit 20.
uint32_t pulseLedValue(LedState const& led) {
    return uint32_t(led.brightness) | uint32_t(led.pulseSpeed & 0x1FF) << 8 |
           uint32_t(led.pulseTable & 0x3) << 17 | uint32_t(led.pulseAsleep) << 19 |
           uint32_t(led.pulseAwake) << 20;
}

char const kDispatch[] = "virtual void hid::DeviceLinux::dispatch(short int)";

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

template <typename T> T DeviceLinux::identityField(T Identity::*field) const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _identity.*field;
}

std::string DeviceLinux::syspath() const {
    return identityField(&Identity::syspath);
}

uint16_t DeviceLinux::vendorID() const {
    return identityField(&Identity::vendorID);
}

uint16_t DeviceLinux::productID() const {
    return identityField(&Identity::productID);
}

std::string DeviceLinux::manufacturerName() const {
    return identityField(&Identity::manufacturer);
}

std::string DeviceLinux::productName() const {
    return identityField(&Identity::product);
}

std::string DeviceLinux::serialNumber() const {
    return identityField(&Identity::serial);
}

std::string DeviceLinux::location() const {
    return identityField(&Identity::devnode);
}

std::string DeviceLinux::physicalPath() const {
    return identityField(&Identity::idPath);
}

std::string DeviceLinux::openError() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _openError;
}

int DeviceLinux::openErrorNumber() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    return _openErrorNumber;
}

ByteArray DeviceLinux::getFeatureReport(uint8_t, std::size_t length) {
    if (!isOpen())
        return ByteArray();
    return ByteArray(length, 0);
}

void DeviceLinux::setFeatureReport(uint8_t const* const, std::size_t) {}

void DeviceLinux::setOutputReport(uint8_t const* const data, std::size_t length) {
    LedState led;
    if (!LedState::fromReport(data, length, led))
        return;
    if (!isOpen())
        return;
    input_event events[2];
    std::memset(events, 0, sizeof events);
    events[0].type = EV_MSC;
    events[0].code = MSC_PULSELED;
    events[0].value = length == LedState::kReportSize ? static_cast<int>(pulseLedValue(led))
                                                      : static_cast<int>(led.brightness);
    events[1].type = EV_SYN;
    events[1].code = SYN_REPORT;

    ErrorRun::Report report;
    {
        boost::lock_guard<boost::mutex> lock(_deviceMutex);
        if (_fd < 0)
            return;
        ssize_t written = ::write(_fd, events, sizeof events);
        int const error = written < 0                                      ? errno
                          : written != static_cast<ssize_t>(sizeof events) ? EIO
                                                                           : 0;
        report = _writeErrors.note(error);
    }
    printWriteErrors(report);
}

// A signal that arrives while the node is opened or queried (evdev's ioctls
// fail with EINTR then) does not make the open fail: it is tried again.
bool DeviceLinux::handleOpen() {
    int error = 0;
    {
        boost::lock_guard<boost::mutex> lock(_deviceMutex);
        if (openLocked(error))
            return true;
    }
    printError(error, __PRETTY_FUNCTION__);
    return false;
}

bool DeviceLinux::openLocked(int& error) {
    BASE_ASSERT(_bound);
    BASE_ASSERT(_fd < 0);

    _inputReport.reserve(kInputReportSize);
    _inputReport.clear();

    int fd = -1;
    do
        fd = ::open(_identity.devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        _openError = std::strerror(error);
        _openErrorNumber = error;
        return false;
    }
    libevdev* evdev = nullptr;
    int rc = 0;
    do
        rc = libevdev_new_from_fd(fd, &evdev);
    while (rc == -EINTR);
    if (rc < 0) {
        error = -rc;
        _openError = std::strerror(error);
        _openErrorNumber = error;
        ::close(fd);
        return false;
    }
    _openError.clear();
    _openErrorNumber = 0;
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
    ErrorRun::Report report;
    {
        boost::lock_guard<boost::mutex> lock(_deviceMutex);
        BASE_ASSERT(_bound);
        libevdev_free(_evdev);
        _evdev = nullptr;
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
        report = _writeErrors.end();
    }
    printWriteErrors(report);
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

// One read() per wake-up: the batch the kernel has, up to kReadEvents events
// (poll reports the node again if more wait). The read gives whole events, or
// nothing yet, or tells that the node hung up (the device is gone), or fails.
// An unplugged node polls ready forever and its reads fail (ENODEV from evdev,
// EIO from other character devices) or find the end of the file.
void DeviceLinux::dispatch(short revents) {
    int const fd = libevdev_get_fd(_evdev);
    input_event events[kReadEvents];
    ssize_t const got = ::read(fd, events, sizeof events);
    int const error = got < 0 ? errno : 0;
    if (got > 0 && got % static_cast<ssize_t>(sizeof(input_event)) == 0) {
        handleEvents(events, static_cast<std::size_t>(got) / sizeof(input_event));
    } else if (error == EAGAIN || error == EINTR) {
        if (revents & (POLLERR | POLLHUP | POLLNVAL))
            handleHangUp();
    } else if (got == 0 || error == ENODEV || (error != 0 && hasHungUp(fd))) {
        handleHangUp();
    } else {
        handleReadError(error != 0 ? error : EINVAL); // evdev hands out whole events only
    }
}

// Decodes the batch, announcing the reports of each frame as it completes.
void DeviceLinux::handleEvents(input_event const* events, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (events[i].type == EV_SYN && events[i].code == SYN_DROPPED) {
            resynchronise();
            return; // the rest of the batch was read before the state was
        }
        if (_decoder.handleEvent(events[i]))
            deliver();
        if (!_watched)
            return; // a slot closed the device
    }
}

// The device is gone: the watching stops at once, so the loop does not spin
// on a node that polls ready forever; the udev removal then drops the device.
void DeviceLinux::handleHangUp() {
    stopWatching();
}

// A fault of a device still plugged in, whose knob goes silent: the reading
// stops as for a hang-up, and the error line says why.
void DeviceLinux::handleReadError(int error) {
    printError(error, kDispatch);
    stopWatching();
}

// After SYN_DROPPED the frame under way is incomplete and is dropped, and so
// is what the batch holds after it; the button is read anew from the device
// (EVIOCGKEY). Report it if it changed meanwhile.
void DeviceLinux::resynchronise() {
    constexpr std::size_t kBits = 8 * sizeof(unsigned long);
    unsigned long keys[KEY_CNT / kBits + 1] = {};
    if (::ioctl(libevdev_get_fd(_evdev), EVIOCGKEY(sizeof keys), keys) < 0)
        return; // a node gone: its next read says so
    bool const pressed = (keys[BTN_0 / kBits] >> (BTN_0 % kBits)) & 1UL;
    if (_decoder.resynchronise(pressed))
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
