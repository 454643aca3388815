// --all through ten thousand knobs, each with a serial number of its own,
// plugged in, pressed and unplugged through the real wiring and bridge: what
// stays of a knob that is away is its number and its serial number.
#include "support/KnobChurn.h"
#include "support/OscText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(KnobChurn, TenThousandKnobsWithNewSerialNumbersLeaveTheHeapFlat) {
    pmtest::KnobChurn churn;
    int const warmUp = 500;
    int const knobs = 10000;
    std::size_t before = 0;
    std::string last;
    for (int i = 1; i <= knobs; ++i) {
        if (i == warmUp + 1)
            before = pmtest::heapBytesInUse();
        last = churn.plugPressAndUnplug("PM-" + std::to_string(i));
        ASSERT_FALSE(last.empty()) << "knob " << i << " was not used";
    }
    std::size_t const after = pmtest::heapBytesInUse();
    long const grown = static_cast<long>(after) - static_cast<long>(before);
    std::printf("knob churn: heap %zu -> %zu bytes over %d knobs, %.0f bytes per knob\n", before,
                after, knobs - warmUp, double(grown) / (knobs - warmUp));

    EXPECT_NE(std::string::npos, pmtest::oscText(last).find("/powermate/10000/button ,T"))
        << pmtest::oscText(last);
    EXPECT_EQ(0u, churn.bridge->knobsMade()) << "every knob that went was destroyed";
    EXPECT_LT(grown, 2L * 1024 * 1024) << "bytes kept for " << knobs - warmUp << " knobs away";
}

} // namespace
