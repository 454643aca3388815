#include "FuzzDevice.h"

#include "hid/LedState.h"

#include <algorithm>
#include <cstring>

namespace dialwirefuzz {

FuzzDevice::FuzzDevice(boost::asio::io_context& io) : hid::Device(io) {
    _inputReport.reserve(kInputCapacity);
}

FuzzDevice::~FuzzDevice() {
    close();
}

hid::ByteArray FuzzDevice::getFeatureReport(hid::uint8_t, std::size_t length) {
    return hid::ByteArray(length, 0);
}

void FuzzDevice::setFeatureReport(hid::uint8_t const* const, std::size_t) {}

// The controller sends the short report while nothing pulses and the long one
// only while something does, with every field in its range.
void FuzzDevice::setOutputReport(hid::uint8_t const* const data, std::size_t length) {
    hid::LedState led;
    if (!hid::LedState::fromReport(data, length, led))
        __builtin_trap();
    if (length == hid::LedState::kReportSize) {
        hid::uint8_t written[hid::LedState::kReportSize];
        led.toReport(written);
        if (!led.pulses() || std::memcmp(written, data, length) != 0)
            __builtin_trap();
    }
    _lastBrightness.store(data[1]);
    _ledReports.fetch_add(1);
}

void FuzzDevice::deliver(hid::uint8_t const* data, std::size_t size) {
    _inputReport.assign(data, data + std::min(size, kInputCapacity));
    notifyInputReportReceived();
}

} // namespace dialwirefuzz
