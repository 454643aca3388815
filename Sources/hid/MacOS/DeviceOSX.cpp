#include "hid/MacOS/DeviceOSX.h"

#include "hid/ErrorLine.h"
#include "hid/LedState.h"
#include "hid/MacOS/DeviceProperties.h"
#include "hid/MacOS/InputMonitoring.h"

#include "base/Assert.h"
#include "base/Log.h"

#include <IOKit/IOReturn.h>
#include <IOKit/hid/IOHIDKeys.h>
#include <mach/mach_error.h>

#include <boost/thread/lock_guard.hpp>

#include <algorithm>
#include <atomic>

namespace hid {

namespace {

void printError(IOReturn result, char const* signature) {
    printHidError(static_cast<unsigned>(result), signature, mach_error_string(result));
}

std::atomic<bool>& pulsingToldOnce() {
    static std::atomic<bool> told(false);
    return told;
}

} // namespace

DeviceOSX::DeviceOSX(boost::asio::io_context& ioService)
    : Device(ioService), _deviceRef(0), _runLoopMode(0) {}

DeviceOSX::~DeviceOSX() {
    close();
    if (_deviceRef) {
        CFRelease(_deviceRef);
        _deviceRef = 0;
    }
}

void DeviceOSX::setDeviceRef(IOHIDDeviceRef device) {
    if (!device || CFGetTypeID(device) != IOHIDDeviceGetTypeID())
        return;
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    if (_deviceRef)
        return;
    _deviceRef = static_cast<IOHIDDeviceRef>(const_cast<void*>(CFRetain(device)));
}

// Each getter asserts on its own, so that a misuse names the getter.
uint16_t DeviceOSX::vendorID() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_deviceRef != 0);
    return getVendorID(_deviceRef);
}

uint16_t DeviceOSX::productID() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_deviceRef != 0);
    return getProductID(_deviceRef);
}

std::string DeviceOSX::manufacturerName() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_deviceRef != 0);
    return getManufacturer(_deviceRef);
}

std::string DeviceOSX::productName() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_deviceRef != 0);
    return getProduct(_deviceRef);
}

std::string DeviceOSX::serialNumber() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_deviceRef != 0);
    return getSerialNumber(_deviceRef);
}

std::string DeviceOSX::physicalPath() const {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_deviceRef != 0);
    return getLocationID(_deviceRef);
}

ByteArray DeviceOSX::getFeatureReport(uint8_t reportID, std::size_t length) {
    if (!isOpen())
        return ByteArray();
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    ByteArray buffer(length, 0);
    buffer.reserve(1); // IOKit declares the buffer non-null, also for length 0
    CFIndex reportLength = static_cast<CFIndex>(length);
    IOReturn const result = IOHIDDeviceGetReport(_deviceRef, kIOHIDReportTypeFeature, reportID,
                                                 buffer.data(), &reportLength);
    if (result != kIOReturnSuccess)
        printError(result, "virtual ByteArray hid::DeviceOSX::getFeatureReport(hid::uint8_t, "
                           "std::size_t)");
    return buffer;
}

void DeviceOSX::setFeatureReport(uint8_t const* const data, std::size_t length) {
    setReport(kIOHIDReportTypeFeature, data, length,
              "virtual void hid::DeviceOSX::setFeatureReport(hid::uint8_t const *const, "
              "std::size_t)");
}

// The long LED report (hid::LedState) goes out as its brightness alone: the
// pulse settings would need the knob's USB vendor requests, which the HID
// interface does not reach. Pulsing is told once per run.
void DeviceOSX::setOutputReport(uint8_t const* const data, std::size_t length) {
    LedState led;
    if (length == LedState::kReportSize && LedState::fromReport(data, length, led)) {
        if (led.pulses() && !pulsingToldOnce().exchange(true))
            LOG(base::logWARNING) << "Pulsing the LED is not supported on macOS: the knob "
                                     "shows the brightness and ignores the pulse settings.";
        length = LedState::kBrightnessReportSize;
    }
    setReport(kIOHIDReportTypeOutput, data, length,
              "virtual void hid::DeviceOSX::setOutputReport(hid::uint8_t const *const, "
              "std::size_t)");
}

