#pragma once

#include "hid/Device.h"

#include <atomic>
#include <cstddef>

namespace dialwirefuzz {

/// The knob behind the bridge in the fuzz targets: an always-open device
/// without I/O. Input reports are handed in by the target; output reports are
/// counted, not kept, so a run of millions of inputs stays small. Traps on an
/// output report that is not an LED report (hid::LedState's short one, or the
/// long one with a pulse on and every field in range): the controller sends
/// no other. Output reports may come from any thread.
class FuzzDevice : public hid::Device {
public:
    /// Capacity reserved for input reports, so delivering one never allocates.
    static constexpr std::size_t kInputCapacity = 64;

    explicit FuzzDevice(boost::asio::io_context& io);
    ~FuzzDevice() override;

    hid::uint16_t vendorID() const override { return 0x077D; }
    hid::uint16_t productID() const override { return 0x0410; }
    std::string manufacturerName() const override { return "Griffin Technology, Inc."; }
    std::string productName() const override { return "Griffin PowerMate"; }
    std::string serialNumber() const override { return "FUZZ"; }

    hid::ByteArray getFeatureReport(hid::uint8_t reportID, std::size_t length) override;
    void setFeatureReport(hid::uint8_t const* const data, std::size_t length) override;
    void setOutputReport(hid::uint8_t const* const data, std::size_t length) override;
    hid::ByteArray const& inputReport() const override { return _inputReport; }

    /// Stores the `size` bytes at `data` (at most kInputCapacity) as the input
    /// report and announces it, on the calling thread.
    void deliver(hid::uint8_t const* data, std::size_t size);

    /// How many LED reports arrived, and the brightness of the last one.
    std::size_t ledReports() const { return _ledReports.load(); }
    int lastBrightness() const { return _lastBrightness.load(); }

protected:
    bool handleOpen() override { return true; }
    void handleClose() override {}

private:
    hid::ByteArray _inputReport;
    std::atomic<std::size_t> _ledReports{0};
    std::atomic<int> _lastBrightness{-1};
};

} // namespace dialwirefuzz
