// Counts heap allocations on the hot path, an input report through the driver
// and the bridge to a datagram on loopback. The allocation counter replaces the
// global operator new, so this is a program of its own.
#include "AllocationCounter.h"
#include "BridgeHarness.h"

#include <gtest/gtest.h>

namespace {

TEST(PowerMateAllocation, TurningTheKnobAllocatesNothing) {
    pmtest::BridgeHarness h;
    // The listener thread allocates its receive buffer when its loop starts;
    // once a command has been handled, it is waiting and allocates no more.
    ASSERT_TRUE(h.ledAndWait(1));
    hid::ByteArray const reports[] = {{0, 1}, {0, 0xFF}, {0, 3}, {0, 0x80}, {0, 0x7F}};
    for (hid::ByteArray const& r : reports) // warm up
        h.device->deliver(r);

    long const before = hidtest::allocationCount();
    for (int i = 0; i < 500; ++i)
        h.device->deliver(reports[i % 5]);
    EXPECT_EQ(0, hidtest::allocationCount() - before) << "allocations in 500 reports";

    int received = 0;
    while (h.peer.tryReceive())
        ++received;
    EXPECT_GT(received, 0);
}

} // namespace
