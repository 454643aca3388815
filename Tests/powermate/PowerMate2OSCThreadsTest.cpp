// The bridge's threads together with numbered knobs: commands for knobs by
// number and for every knob arrive through handleDatagram() on another thread
// while the main thread makes new knobs and rebinds them. Each knob's device
// must only ever show a level meant for that knob: a command that a race
// lands on the wrong knob, or a torn report, breaks that. Under the thread
// sanitizer it is also the check that the knob table is guarded.
#include "support/BridgeHarness.h"
#include "support/OscBytes.h"

#include "osc/PowerMatePacketListener.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pmtest;

// With numbered knobs: commands for knobs by number and for every knob while
// the main thread makes new knobs (growing the knob table) and rebinds them.
TEST(PowerMate2OSCThreads, CommandsByNumberWhileKnobsAreMadeAndRebound) {
    BridgeHarness h(false, PowerMate2OSC::Knobs::Numbered);
    PowerMatePacketListener direct(*h.bridge, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread handler([&] {
        std::vector<std::string> commands;
        for (int n = 1; n <= 70; ++n)
            commands.push_back(
                message("/powermate/" + std::to_string(n) + "/led", "f", float32(levelFor(n))));
        commands.push_back(ledCommand(levelFor(1)));
        commands.push_back(message("/powermate/rotation/reset"));
        commands.push_back(message("/powermate/3/rotation/reset"));
        while (!stop) {
            for (std::string const& c : commands)
                direct.handleDatagram(c.data(), c.size());
            ++passes;
        }
    });

    std::vector<boost::shared_ptr<hidtest::FakeDevice>> devices;
    for (int n = 2; n <= 64; ++n) {
        devices.push_back(h.bindKnob(n));
        devices.back()->deliver({hid::uint8_t(n % 2), 1});
        h.loseKnob(n / 2);
        h.poll();
        while (h.peer.tryReceive()) {
        }
    }
    // One whole pass after the last rebinding: each knob still bound ends
    // with the command for every knob, the last of the pass.
    int const seen = passes;
    while (passes < seen + 2)
        std::this_thread::yield();
    stop = true;
    handler.join();
    for (int n = 33; n <= 64; ++n) {
        std::vector<hid::ByteArray> const reports = devices[std::size_t(n) - 2]->outputReports();
        ASSERT_FALSE(reports.empty()) << "knob " << n;
        EXPECT_EQ((hid::ByteArray{0x00, 1}), reports.back()) << "knob " << n;
        EXPECT_NE(reports.end(),
                  std::find(reports.begin(), reports.end(), hid::ByteArray{0x00, hid::uint8_t(n)}))
            << "knob " << n << " got its own command";
    }
    EXPECT_TRUE(h.bridge->hasKnob(64));
    EXPECT_FALSE(h.bridge->hasKnob(65));
    // Knob n's device shows the levels of commands for n or for every knob
    // (or the fresh state, off), and nothing else.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        int const n = static_cast<int>(i) + 2;
        for (hid::ByteArray const& report : devices[i]->outputReports()) {
            ASSERT_EQ(2u, report.size()) << "knob " << n;
            EXPECT_EQ(0x00, report[0]) << "knob " << n;
            EXPECT_TRUE(report[1] == n || report[1] == 1 || report[1] == 0)
                << "knob " << n << " shows " << int(report[1]);
        }
    }
}

} // namespace
