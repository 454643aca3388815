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

char const kSetOutputReport[] =
    "virtual void hid::DeviceOSX::setOutputReport(hid::uint8_t const *const, std::size_t)";

/// Prints what a run of output-report errors has to tell: the count of the
/// run that ended, then the line of a new error.
void printWriteErrors(ErrorRun::Report const& report) {
    if (report.repeats > 0)
        printHidErrorRepeats(static_cast<unsigned>(report.repeated), kSetOutputReport,
                             mach_error_string(report.repeated), report.repeats);
    if (report.print != 0)
        printError(report.print, kSetOutputReport);
}

std::atomic<bool>& pulsingToldOnce() {
    static std::atomic<bool> told(false);
    return told;
}

} // namespace

DeviceOSX::DeviceOSX(boost::asio::io_context& ioService)
    : Device(ioService), _deviceRef(0), _runLoop(0), _runLoopMode(0) {}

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
    ByteArray buffer(length, 0);
    buffer.reserve(1); // IOKit declares the buffer non-null, also for length 0
    IOReturn result;
    {
        boost::lock_guard<boost::mutex> lock(_deviceMutex);
        CFIndex reportLength = static_cast<CFIndex>(length);
        result = IOHIDDeviceGetReport(_deviceRef, kIOHIDReportTypeFeature, reportID, buffer.data(),
                                      &reportLength);
    }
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
    setReport(kIOHIDReportTypeOutput, data, length, kSetOutputReport);
}

void DeviceOSX::setReport(IOHIDReportType type, uint8_t const* const data, std::size_t length,
                          char const* signature) {
    if (length == 0 || !isOpen())
        return;
    IOReturn result;
    ErrorRun::Report report;
    {
        boost::lock_guard<boost::mutex> lock(_deviceMutex);
        result =
            IOHIDDeviceSetReport(_deviceRef, type, data[0], data, static_cast<CFIndex>(length));
        if (type == kIOHIDReportTypeOutput)
            report = _writeErrors.note(result);
    }
    // Printed after the mutex is released; the LED's writes fold a run of
    // one error into its line and a count, as on Linux.
    if (type == kIOHIDReportTypeOutput)
        printWriteErrors(report);
    else if (result != kIOReturnSuccess)
        printError(result, signature);
}

bool DeviceOSX::handleOpen() {
    IOReturn result;
    {
        boost::lock_guard<boost::mutex> lock(_deviceMutex);
        BASE_ASSERT(_deviceRef != 0);
        BASE_ASSERT(_runLoopMode == 0);
        logOpenProperties(_deviceRef);

        CFIndex const reportSize = getMaxInputReportSize(_deviceRef);
        // At least one byte, so that the buffer exists even for a device that
        // reports no size: IOKit declares it non-null. The device is closed,
        // so IOKit writes into no buffer of ours now and this one may move.
        std::size_t const bufferSize =
            std::max<std::size_t>(static_cast<std::size_t>(reportSize), 1);
        if (_reportBuffer.size() < bufferSize)
            _reportBuffer.resize(bufferSize);
        _inputReport.clear();
        _inputReport.reserve(bufferSize);

        // IOKit keeps a device in one run loop and mode at a time: scheduling
        // it in a mode of its own would take it out of the default mode, where
        // the manager scheduled it and which the main loop runs.
        _runLoop = CFRunLoopGetCurrent();
        _runLoopMode = kCFRunLoopDefaultMode;
        IOHIDDeviceScheduleWithRunLoop(_deviceRef, _runLoop, _runLoopMode);
        // Registered again with the same context, the registration replaces
        // the buffer of the one IOKit may still keep from an earlier open.
        IOHIDDeviceRegisterInputReportCallback(_deviceRef, _reportBuffer.data(), reportSize,
                                               inputReportCallback, this);
        result = IOHIDDeviceOpen(_deviceRef, kIOHIDOptionsTypeNone);
        if (result != kIOReturnSuccess) {
            // close() will not run for a device that never opened: undo here.
            // IOKit marks a device that another program has seized
            // (kIOReturnExclusiveAccess) open all the same: close it too.
            unscheduleLocked();
            IOHIDDeviceClose(_deviceRef, kIOHIDOptionsTypeNone);
        }
    }
    if (result != kIOReturnSuccess) {
        printError(result, "virtual bool hid::DeviceOSX::handleOpen()");
        reportMissingInputMonitoring(result);
        return false;
    }
    return true;
}

void DeviceOSX::handleClose() {
    LOG(base::logDEBUG1) << ">>> "
                         << "virtual void hid::DeviceOSX::handleClose()";
    ErrorRun::Report report;
    {
        boost::lock_guard<boost::mutex> lock(_deviceMutex);
        BASE_ASSERT(_deviceRef != 0);
        unscheduleLocked();
        IOHIDDeviceClose(_deviceRef, kIOHIDOptionsTypeNone);
        report = _writeErrors.end();
    }
    printWriteErrors(report);
}

void DeviceOSX::unscheduleLocked() {
    // From the loop and mode of the open, whichever thread closes: IOKits
    // differ in whether they compare the arguments with where the device is.
    // The report callback stays registered: IOKit files registrations under
    // a hash that includes the callback, so registering NULL to remove it
    // misses. Unscheduled and closed, the device calls it no more, and the
    // buffer and the object live until the reference is released.
    IOHIDDeviceUnscheduleFromRunLoop(_deviceRef, _runLoop, _runLoopMode);
    _runLoop = 0;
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
