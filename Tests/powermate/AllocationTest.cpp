// Counts heap allocations on the hot path, an input report through the driver
// and the bridge to a datagram on loopback. The allocation counter replaces the
// global operator new, so this is a program of its own.
#include "support/AllocationCounter.h"
#include "support/BridgeHarness.h"

#include "osc/PowerMatePacketListener.h"
#include "support/OscBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

TEST(PowerMateAllocation, TwoNumberedKnobsTurningAllocateNothing) {
    pmtest::BridgeHarness h(false, PowerMate2OSC::Knobs::Numbered);
    boost::shared_ptr<hidtest::FakeDevice> second = h.bindKnob(2);
    ASSERT_TRUE(h.ledAndWait(1));
    hid::ByteArray const reports[] = {{0, 1}, {0, 0xFF}, {0, 3}, {0, 0x80}, {0, 0x7F}};
    for (hid::ByteArray const& r : reports) { // warm up
        h.device->deliver(r);
        second->deliver(r);
    }

    long const before = hidtest::allocationCount();
    for (int i = 0; i < 500; ++i)
        (i % 2 ? second : h.device)->deliver(reports[i % 5]);
    EXPECT_EQ(0, hidtest::allocationCount() - before) << "allocations in 500 reports";
}

// Commands for numbers no knob has, and malformed ones, as a flood: nothing is
// allocated for them at all (their DEBUG records are not written at INFO), so
// nothing of them can last.
TEST(PowerMateAllocation, AFloodOfCommandsForManyNumbersAllocatesNothing) {
    pmtest::BridgeHarness h(false, PowerMate2OSC::Knobs::Numbered);
    ASSERT_TRUE(h.ledAndWait(1));
    // A listener of its own, called directly; a command through its socket
    // first, so that its thread is waiting (and allocates no more).
    unsigned short const port = pmtest::freeUdpPort();
    PowerMatePacketListener listener(*h.bridge, port);
    h.peer.sendTo(port,
                  pmtest::message("/powermate/1/led", "f", pmtest::float32(pmtest::levelFor(2))));
    ASSERT_TRUE(h.device->waitForOutputReports(2, std::chrono::seconds(10)));
    std::vector<std::string> datagrams;
    for (int n = 2; n <= 2000; n += 7) {
        datagrams.push_back(pmtest::message("/powermate/" + std::to_string(n) + "/led", "f",
                                            pmtest::float32(0.5f)));
        datagrams.push_back(pmtest::message("/powermate/" + std::to_string(n) + "/rotation/reset"));
    }
    for (char const* bad : {"/powermate/0/led", "/powermate/-3/led", "/powermate/x/led",
                            "/powermate/99999999999999/led", "/powermate/*/led", "/powermate/2/"})
        datagrams.push_back(pmtest::message(bad, "f", pmtest::float32(0.5f)));
    // oscpack wants its packets at a 4-byte boundary: copied there once, here.
    std::vector<std::vector<std::uint32_t>> aligned;
    for (std::string const& d : datagrams) {
        aligned.emplace_back(d.size() / 4);
        std::memcpy(aligned.back().data(), d.data(), d.size());
    }

    // The first round registers the log statements' switches, once each.
    for (std::vector<std::uint32_t> const& d : aligned)
        listener.handleDatagram(reinterpret_cast<char const*>(d.data()), d.size() * 4);
    long const before = hidtest::allocationCount();
    for (int round = 0; round < 20; ++round)
        for (std::vector<std::uint32_t> const& d : aligned)
            listener.handleDatagram(reinterpret_cast<char const*>(d.data()), d.size() * 4);
    EXPECT_EQ(0, hidtest::allocationCount() - before);
    EXPECT_FALSE(h.bridge->hasKnob(2)) << "no knob is made for a command";
    EXPECT_EQ(2u, h.device->outputReports().size()) << "knob 1 got none of them";
}

} // namespace
