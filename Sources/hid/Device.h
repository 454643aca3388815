#pragma once

#include "hid/Types.h"

#include <boost/asio/io_context.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/thread/mutex.hpp>

#include <cstddef>
#include <string>

namespace hid {

/// The platform-neutral face of one HID device. Backends derive from it and
/// implement the pure operations; devices live on the heap and are shared
/// through boost::shared_ptr (drivers keep a weak_ptr).
///
/// Threading: open(), close() and isOpen() may be called from any thread and
/// serialise on the device's open mutex, which is held while handleOpen() or
/// handleClose() runs (so those hooks must not call them). Input reports are
/// stored and announced on the thread that runs the platform's event loop.
class Device : private boost::noncopyable {
public:
    /// True for a device whose serialNumber() equals the given string byte for
    /// byte. Keeps a reference to the string, which must outlive the predicate.
    class SerialNumberPredicate {
    public:
        explicit SerialNumberPredicate(std::string const& serialNumber)
            : _serialNumber(serialNumber) {}
        bool operator()(boost::shared_ptr<Device> const& device) const {
            return device->serialNumber() == _serialNumber;
        }

    private:
        std::string const& _serialNumber;
    };

    /// Does not close the device: backends' destructors call close() first.
    virtual ~Device();

    virtual uint16_t vendorID() const = 0;            ///< 0 when the platform reports none
    virtual uint16_t productID() const = 0;           ///< 0 when the platform reports none
    virtual std::string manufacturerName() const = 0; ///< empty when none
    virtual std::string productName() const = 0;      ///< empty when none
    virtual std::string serialNumber() const = 0;     ///< empty when none
    /// Where the platform reaches the device, for messages and for choosing a
    /// device by it: a path such as /dev/input/eventN. Empty (the default) when
    /// the platform has no such name.
    virtual std::string location() const;
    /// Where the device is plugged in, the same after a replug into the same
    /// port (on Linux udev's ID_PATH, such as "pci-0000:00:14.0-usb-0:2:1.0";
    /// on macOS the USB location ID, such as "0x14200000").
    /// Empty (the default) when the platform gives none.
    virtual std::string physicalPath() const;
    /// Why the last open() failed, in the system's words ("Permission
    /// denied"). Empty (the default) when it did not fail or the backend
    /// gives no reason.
    virtual std::string openError() const;
    /// The errno value of the last failed open() (EACCES, ENOENT, ...), for
    /// advice that fits the failure. 0 (the default) when it did not fail or
    /// the backend gives no errno.
    virtual int openErrorNumber() const;

    /// Reads feature report `reportID`: `length` bytes, or an empty array when
    /// the device is not open.
    virtual ByteArray getFeatureReport(uint8_t reportID, std::size_t length) = 0;
    /// Sends `length` bytes at `data`, the first being the report id. Does
    /// nothing when `length` is 0 or the device is not open.
    virtual void setFeatureReport(uint8_t const* const data, std::size_t length) = 0;
    /// As setFeatureReport(), for an output report.
    virtual void setOutputReport(uint8_t const* const data, std::size_t length) = 0;
    /// The last input report received. Valid until the next one is stored,
    /// which cannot happen while inputReportReceived is being emitted.
    virtual ByteArray const& inputReport() const = 0;

    /// Opens the device unless it is open; returns the open state.
    bool open();
    /// Closes the device if it is open.
    void close();
    bool isOpen() const;

    /// Emits inputReportReceived. Backends call it right after storing a report.
    void notifyInputReportReceived();

    /// Emitted once per input report, on the delivering thread, with the device.
    boost::signals2::signal<void(Device const&)> inputReportReceived;

protected:
    /// A closed device with no slots connected.
    explicit Device(boost::asio::io_context& ioService);

    boost::asio::io_context& ioService() const { return _ioService; }

    /// Open the platform device and start delivering input reports; true on success.
    virtual bool handleOpen() = 0;
    /// Stop delivering input reports and close the platform device.
    virtual void handleClose() = 0;

private:
    bool _isOpen;
    mutable boost::mutex _openMutex;
    boost::asio::io_context& _ioService;
};

} // namespace hid
