// The LED's state and its output report: both lengths, the clamping of the
// speed and the table, and what is no LED report.
#include "hid/LedState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using hid::LedState;
using Bytes = std::vector<hid::uint8_t>;

// Takes plain ints so the tables below can use literals. The casts would wrap silently, so
// arguments have to fit: up to 255 for brightness and table, up to 65535 for speed.
LedState state(int brightness, int speed, int table, bool asleep, bool awake) {
    LedState s;
    s.brightness = hid::uint8_t(brightness);
    s.pulseSpeed = hid::uint16_t(speed);
    s.pulseTable = hid::uint8_t(table);
    s.pulseAsleep = asleep;
    s.pulseAwake = awake;
    return s;
}

// Byte 0 is zero and byte 1 the brightness. Bytes 2 and 3 hold the speed, low byte first: 510 is
// 0x01FE and becomes FE 01. Byte 4 is the table, and byte 5 has bit 0 for asleep and bit 1 for
// awake.
Bytes reportOf(LedState const& s) {
    hid::uint8_t report[LedState::kReportSize];
    s.toReport(report);
    return Bytes(report, report + sizeof report);
}

TEST(LedState, TheLongReportCarriesEveryField) {
    struct Case {
        LedState state;
        Bytes report;
    } const cases[] = {
        {LedState(), {0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}},
        {state(200, 510, 2, true, true), {0x00, 200, 0xFE, 0x01, 0x02, 0x03}},
        {state(1, 256, 1, false, true), {0x00, 1, 0x00, 0x01, 0x01, 0x02}},
        {state(0, 0, 0, true, false), {0x00, 0, 0x00, 0x00, 0x00, 0x01}},
        {state(9, 9999, 7, false, false), {0x00, 9, 0xFE, 0x01, 0x02, 0x00}}, // clamped
    };
    for (Case const& c : cases) {
        EXPECT_EQ(c.report, reportOf(c.state));
        LedState read;
        ASSERT_TRUE(LedState::fromReport(c.report.data(), c.report.size(), read));
        // Writing limits the fields, so reading back gives the limited state and not the original:
        // speed 9999 returns as 510 and table 7 as 2.
        LedState clamped = c.state;
        clamped.pulseSpeed = std::min<hid::uint16_t>(clamped.pulseSpeed, 510);
        clamped.pulseTable = std::min<hid::uint8_t>(clamped.pulseTable, 2);
        EXPECT_EQ(clamped, read);
    }
}

TEST(LedState, TheShortReportIsTheBrightnessWithNothingPulsing) {
    Bytes const report = {0x00, 0x42};
    // Every field starts with a value other than the expected one, so a field that the short
    // report failed to reset would show up.
    LedState read = state(1, 2, 1, true, true);
    ASSERT_TRUE(LedState::fromReport(report.data(), report.size(), read));
    EXPECT_EQ(state(0x42, LedState::kNormalPulseSpeed, 0, false, false), read);
    EXPECT_FALSE(read.pulses());
}

TEST(LedState, ReadsBeyondTheRangesAtTheTopAndIgnoresOtherFlagBits) {
    // The speed bytes read as 65535 and are limited to 510, and table 0xFF is limited to 2. In
    // 0xFC bits 0 and 1 are clear, so neither pulse flag is set.
    Bytes const report = {0x00, 0x10, 0xFF, 0xFF, 0xFF, 0xFC};
    LedState read;
    ASSERT_TRUE(LedState::fromReport(report.data(), report.size(), read));
    EXPECT_EQ(state(0x10, 510, 2, false, false), read);
}

TEST(LedState, OtherReportsAreNoLedStateAndLeaveItAlone) {
    LedState const before = state(3, 4, 1, true, false);
    // The first two have an accepted length, 2 and 6, but a first byte other than 0. The others
    // start with 0 and have lengths 1, 3, 5 and 7.
    for (Bytes const& report : {Bytes{0x01, 0x10}, Bytes{0x01, 0, 0, 0, 0, 0}, Bytes{0x00},
                                Bytes{0x00, 1, 2}, Bytes{0x00, 1, 2, 3, 4}, Bytes(7, 0)}) {
        LedState read = before;
        EXPECT_FALSE(LedState::fromReport(report.data(), report.size(), read)) << report.size();
        // A refused report must leave the output as it was, so a caller can keep using its
        // previous state.
        EXPECT_EQ(before, read);
    }
}

TEST(LedState, PulsesOnlyWithAFlag) {
    // Speed and table at their maximum do not make the LED pulse; only the two flags count.
    EXPECT_FALSE(state(255, 510, 2, false, false).pulses());
    EXPECT_TRUE(state(0, 0, 0, true, false).pulses());
    EXPECT_TRUE(state(0, 0, 0, false, true).pulses());
}

} // namespace
