#pragma once

#include "hid/Device.h"
#include "hid/ErrorLine.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDDevice.h>

#include <boost/thread/mutex.hpp>

namespace hid {

/// A hid::Device on an IOKit HID device (an IOHIDDeviceRef).
///
/// Made unbound by FactoryOSX; the manager binds it with setDeviceRef().
/// While open it is scheduled on the opening thread's run loop in the default
/// mode, the mode in which the manager schedules the devices it matches and
/// which the main loop runs: IOKit keeps a device in one mode at a time, so a
/// mode of its own would take the device out of the main loop. Closing
/// unschedules it from the run loop and mode of the open. IOKit writes each
/// input report into a buffer of the object's that is IOKit's alone while it
/// may write there: from the registration at open until the IOKit device is
/// unscheduled and closed. The registration itself is never removed (IOKit
/// cannot be relied on to find it again), so the buffer, and the object as
/// the callback's context, live until the object releases its reference,
/// which it does last. The report callback copies the report into
/// inputReport(), whose capacity is reserved at open: the report path does
/// not allocate. Error lines are printed after the device mutex is released;
/// a run of one output-report error prints its line once and then a count.
///
/// Threading: open and close on the thread whose run loop delivers the
/// reports (the main thread); the report writers may be called from any
/// thread. The device's open mutex is always taken before its own mutex.
class DeviceOSX : public Device {
public:
    explicit DeviceOSX(boost::asio::io_context& ioService);
    /// Closes the device if it is open, then releases the bound IOHIDDeviceRef.
    ~DeviceOSX() override;

    /// Binds the object to `device`, retaining it, if `device` is an IOKit HID
    /// device and none is bound yet; otherwise changes nothing.
    void setDeviceRef(IOHIDDeviceRef device);
    /// The bound device, or null. Takes no lock.
    IOHIDDeviceRef deviceRef() const { return _deviceRef; }

    uint16_t vendorID() const override;
    uint16_t productID() const override;
    std::string manufacturerName() const override;
    std::string productName() const override;
    std::string serialNumber() const override;
    /// The USB location ID ("LocationID") as ioreg shows it, such as
    /// "0x14200000": the same after a replug into the same port. Empty when
    /// IOKit gives none. location() stays empty: `--device` chooses by it,
    /// and on macOS only the serial number chooses.
    std::string physicalPath() const override;

    /// Exactly `length` bytes, zeros where the device sent nothing, also when
    /// IOKit reports an error (which is printed); empty when not open.
    ByteArray getFeatureReport(uint8_t reportID, std::size_t length) override;
    void setFeatureReport(uint8_t const* const data, std::size_t length) override;
    /// Sends the report with IOHIDDeviceSetReport; the long LED report of
    /// hid::LedState goes as its short one {0x00, brightness}: pulsing is not
    /// supported here (told once per run, at WARNING).
    void setOutputReport(uint8_t const* const data, std::size_t length) override;
    /// Takes no lock: read it on the delivering thread.
    ByteArray const& inputReport() const override { return _inputReport; }

    /// IOKit's input-report callback; `context` is the DeviceOSX and `sender`
    /// its IOHIDDeviceRef. Stores the report and announces it, without locking
    /// or allocating.
    static void inputReportCallback(void* context, IOReturn result, void* sender,
                                    IOHIDReportType type, uint32_t reportID, uint8_t* report,
                                    CFIndex reportLength);

protected:
    /// Logs at DEBUG what the device tells of its collection, report sizes
    /// and location, schedules the device on the calling thread's run loop,
    /// registers the report callback with the object as context and opens
    /// it. A failed open is printed (kIOReturnNotPermitted also logs how to
    /// grant Input Monitoring) and undone: unscheduled, and closed, since
    /// IOKit marks a device seized by another program open all the same. The
    /// object may be opened again.
    bool handleOpen() override;
    /// Unschedules the device from the run loop and mode of the open and
    /// closes the IOKit device, after which IOKit no longer writes into the
    /// report buffer; prints the count of a run of output-report errors.
    /// Keeps the last input report.
    void handleClose() override;

private:
    /// Sends a report of `type` whose first byte is its ID, if open; a
    /// failure prints the error line with `signature`, the caller's (output
    /// reports fold repeated errors).
    void setReport(IOHIDReportType type, uint8_t const* const data, std::size_t length,
                   char const* signature);
    /// Undoes the scheduling of an open.
    void unscheduleLocked();

    mutable boost::mutex _deviceMutex;
    IOHIDDeviceRef _deviceRef;
    /// The run loop and mode (a constant) the device is scheduled in, null
    /// while it is not.
    CFRunLoopRef _runLoop;
    CFStringRef _runLoopMode;
    /// The output reports' run of one error.
    ErrorRun _writeErrors;
    /// IOKit's buffer: never resized while registered on an open device.
    ByteArray _reportBuffer;
    /// The framework's copy of the last report.
    ByteArray _inputReport;
};

} // namespace hid
