// Counts heap allocations on the Linux input path: once a device is open, the
// run loop, libevdev's reading and the report's storage allocate nothing.
#include "BackendFixture.h"
#include "support/AllocationCounter.h"

#include "hid/RunLoop.h"

#include <gtest/gtest.h>

namespace {

using LinuxAllocation = hidtest::LinuxBackendTest;

TEST_F(LinuxAllocation, ReadingAndStoringReportsAllocatesNothing) {
    hidtest::FakeKnob& knob = fake.plug("PM-1", 7);
    boost::shared_ptr<hid::Device> device = startAndWaitFor("PM-1");
    ASSERT_TRUE(device && device->open());
    long reports = 0;
    int lastDelta = 0;
    device->inputReportReceived.connect([&](hid::Device const& d) {
        ++reports;
        lastDelta = static_cast<signed char>(d.inputReport()[1]);
    });
    knob.turn(1); // warm up: the loop's descriptor list reaches its size
    ASSERT_TRUE(runUntil([&] { return reports == 1; }));

    // The fake's writes allocate; they happen before the count.
    for (int i = 0; i < 20; ++i)
        knob.pressAndTurn(i % 2 == 0, 300);
    knob.turn(-5);
    long const expected = 1 + 20 * 3 + 1;

    long const before = hidtest::allocationCount();
    for (int slice = 0; slice < 200 && (reports < expected || lastDelta != -5); ++slice)
        hid::RunLoop::runOnce(0.05);
    long const allocations = hidtest::allocationCount() - before;

    EXPECT_EQ(expected, reports);
    EXPECT_EQ(0, allocations) << "allocations while delivering " << reports - 1 << " reports";
}

} // namespace