void DeviceOSX::setReport(IOHIDReportType type, uint8_t const* const data, std::size_t length,
                          char const* signature) {
    if (length == 0 || !isOpen())
        return;
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    IOReturn const result =
        IOHIDDeviceSetReport(_deviceRef, type, data[0], data, static_cast<CFIndex>(length));
    if (result != kIOReturnSuccess)
        printError(result, signature);
}

bool DeviceOSX::handleOpen() {
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_deviceRef != 0);
    BASE_ASSERT(_runLoopMode == 0);

    CFIndex const reportSize = getMaxInputReportSize(_deviceRef);
    // At least one byte, so that the buffer exists even for a device that
    // reports no size: IOKit declares it non-null. The device is closed, so
    // IOKit writes into no buffer of ours now and this one may move.
    std::size_t const bufferSize = std::max<std::size_t>(static_cast<std::size_t>(reportSize), 1);
    if (_reportBuffer.size() < bufferSize)
        _reportBuffer.resize(bufferSize);
    _inputReport.clear();
    _inputReport.reserve(bufferSize);

    // IOKit keeps a device in one run loop and mode at a time: scheduling it
    // in a mode of its own would take it out of the default mode, where the
    // manager scheduled it and which the main loop runs.
    _runLoopMode = kCFRunLoopDefaultMode;
    IOHIDDeviceScheduleWithRunLoop(_deviceRef, CFRunLoopGetCurrent(), _runLoopMode);
    IOHIDDeviceRegisterInputReportCallback(_deviceRef, _reportBuffer.data(), reportSize,
                                           inputReportCallback, this);
    IOReturn const result = IOHIDDeviceOpen(_deviceRef, kIOHIDOptionsTypeNone);
    if (result != kIOReturnSuccess) {
        printError(result, "virtual bool hid::DeviceOSX::handleOpen()");
        reportMissingInputMonitoring(result);
        // close() will not run for a device that never opened: undo here, so
        // that IOKit never calls back into this object once it is gone.
        unscheduleLocked();
        return false;
    }
    return true;
}

void DeviceOSX::handleClose() {
    LOG(base::logDEBUG1) << ">>> "
                         << "virtual void hid::DeviceOSX::handleClose()";
    boost::lock_guard<boost::mutex> lock(_deviceMutex);
    BASE_ASSERT(_deviceRef != 0);
    unscheduleLocked();
    IOHIDDeviceClose(_deviceRef, kIOHIDOptionsTypeNone);
}

void DeviceOSX::unscheduleLocked() {
    // A NULL callback removes only the registration made with the same
    // context. The buffer is declared non-null: ours goes, with size 0, and
    // IOKit keeps the one it has.
    IOHIDDeviceRegisterInputReportCallback(_deviceRef, _reportBuffer.data(), 0, 0, this);
    IOHIDDeviceUnscheduleFromRunLoop(_deviceRef, CFRunLoopGetCurrent(), _runLoopMode);
    _runLoopMode = 0;
}

void DeviceOSX::inputReportCallback(void* context, IOReturn /*result*/, void* sender,
                                    IOHIDReportType /*type*/, uint32_t /*reportID*/,
                                    uint8_t* report, CFIndex reportLength) {
    DeviceOSX* const self = static_cast<DeviceOSX*>(context);
    BASE_ASSERT(self != 0);
    BASE_ASSERT(self->_deviceRef == sender);
    // A copy out of IOKit's buffer into storage reserved at open: no
    // allocation. IOKit never reports more than the buffer holds; the clamp
    // keeps it that way.
    std::size_t length = reportLength > 0 ? static_cast<std::size_t>(reportLength) : 0;
    if (length > self->_inputReport.capacity())
        length = self->_inputReport.capacity();
    self->_inputReport.assign(report, report + length);
    self->notifyInputReportReceived();
}

} // namespace hid
