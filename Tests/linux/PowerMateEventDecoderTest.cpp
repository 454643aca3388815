// PowerMateEventDecoder: the PowerMate's evdev frames into its input reports,
// the frames the knob sends and the corrupt ones the evdev fuzzer found.
#include "hid/Linux/PowerMateEventDecoder.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Report = std::vector<hid::uint8_t>;
using Reports = std::vector<Report>;

constexpr int kMax = std::numeric_limits<int>::max();
constexpr int kMin = std::numeric_limits<int>::min();

struct Step {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
};

Step dial(int delta) {
    return {EV_REL, REL_DIAL, delta};
}
Step button(int value) {
    return {EV_KEY, BTN_0, value};
}
Step const kSyn = {EV_SYN, SYN_REPORT, 0};
/// What libevdev reports as a sync, with the button that the sync found.
Step dropped(bool pressed) {
    return {EV_SYN, SYN_DROPPED, pressed ? 1 : 0};
}

/// Runs the steps through a fresh decoder (button released), taking every
/// report as DeviceLinux does.
Reports decode(std::vector<Step> const& steps) {
    hid::PowerMateEventDecoder decoder;
    decoder.reset(false);
    Reports reports;
    for (Step const& step : steps) {
        bool due = false;
        if (step.type == EV_SYN && step.code == SYN_DROPPED) {
            due = decoder.resynchronise(step.value != 0);
        } else {
            input_event event{};
            event.type = step.type;
            event.code = step.code;
            event.value = step.value;
            due = decoder.handleEvent(event);
        }
        hid::uint8_t report[hid::PowerMateEventDecoder::kReportSize];
        while (due && decoder.nextReport(report))
            reports.push_back(Report(report, report + sizeof report));
    }
    return reports;
}

Reports times(int count, Report const& report) {
    return Reports(static_cast<std::size_t>(count), report);
}

Reports operator+(Reports a, Reports const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FrameCase {
    std::string name;
    std::vector<Step> steps;
    Reports reports;
};

void PrintTo(FrameCase const& c, std::ostream* os) {
    *os << c.name;
}

class PowerMateEventDecoding : public ::testing::TestWithParam<FrameCase> {};

TEST_P(PowerMateEventDecoding, GivesTheKnobsReports) {
    EXPECT_EQ(GetParam().reports, decode(GetParam().steps));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PowerMateEventDecoding,
    ::testing::Values(
        FrameCase{"ButtonAndRotationInOneFrame", {button(1), dial(5), kSyn}, {{1, 5}}},
        FrameCase{"LargeDeltaIsSplit", {dial(300), kSyn}, {{0, 127}, {0, 127}, {0, 46}}},
        FrameCase{"SplitCarriesTheButton", {button(1), dial(-200), kSyn}, {{1, 0x80}, {1, 0xB8}}},
        FrameCase{"KeyRepeatCountsAsPressed", {button(2), kSyn}, {{1, 0}}},
        FrameCase{"LedEchoIsNoReport", {{EV_MSC, MSC_PULSELED, 7}, kSyn, dial(1), kSyn}, {{0, 1}}},
        FrameCase{"OtherTypesAndCodesAreIgnored",
                  {{EV_ABS, 0, 5},
                   {EV_KEY, BTN_1, 1},
                   {EV_REL, REL_X, 9},
                   {0xFFFF, 0xFFFF, -1},
                   {EV_SYN, SYN_CONFIG, 0},
                   kSyn,
                   dial(1),
                   kSyn},
                  {{0, 1}}},
        FrameCase{"SynDroppedDropsTheFrameAndReportsAChangedButton",
                  {dial(4), dropped(true), kSyn, dial(1), kSyn},
                  {{1, 0}, {1, 1}}},
        FrameCase{"SynDroppedWithTheButtonUnchangedReportsNothing",
                  {button(1), kSyn, dropped(true), dial(2), kSyn},
                  {{1, 0}, {1, 2}}},
        // Found by the fuzzer: a REL_DIAL value near -2^31 gave 14.7 million
        // reports, each one a bundle, and held the run loop for minutes.
        FrameCase{"HugeNegativeDeltaGivesSixteenReports",
                  {dial(1), kSyn, dial(-1879703552), kSyn, dial(5), {EV_SYN, SYN_REPORT, 2048}},
                  Reports{{0, 1}} + times(16, {0, 0x80}) + Reports{{0, 5}}},
        FrameCase{"HugePositiveDeltaGivesSixteenReports",
                  {dial(kMax), kSyn, dial(1), kSyn},
                  times(16, {0, 127}) + Reports{{0, 1}}},
        FrameCase{"MostNegativeDelta", {dial(kMin), kSyn}, times(16, {0, 0x80})},
        // Summing the frame's values overflowed a 32-bit int (undefined
        // behaviour); the sum saturates instead.
        FrameCase{"SumSaturatesInsteadOfOverflowing",
                  {dial(kMax), dial(kMax), kSyn, dial(kMin), dial(kMin), kSyn},
                  times(16, {0, 127}) + times(16, {0, 0x80})},
        FrameCase{"OppositeHugeDeltasCancel", {dial(kMax), dial(kMin), kSyn}, {{0, 0xFF}}},
        FrameCase{"LimitsAreExact",
                  {dial(hid::PowerMateEventDecoder::kMaxFrameDelta + 1), kSyn,
                   dial(hid::PowerMateEventDecoder::kMinFrameDelta), kSyn},
                  times(16, {0, 127}) + times(16, {0, 0x80})}),
    [](::testing::TestParamInfo<FrameCase> const& info) { return info.param.name; });

// DeviceLinux stops between the reports of a split frame when a slot closes
// the device; the next open starts afresh.
TEST(PowerMateEventDecoder, ResetDropsWhatIsStillPending) {
    hid::PowerMateEventDecoder decoder;
    decoder.reset(false);
    input_event event{};
    event.type = EV_REL;
    event.code = REL_DIAL;
    event.value = 1000;
    ASSERT_FALSE(decoder.handleEvent(event));
    event = input_event{};
    ASSERT_TRUE(decoder.handleEvent(event));
    hid::uint8_t report[2];
    ASSERT_TRUE(decoder.nextReport(report));
    decoder.reset(true);
    EXPECT_FALSE(decoder.nextReport(report));
    EXPECT_FALSE(decoder.resynchronise(true)) << "the button given to reset counts as reported";
}

} // namespace
