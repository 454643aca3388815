#include "FuzzDevice.h"

#include <algorithm>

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

void FuzzDevice::setOutputReport(hid::uint8_t const* const data, std::size_t length) {
    if (length != 2 || data[0] != 0x00)
        __builtin_trap();
    _lastBrightness.store(data[1]);
    _ledReports.fetch_add(1);
}

void FuzzDevice::deliver(hid::uint8_t const* data, std::size_t size) {
    _inputReport.assign(data, data + std::min(size, kInputCapacity));
    notifyInputReportReceived();
}

} // namespace dialwirefuzz
