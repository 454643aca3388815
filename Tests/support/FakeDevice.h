#pragma once

#include "hid/Device.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace hidtest {

/// A device of the test backend: scripted identity and open result, input
/// reports delivered by the test, output and feature reports recorded.
/// Recording is thread-safe (the OSC listener writes the LED from its thread).
class FakeDevice : public hid::Device {
public:
    struct Identity {
        hid::uint16_t vendorID;
        hid::uint16_t productID;
        std::string manufacturer;
        std::string product;
        std::string serial;
        std::string location = std::string(); ///< the path that location() gives
    };
    /// The Griffin PowerMate's identity.
    static Identity powerMate(std::string const& serial = "PM-0001");

    explicit FakeDevice(boost::asio::io_context& io, Identity identity = powerMate());
    ~FakeDevice() override;

    hid::uint16_t vendorID() const override { return _identity.vendorID; }
    hid::uint16_t productID() const override { return _identity.productID; }
    std::string manufacturerName() const override { return _identity.manufacturer; }
    std::string productName() const override { return _identity.product; }
    std::string serialNumber() const override { return _identity.serial; }
    std::string location() const override { return _identity.location; }

    hid::ByteArray getFeatureReport(hid::uint8_t reportID, std::size_t length) override;
    void setFeatureReport(hid::uint8_t const* const data, std::size_t length) override;
    void setOutputReport(hid::uint8_t const* const data, std::size_t length) override;
    hid::ByteArray const& inputReport() const override { return _inputReport; }

    /// Stores `bytes` as the last input report (without allocating once the
    /// buffer is large enough) and emits the signal, as a backend does.
    void deliver(hid::ByteArray const& bytes);
    void deliver(std::initializer_list<hid::uint8_t> bytes) { deliver(hid::ByteArray(bytes)); }

    /// Makes the next open()s fail (true) or succeed (false, the default).
    void failOpen(bool fail) { _failOpen = fail; }

    int openCalls() const { return _openCalls; }
    int closeCalls() const { return _closeCalls; }
    /// Called inside handleClose(), e.g. to record the order of closing.
    std::function<void()> onClose;

    std::vector<hid::ByteArray> outputReports() const;
    std::vector<hid::ByteArray> featureReports() const;
    /// Waits until at least `count` output reports were recorded.
    bool waitForOutputReports(std::size_t count, std::chrono::milliseconds timeout) const;

protected:
    bool handleOpen() override;
    void handleClose() override;

private:
    Identity _identity;
    hid::ByteArray _inputReport;
    bool _failOpen = false;
    int _openCalls = 0;
    int _closeCalls = 0;
    mutable boost::mutex _recordMutex;
    mutable boost::condition_variable _recorded;
    std::vector<hid::ByteArray> _outputReports;
    std::vector<hid::ByteArray> _featureReports;
};

} // namespace hidtest
