/*
 * Converts the LED state to and from its byte layout, clamping speed and table in both directions
 * so that neither side passes on a value out of range.
 */
#include "hid/LedState.h"

#include <algorithm>

namespace hid {

namespace {
constexpr uint8_t kAsleepBit = 0x01;
constexpr uint8_t kAwakeBit = 0x02;
} // namespace

void LedState::toReport(uint8_t (&report)[kReportSize]) const {
    uint16_t const speed = std::min(pulseSpeed, kMaxPulseSpeed);
    report[0] = 0x00;
    report[1] = brightness;
    // Low byte first: the top speed 510 (0x1FE) goes out as 0xFE, 0x01.
    report[2] = static_cast<uint8_t>(speed & 0xFF);
    report[3] = static_cast<uint8_t>(speed >> 8);
    report[4] = std::min(pulseTable, kMaxPulseTable);
    report[5] = static_cast<uint8_t>((pulseAsleep ? kAsleepBit : 0) | (pulseAwake ? kAwakeBit : 0));
}

bool LedState::fromReport(uint8_t const* data, std::size_t length, LedState& state) {
    // The length is tested first, so data[0] is not read for a length of 0.
    if ((length != kBrightnessReportSize && length != kReportSize) || data[0] != 0x00)
        return false;
    // Starts from the defaults, not from `state`, so a short report also turns the pulse settings
    // off.
    LedState read;
    read.brightness = data[1];
    if (length == kReportSize) {
        read.pulseSpeed =
            std::min<uint16_t>(static_cast<uint16_t>(data[2] | (data[3] << 8)), kMaxPulseSpeed);
        read.pulseTable = std::min(data[4], kMaxPulseTable);
        read.pulseAsleep = (data[5] & kAsleepBit) != 0;
        read.pulseAwake = (data[5] & kAwakeBit) != 0;
    }
    state = read;
    return true;
}

bool LedState::operator==(LedState const& other) const {
    return brightness == other.brightness && pulseSpeed == other.pulseSpeed &&
           pulseTable == other.pulseTable && pulseAsleep == other.pulseAsleep &&
           pulseAwake == other.pulseAwake;
}

} // namespace hid
