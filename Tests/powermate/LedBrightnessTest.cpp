// The LED level of an OSC command to the brightness byte: clamped, then scaled.
#include "driver/LedBrightness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

struct LevelCase {
    char const* name;
    float level;
    int brightness;
};

void PrintTo(LevelCase const& c, std::ostream* os) {
    *os << c.level << " -> " << c.brightness;
}

class LedBrightness : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LedBrightness, ConvertsTheLevel) {
    EXPECT_EQ(GetParam().brightness, powermate::ledBrightness(GetParam().level))
        << "level " << GetParam().level;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LedBrightness,
    ::testing::Values(
        // Inside the range: x * 255 in single precision, truncated.
        LevelCase{"One", 1.0f, 255}, LevelCase{"Half", 0.5f, 127}, LevelCase{"Zero", 0.0f, 0},
        LevelCase{"NegativeZero", -0.0f, 0}, LevelCase{"JustBelowOne", 0.999f, 254},
        LevelCase{"OneStep", 1.0f / 255.0f, 1}, LevelCase{"JustBelowOneStep", 0.0039f, 0},
        LevelCase{"SmallestDenormal", std::numeric_limits<float>::denorm_min(), 0},
        // Out of range: clamped (unclamped these would wrap around to 126 and 129).
        LevelCase{"OneAndAHalf", 1.5f, 255}, LevelCase{"MinusHalf", -0.5f, 0},
        LevelCase{"JustAboveOne", 1.0000001f, 255}, LevelCase{"Huge", 1.0e10f, 255},
        LevelCase{"HugeNegative", -1.0e10f, 0},
        LevelCase{"Max", std::numeric_limits<float>::max(), 255},
        LevelCase{"Infinity", std::numeric_limits<float>::infinity(), 255},
        LevelCase{"MinusInfinity", -std::numeric_limits<float>::infinity(), 0},
        LevelCase{"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        LevelCase{"NegativeNaN", -std::numeric_limits<float>::quiet_NaN(), 0}),
    [](::testing::TestParamInfo<LevelCase> const& info) { return std::string(info.param.name); });

} // namespace
