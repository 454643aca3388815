#pragma once

#include "hid/Device.h"
#include "hid/ErrorLine.h"
#include "hid/Linux/PowerMateEventDecoder.h"
#include "hid/Linux/RunLoopSource.h"

#include <boost/thread/mutex.hpp>

#include <string>

struct libevdev;
struct input_event;

namespace hid {

/// A PowerMate on Linux: the evdev node of the kernel's powermate driver,
/// opened through libevdev (identity and the button's state at open) and read
/// with one read() of up to kReadEvents events per wake-up of the run loop.
/// Made by FactoryLinux, bound to its node with setIdentity() by ManagerLinux.
///
/// Input: each SYN_REPORT frame that holds BTN_0 or REL_DIAL becomes one input
/// report in the knob's own layout, {button ? 1 : 0, REL_DIAL delta as a signed
/// byte}; a delta beyond -128..127 is split into several reports (at most 16,
/// see PowerMateEventDecoder). Reports are stored, without allocating, into a
/// buffer reserved at open, and announced on the run loop's thread. After
/// SYN_DROPPED the state is resynchronised, and a report with delta 0 follows
/// if the button changed meanwhile (read with EVIOCGKEY). A read that fails
/// stops the reading of the node at once (it would poll ready forever); unless
/// it is an unplug (ENODEV, or a node that hung up), it prints the error line.
///
/// Output: an LED report (hid::LedState's short or long layout) becomes one
/// EV_MSC/MSC_PULSELED event and SYN_REPORT. The event's value carries the
/// whole state in the powermate driver's layout: the brightness in bits 0-7,
/// the pulse speed (0-510) in bits 8-16, the pulse table (0-2) in bits 17-18,
/// pulse while asleep in bit 19 and pulse while awake in bit 20; the short
/// report {0x00, b} is the value b. Any other output report is dropped. evdev
/// has no feature reports.
///
/// Threading: open() and close() run on the run loop's thread (so do the
/// destructor and the delivery of reports). Identity and report writes may
/// come from any thread.
class DeviceLinux : public Device, private RunLoopSource {
public:
    /// What the manager read from udev about the node and its USB device.
    struct Identity {
        std::string devnode; ///< /dev/input/eventN
        std::string syspath; ///< the node's /sys/devices/... path
        std::string idPath;  ///< udev's ID_PATH of the node; empty when unset
        uint16_t vendorID = 0;
        uint16_t productID = 0;
        std::string manufacturer;
        std::string product;
        std::string serial;
    };

    /// The size of the input reports: button byte and delta byte.
    static constexpr std::size_t kInputReportSize = PowerMateEventDecoder::kReportSize;
    /// The most events one read() takes; the run loop reports the node again
    /// when more wait.
    static constexpr std::size_t kReadEvents = 64;

    explicit DeviceLinux(boost::asio::io_context& ioService);
    /// Closes the device first, so an open device stops being watched.
    ~DeviceLinux() override;

    /// Binds the object to a node. Ignored unless `identity` names a node and
    /// no node is bound yet; returns whether it bound.
    bool setIdentity(Identity const& identity);
    /// The node's syspath; empty while unbound.
    std::string syspath() const;

    uint16_t vendorID() const override;
    uint16_t productID() const override;
    std::string manufacturerName() const override;
    std::string productName() const override;
    std::string serialNumber() const override;
    /// The event node, /dev/input/eventN.
    std::string location() const override;
    /// udev's ID_PATH of the node.
    std::string physicalPath() const override;
    /// strerror's text for the last failed open.
    std::string openError() const override;
    /// The errno of the last failed open.
    int openErrorNumber() const override;

    /// `length` zero bytes on an open device, an empty array on a closed one.
    ByteArray getFeatureReport(uint8_t reportID, std::size_t length) override;
    /// Does nothing: evdev has no feature reports.
    void setFeatureReport(uint8_t const* const data, std::size_t length) override;
    /// Writes an LED report as the MSC_PULSELED value above; drops anything
    /// else. Prints the
    /// error line when a write fails; writes that fail the same way after it
    /// (hundreds when the knob is unplugged under LED commands) only count,
    /// and their number is printed once, when a write gets another result or
    /// the device closes (see hid::ErrorRun). Prints with no lock held.
    void setOutputReport(uint8_t const* const data, std::size_t length) override;
    ByteArray const& inputReport() const override { return _inputReport; }

    /// Whether the run loop watches the node: from a successful open until
    /// close(), or until a read finds the device gone.
    bool isWatched() const { return _watched; }

protected:
    /// Opens the node read-write, non-blocking and close-on-exec through
    /// libevdev and starts watching it. On failure prints
    /// "! HID error <errno in hex> in <this function>: <strerror>" on standard
    /// output and returns false; nothing stays open. EINTR is retried.
    bool handleOpen() override;
    /// Stops watching and closes the node; prints the count of LED write
    /// errors not told yet.
    void handleClose() override;

private:
    int descriptor() const override;
    void dispatch(short revents) override;

    /// A field of the identity, read under _deviceMutex.
    template <typename T> T identityField(T Identity::*field) const;
    bool openLocked(int& error);
    void handleEvents(input_event const* events, std::size_t count);
    void handleHangUp();
    void handleReadError(int error);
    void resynchronise();
    void deliver();
    void stopWatching();

    mutable boost::mutex _deviceMutex; // guards _identity, _bound and _fd against writers
    bool _bound = false;
    Identity _identity;
    std::string _openError;
    int _openErrorNumber = 0;
    int _fd = -1;
    ErrorRun _writeErrors;      // of the LED writes, guarded by _deviceMutex
    libevdev* _evdev = nullptr; // read only on the run loop's thread
    bool _watched = false;
    ByteArray _inputReport;
    PowerMateEventDecoder _decoder; // run loop's thread
};

} // namespace hid
