// Hotplug churn: the real dialwire through hundreds of plug and unplug cycles
// of a faked knob, each on a new node and each rebinding, and with --all
// through rounds of forty knobs going and coming back. Checks that nothing
// leaks or spins: descriptors and resident memory stay flat and the CPU goes
// back to idle. These are generous bounds, not speed figures.
//
// DIALWIRE_CHURN_CYCLES sets the number of cycles (200 by default) and
// DIALWIRE_CHURN_TURN_EVERY how often a cycle proves the rebinding with a turn
// (every 10th by default); bench/load/run.sh --churn runs thousands.
#include "DialwireFixture.h"
#include "support/ProcessUsage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::ProcessUsage;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;

int fromEnvironment(char const* name, int fallback) {
    char const* value = std::getenv(name);
    int const parsed = value ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : fallback;
}

class HotplugChurn : public e2e::DialwireFixture {
protected:
    /// AddressSanitizer keeps freed memory resident in its quarantine (256 MiB
    /// by default), which would look like growth; a small one leaves live
    /// memory. Its leak check at the exit still runs. Call before start().
    static void shrinkSanitizerQuarantine() {
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + ":quarantine_size_mb=1").c_str(), 1);
    }

    /// A turn of `knob` arrives as a bundle whose first message is `rotation`.
    void expectTurnArrivesAs(FakeKnob& knob, std::string const& rotation) {
        std::size_t const before = receiver->received().size();
        knob.turn(1);
        std::vector<e2e::Datagram> const got = receiver->waitFor(before + 1);
        ASSERT_EQ(before + 1, got.size()) << "no bundle after rebinding " << knob.devnode();
        EXPECT_EQ(rotation, got.back().messages.at(0));
    }

    /// Nothing leaked or spins: descriptors and resident memory from `before`
    /// to `after` stay flat, and `idle` CPU seconds over 1 s stay near zero.
    static void expectFlat(ProcessUsage const& before, ProcessUsage const& after, double idle) {
        EXPECT_EQ(before.descriptors, after.descriptors) << "descriptors leak";
        EXPECT_LT(after.residentKiB - before.residentKiB, 4 * 1024) << "resident memory grows";
        EXPECT_LT(idle, 0.05) << "CPU seconds over 1 s of idle after the churn";
    }

    /// One cycle on a new node: plug; send LED commands until one reaches the
    /// node (so the knob is bound and open); turn when asked (the bundle
    /// proves the input side, counting from 0 again); unplug; wait until
    /// dialwire has let go of the node and logged the removal.
    void cycle(bool turn) {
        FakeKnob& knob = testbed->plug("PM-CHURN", _nextEvent++);
        bool bound = false;
        for (int attempt = 0; attempt < 500 && !bound; ++attempt) {
            e2e::sendDatagram(e2e::ledCommand(1.0f), kListenPort);
            bound = !knob.readLed(milliseconds(10)).empty();
        }
        ASSERT_TRUE(bound) << knob.devnode() << " was not bound\n" << dialwire->err();
        if (turn) {
            ASSERT_NO_FATAL_FAILURE(expectTurnArrivesAs(knob, "/powermate/rotation f 0.010000"));
        }
        knob.unplug();
        waitUntilOpened(knob, 0);
        ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();
        std::string const err = dialwire->takeErr();
        EXPECT_EQ(1, countOf(err, "INFO: Device found:")) << err;
        EXPECT_EQ(1, countOf(err, "INFO: Device lost.")) << err;
        EXPECT_EQ(0, countOf(err, "ERROR")) << err;
    }

    int _nextEvent = 100;
};

TEST_F(HotplugChurn, CyclesRebindAndLeaveDescriptorsMemoryAndCpuFlat) {
    int const cycles = fromEnvironment("DIALWIRE_CHURN_CYCLES", 200);
    int const turnEvery = fromEnvironment("DIALWIRE_CHURN_TURN_EVERY", 10);
    shrinkSanitizerQuarantine();
    receiver = std::make_unique<e2e::OscReceiver>(kSendPort);
    start();
    pid_t const pid = dialwire->pid();

    // Warm-up: the first cycles fill caches (libudev's, the allocator's, and
    // under AddressSanitizer its quarantine) once.
    for (int i = 0; i < 50; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle(i == 0));
    ProcessUsage const before = ProcessUsage::of(pid);

    auto const began = std::chrono::steady_clock::now();
    int turns = 0;
    for (int i = 0; i < cycles; ++i) {
        bool const turn = i % turnEvery == 0;
        turns += turn ? 1 : 0;
        ASSERT_NO_FATAL_FAILURE(cycle(turn)) << "cycle " << i;
    }
    double const took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    ProcessUsage const after = ProcessUsage::of(pid);
    double const idle = cpuOver(1.0);
    // An LED command of a cycle that was still on its way when the knob went
    // away meets the vanished node, and says so: ENODEV, or EIO when the write
    // was already under way as the fake's pty hung up; two of them in a row
    // are one line that counts the second.
    std::regex const ledOnVanishedNode(
        "! HID error (13|5) in virtual void hid::DeviceLinux::setOutputReport\\(const "
        "hid::uint8_t\\*, std::size_t\\): (No such device|Input/output error)( \\(\\d+ more "
        "times\\))?");
    std::istringstream out(dialwire->out());
    int lateLedCommands = 0;
    for (std::string line; std::getline(out, line); ++lateLedCommands)
        EXPECT_TRUE(std::regex_match(line, ledOnVanishedNode)) << line;

    std::printf("churn: %d cycles (%d with a turn) in %.1f s, %.1f ms per cycle; %d LED "
                "commands met a vanished node\n",
                cycles, turns, took, 1000.0 * took / cycles, lateLedCommands);
    std::printf("churn: descriptors %d -> %d, VmRSS %ld -> %ld KiB, CPU %.2f s over the "
                "cycles, %.3f s over 1 s of idle after\n",
                before.descriptors, after.descriptors, before.residentKiB, after.residentKiB,
                after.cpuSeconds - before.cpuSeconds, idle);

    expectFlat(before, after, idle);

    EXPECT_EQ(0, dialwire->stop(SIGINT)) << dialwire->err();
}

