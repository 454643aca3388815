// A stress test of the bridge's threads, for the sanitizers' builds only
// (every report it can make is an LED report, so only a sanitizer sees a race
// here): LED and reset commands arrive on the listener's thread (and through
// handleDatagram() on another one) while the main thread turns the knob,
// polls the timers and binds the controller to one device after another.
#include "support/BridgeHarness.h"
#include "support/OscBytes.h"

#include "osc/PowerMatePacketListener.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pmtest;

bool isLedReport(hid::ByteArray const& report) {
    return report.size() == 2 && report[0] == 0x00;
}

TEST(PowerMate2OSCThreads, CommandsWhileTheKnobTurnsAndTheControllerIsRebound) {
    BridgeHarness h;
    PowerMatePacketListener direct(*h.bridge, 0);
    std::vector<boost::shared_ptr<hidtest::FakeDevice>> devices = {
        h.device, boost::make_shared<hidtest::FakeDevice>(h.io),
        boost::make_shared<hidtest::FakeDevice>(h.io)};
    for (boost::shared_ptr<hidtest::FakeDevice> const& d : devices)
        d->open();

    std::atomic<bool> stop{false};
    std::thread sender([&] {
        UdpPeer peer;
        for (int i = 0; !stop; ++i) {
            peer.sendTo(h.listenPort, i % 5 == 0 ? message("/powermate/rotation/reset")
                                                 : ledCommand(levelFor(i % 256)));
            if (i % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread handler([&] {
        std::string const both =
            bundle({ledCommand(levelFor(3)), message("/powermate/rotation/reset")});
        while (!stop) {
            direct.handleDatagram(both.data(), both.size());
            std::this_thread::yield();
        }
    });

    std::chrono::steady_clock::time_point const end =
        std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (std::size_t round = 0; std::chrono::steady_clock::now() < end; ++round) {
        boost::shared_ptr<hidtest::FakeDevice> const& d = devices[round % devices.size()];
        h.bridge->controller().setDevice(d);
        d->deliver({hid::uint8_t(round % 2), 1});
        d->deliver({0, 0xFF});
        if (round % 7 == 0)
            h.bridge->controller().setDevice(boost::shared_ptr<hid::Device>());
        h.poll();
        while (h.peer.tryReceive()) {
        }
    }
    stop = true;
    sender.join();
    handler.join();

    // The listener is still serving (once it has worked through the commands
    // still queued at its socket), and every device only ever got LED reports.
    h.bridge->controller().setDevice(h.device);
    h.command(ledCommand(levelFor(42)));
    hid::ByteArray const last = {0x00, 42};
    std::chrono::steady_clock::time_point const deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h.device->outputReports().empty() || h.device->outputReports().back() != last) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the last command never arrived";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (boost::shared_ptr<hidtest::FakeDevice> const& d : devices)
        for (hid::ByteArray const& report : d->outputReports())
            EXPECT_TRUE(isLedReport(report));
}

} // namespace
