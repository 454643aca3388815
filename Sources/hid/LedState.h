#pragma once

#include "hid/Types.h"

#include <cstddef>

namespace hid {

/// The whole state of the PowerMate's LED: a brightness and the pulse
/// settings. The knob keeps only what it was given last, so the state always
/// goes out whole.
///
/// Output report (report id 0x00), in one of two lengths:
///
/// | byte | meaning                                                      |
/// |------|--------------------------------------------------------------|
/// | 0    | 0x00, the report id                                          |
/// | 1    | brightness, 0 to 255                                         |
/// | 2    | pulse speed, low byte  } 0 to 510: below 255 slower, 255 the |
/// | 3    | pulse speed, high byte } normal speed, above faster          |
/// | 4    | pulse table, 0 to 2                                          |
/// | 5    | bit 0: pulse while the host is asleep; bit 1: pulse while    |
/// |      | awake; the other bits are 0                                  |
///
/// The short report (bytes 0 and 1, kBrightnessReportSize) is the brightness
/// with every pulse setting off; the long one (kReportSize) is the whole
/// state. The fields map onto both platforms' interfaces: on Linux onto the
/// value of the powermate driver's EV_MSC/MSC_PULSELED event, on macOS onto
/// the knob's brightness report and its vendor requests.
struct LedState {
    static constexpr std::size_t kBrightnessReportSize = 2;
    static constexpr std::size_t kReportSize = 6;
    static constexpr uint16_t kMaxPulseSpeed = 510;
    static constexpr uint16_t kNormalPulseSpeed = 255;
    static constexpr uint8_t kMaxPulseTable = 2;

    uint8_t brightness = 0;
    uint16_t pulseSpeed = kNormalPulseSpeed; ///< 0 to kMaxPulseSpeed
    uint8_t pulseTable = 0;                  ///< 0 to kMaxPulseTable
    bool pulseAsleep = false;
    bool pulseAwake = false;

    /// Whether any pulse setting is on (the speed and table alone do nothing).
    bool pulses() const { return pulseAsleep || pulseAwake; }

    /// The long report of this state; a speed or table beyond its range is
    /// written at the top of the range.
    void toReport(uint8_t (&report)[kReportSize]) const;
    /// Reads a short or long report. Returns false, leaving `state` as it
    /// was, for any other length or a report id other than 0x00. A speed or
    /// table beyond its range reads as the top of the range; flag bits other
    /// than the two are ignored.
    static bool fromReport(uint8_t const* data, std::size_t length, LedState& state);

    bool operator==(LedState const& other) const;
    bool operator!=(LedState const& other) const { return !(*this == other); }
};

} // namespace hid