// --all with forty knobs, half of them without a serial number (known by
// their USB port), unplugged and plugged back in random orders, those with a
// serial number into another port each time. Each gets its own number back;
// a flood of commands for many numbers between the rounds changes nothing.
class FortyKnobs : public HotplugChurn {
protected:
    struct Knob {
        std::string serial;
        int port;
        int number;
        FakeKnob* plugged;
    };

    /// Plugs `knob` on a new node and waits until dialwire uses it as its number.
    void plug(Knob& knob) {
        if (!knob.serial.empty())
            knob.port = _nextPort++;
        knob.plugged = &testbed->plug(knob.serial, _nextEvent++, knob.port);
        std::string const used =
            "INFO: Using this knob as /powermate/" + std::to_string(knob.number) + ".\n";
        ASSERT_TRUE(dialwire->waitForErr(used)) << knob.plugged->devnode() << "\n"
                                                << dialwire->err();
        std::string const err = dialwire->takeErr();
        EXPECT_EQ(1, countOf(err, "INFO: Using this knob as ")) << err;
    }

    void unplug(Knob& knob) {
        knob.plugged->unplug();
        std::string const lost =
            "INFO: Lost the knob /powermate/" + std::to_string(knob.number) + ".\n";
        ASSERT_TRUE(dialwire->waitForErr(lost)) << dialwire->err();
        waitUntilOpened(*knob.plugged, 0);
        std::string const err = dialwire->takeErr();
        EXPECT_EQ(1, countOf(err, "INFO: Lost the knob ")) << err;
        knob.plugged = nullptr;
    }

    /// A turn of `knob` arrives under its own number, counting from 0 again.
    void expectTurnUnderItsNumber(Knob& knob) {
        expectTurnArrivesAs(*knob.plugged,
                            "/powermate/" + std::to_string(knob.number) + "/rotation f 0.010000");
    }

    /// Commands for numbers from 1 to 5000 that no knob has, and bad ones.
    void flood() {
        for (int n = 41; n <= 5000; n += 3)
            e2e::sendDatagram(e2e::ledCommand(1.0f, "/powermate/" + std::to_string(n) + "/led"),
                              kListenPort);
        for (char const* bad : {"/powermate/0/led", "/powermate/x/led", "/powermate/*/led",
                                "/powermate/99999999999/led", "/powermate/1/led/"})
            e2e::sendDatagram(e2e::ledCommand(1.0f, bad), kListenPort);
    }

    /// Unplugs a random number of the knobs in a random order, then plugs them
    /// back in another.
    void round(std::mt19937& random) {
        std::vector<Knob*> order;
        for (Knob& k : _knobs)
            order.push_back(&k);
        std::shuffle(order.begin(), order.end(), random);
        order.resize(random() % order.size() + 1);
        for (Knob* k : order)
            ASSERT_NO_FATAL_FAILURE(unplug(*k));
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i = 0; i < order.size(); ++i) {
            ASSERT_NO_FATAL_FAILURE(plug(*order[i]));
            if (i % 8 == 0) {
                ASSERT_NO_FATAL_FAILURE(expectTurnUnderItsNumber(*order[i]));
            }
        }
        flood();
    }

    std::vector<Knob> _knobs;
    int _nextPort = 1000;
};

TEST_F(FortyKnobs, PluggedAndUnpluggedInAnyOrderKeepTheirNumbersAndLeaveTheProcessFlat) {
    int const rounds = fromEnvironment("DIALWIRE_CHURN_ROUNDS", 12);
    shrinkSanitizerQuarantine();
    receiver = std::make_unique<e2e::OscReceiver>(kSendPort);
    start({"--all"}, kReady);
    pid_t const pid = dialwire->pid();
    for (int i = 0; i < 40; ++i)
        _knobs.push_back({i % 2 ? "PM-K" + std::to_string(i) : "", 300 + i, i + 1, nullptr});
    for (Knob& k : _knobs)
        ASSERT_NO_FATAL_FAILURE(plug(k));

    std::mt19937 random(40);
    for (int i = 0; i < 3; ++i) // warm-up, as above
        ASSERT_NO_FATAL_FAILURE(round(random));
    ProcessUsage const before = ProcessUsage::of(pid);
    for (int i = 0; i < rounds; ++i)
        ASSERT_NO_FATAL_FAILURE(round(random)) << "round " << i;
    ProcessUsage const after = ProcessUsage::of(pid);
    double const idle = cpuOver(1.0);

    std::printf("forty knobs: %d rounds; descriptors %d -> %d, VmRSS %ld -> %ld KiB, CPU %.2f s "
                "over the rounds, %.3f s over 1 s of idle after\n",
                rounds, before.descriptors, after.descriptors, before.residentKiB,
                after.residentKiB, after.cpuSeconds - before.cpuSeconds, idle);
    expectFlat(before, after, idle);
    EXPECT_EQ(0, countOf(dialwire->err(), "as /powermate/41.")) << "no number beyond forty";
    EXPECT_EQ(0, dialwire->stop(SIGINT)) << dialwire->err();
}

} // namespace
