// End-to-end tests: the real dialwire binary against a PowerMate faked with
// umockdev, with real OSC peers on loopback (a UDP socket decoding with
// oscpack, and liblo's oscdump and oscsend).
//
// dialwire's ports are fixed (8000 and 7999). As root each test runs in a
// network namespace of its own, so tests never collide with each other or
// with a dialwire someone runs on this machine; otherwise they run one at a
// time (see CMakeLists.txt) and skip when a port is taken.
#include "DialwireFixture.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Datagram;
using e2e::OscReceiver;
using hidtest::ChildProcess;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;

class Dialwire : public e2e::DialwireFixture {
protected:
    /// Starts liblo's oscdump on the send port and waits until it listens.
    void startOscdump() {
        oscdump = std::make_unique<ChildProcess>(
            std::vector<std::string>{OSCDUMP_PROGRAM, "-L", std::to_string(kSendPort)});
        for (int i = 0; i < 500 && e2e::udpPortFree(kSendPort); ++i)
            std::this_thread::sleep_for(milliseconds(10));
        ASSERT_FALSE(e2e::udpPortFree(kSendPort)) << "oscdump did not bind port 8000";
    }

    void oscsend(std::vector<std::string> args) {
        args.insert(args.begin(), {OSCSEND_PROGRAM, "127.0.0.1", std::to_string(kListenPort)});
        ChildProcess sender(args);
        ASSERT_EQ(0, sender.wait()) << sender.err();
    }

    std::unique_ptr<ChildProcess> oscdump;
};

std::string const kRecord = e2e::kRecordPattern;

TEST_F(Dialwire, KnobPresentAtStartIsReportedAfterTheBannerAndATurnIsOneBundle) {
    FakeKnob& knob = testbed->plug("PM-START", 11);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Using this knob.")) << dialwire->err();

    std::regex const expected(
        kRecord + "INFO: Dialwire - version 1\\.0\n" + kRecord + "INFO: [^\n]+\n" + kRecord +
        "INFO: Ready to output on port 8000, listen on port: 7999\\.\n" + kRecord +
        "INFO: Device found:\n" + kRecord + "INFO: \tVendor:  Griffin Technology, Inc\\.\n" +
        kRecord + "INFO: \tProduct: Griffin PowerMate\n" + kRecord + "INFO: \tSN#:     PM-START\n" +
        kRecord + "INFO: \tNode:    " + knob.devnode() + "\n" + kRecord +
        "INFO: Using this knob\\.\n");
    EXPECT_TRUE(std::regex_match(dialwire->err(), expected)) << dialwire->err();

    waitUntilOpened(knob);
    knob.turn(1);
    std::vector<Datagram> got = receiver->waitFor(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(got[0].bundle);
    EXPECT_EQ(1u, got[0].timeTag) << "immediate";
    EXPECT_EQ((std::vector<std::string>{
                  "/powermate/rotation f 0.010000", "/powermate/rotation/bounded f 0.010000",
                  "/powermate/rotation/cyclic f 0.010000", "/powermate/rotation/increment "}),
              got[0].messages);
}

TEST_F(Dialwire, KnobPluggedLaterIsBoundAndButtonEventsReachOscdump) {
    start();
    startOscdump();
    FakeKnob& knob = testbed->plug("PM-LATER", 12);
    ASSERT_TRUE(dialwire->waitForErr("\tSN#:     PM-LATER")) << dialwire->err();
    EXPECT_EQ(1, countOf(dialwire->err(), "INFO: Device found:"));
    waitUntilOpened(knob);

    knob.press();
    knob.release();
    ASSERT_TRUE(oscdump->waitForOut("/powermate/button F")) << oscdump->out();
    knob.press(); // within the double-press window of the first press
    ASSERT_TRUE(oscdump->waitForOut("/powermate/button/double")) << oscdump->out();
    ASSERT_TRUE(oscdump->waitForOut("/powermate/button/long", 1, milliseconds(3000)))
        << "held since the second press" << oscdump->out();
    knob.release();
    ASSERT_TRUE(oscdump->waitForOut("/powermate/button F", 2)) << oscdump->out();

    // oscdump prints one line per message: time tag, address, type tags, values.
    std::string const out = oscdump->out();
    std::vector<std::string> addresses;
    std::regex const line(R"([0-9a-f]{8}\.[0-9a-f]{8} (\S+) ?(\S*).*)");
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
        addresses.push_back((*it)[1].str() + " " + (*it)[2].str());
    EXPECT_EQ((std::vector<std::string>{"/powermate/button T", "/powermate/button F",
                                        "/powermate/button T", "/powermate/button/double ",
                                        "/powermate/button/long ", "/powermate/button F"}),
              addresses)
        << out;
}

TEST_F(Dialwire, LedAndRotationResetCommandsFromOscsendReachTheKnob) {
    FakeKnob& knob = testbed->plug("PM-LED", 13);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start();
    waitUntilOpened(knob);
    // The first bundle shows the knob is bound: LED commands before that are
    // dropped, as for any unbound controller.
    knob.turn(30);
    ASSERT_EQ(1u, receiver->waitFor(1).size());

    oscsend({"/powermate/led", "f", "0.5"});
    EXPECT_EQ(std::vector<int>{127}, knob.readLed(milliseconds(5000)))
        << dialwire->out() << dialwire->err();
    oscsend({"/powermate/led", "f", "1.5"}); // clamped
    EXPECT_EQ(std::vector<int>{255}, knob.readLed(milliseconds(5000)));

    oscsend({"/powermate/rotation/reset", "i", "7"});
    // The reset sends nothing; the next step continues from 0. The pause lets
    // the listener take the reset before the turn; the turn's bundle is the
    // barrier: it must be the only datagram after the first.
    std::this_thread::sleep_for(milliseconds(200));
    knob.turn(1);
    std::vector<Datagram> got = receiver->waitFor(2);
    ASSERT_EQ(2u, got.size()) << "the reset sent something";
    EXPECT_EQ((std::vector<std::string>{
                  "/powermate/rotation f 0.010000", "/powermate/rotation/bounded f 0.310000",
                  "/powermate/rotation/cyclic f 0.310000", "/powermate/rotation/increment "}),
              got[1].messages)
        << "the turn's bundle comes right after the first";
}

TEST_F(Dialwire, UnplugIsLoggedAndSurvivedAndAReplugIsBoundAgain) {
    FakeKnob& first = testbed->plug("PM-1", 14);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start();
    waitUntilOpened(first);
    first.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();

    FakeKnob& again = testbed->plug("PM-1", 15);
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device found:", 2)) << dialwire->err();
    waitUntilOpened(again);
    again.turn(-1);
    std::vector<Datagram> got = receiver->waitFor(1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("/powermate/rotation f -0.010000", got[0].messages.at(0)) << "counts from 0 again";
    EXPECT_EQ("/powermate/rotation/decrement ", got[0].messages.back());
}

TEST_F(Dialwire, SecondKnobIsReportedNotBoundAndItsRemovalLeavesTheFirstWorking) {
    FakeKnob& first = testbed->plug("PM-A", 16);
    receiver = std::make_unique<OscReceiver>(kSendPort);
    start();
    waitUntilOpened(first);
    FakeKnob& second = testbed->plug("PM-B", 17);
    ASSERT_TRUE(dialwire->waitForErr("\tSN#:     PM-B")) << dialwire->err();
    waitUntilOpened(second);

    // Two turns of the bound knob are the barrier: the loop that reads the
    // first one also meets the second knob's frame, written before it, so a
    // bundle of the second knob would come before the first knob's second one.
    second.turn(5);
    ASSERT_TRUE(turnAndWaitForBundle(first, 2)) << dialwire->err();
    ASSERT_TRUE(turnAndWaitForBundle(first, 1)) << dialwire->err();
    std::vector<std::string> firsts;
    for (Datagram const& d : receiver->received())
        firsts.push_back(d.messages.at(0));
    EXPECT_EQ((std::vector<std::string>{"/powermate/rotation f 0.020000",
                                        "/powermate/rotation f 0.030000"}),
              firsts)
        << "the second knob is not bound";

    second.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();
    first.turn(2);
    std::vector<Datagram> got = receiver->waitFor(3);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("/powermate/rotation f 0.050000", got[2].messages.at(0));
}

TEST_F(Dialwire, OtherDevicesAreReportedButNotBound) {
    hidtest::KnobSpec other;
    other.eventNumber = 18;
    other.vendorID = 0x046d;
    other.productID = 0xc52b;
    other.manufacturer = std::string("");
    other.product = std::string("Receiver");
    testbed->plug(other);
    start();
    // A knob plugged after start-up is the barrier: the other device, there
    // from the start, would be reported before it.
    testbed->plug("PM-AFTER-OTHER", 20);
    ASSERT_TRUE(dialwire->waitForErr("\tSN#:     PM-AFTER-OTHER")) << dialwire->err();
    EXPECT_EQ(1, countOf(dialwire->err(), "Device found:"))
        << "the matcher only lets the PowerMate's ids through\n"
        << dialwire->err();
}

// A receiver that starts after dialwire sent into the void: each datagram
// sent meanwhile brought back an ICMP port-unreachable. The first event after
// the receiver bound must reach it all the same.
TEST_F(Dialwire, AReceiverStartedLateGetsTheFirstEventAfterItBinds) {
    FakeKnob& knob = testbed->plug("PM-LATE-RX", 19);
    start();
    waitUntilOpened(knob);
    // One datagram into the void (a second send would take the pending error
    // away, failing itself, and send nothing).
    knob.turn(1);
    std::this_thread::sleep_for(milliseconds(300)); // dialwire sends it meanwhile
    receiver = std::make_unique<OscReceiver>(kSendPort);
    knob.press();
    // The turn may still arrive first on a loaded machine: look for the press
    // among whatever came, not at a position.
    std::vector<std::string> const press{"/powermate/button T #T"};
    auto const holdsPress = [&](std::vector<Datagram> const& got) {
        return std::any_of(got.begin(), got.end(),
                           [&](Datagram const& d) { return d.messages == press; });
    };
    std::vector<Datagram> got = receiver->waitFor(1);
    if (!got.empty() && !holdsPress(got))
        got = receiver->waitFor(2); // the turn came first
    ASSERT_FALSE(got.empty()) << "nothing arrived after the receiver bound";
    EXPECT_TRUE(holdsPress(got)) << "the press was lost";
}

// A fast spin as one write(): 36 frames, 74 events (1776 bytes: one chunk of
// the pty's buffer), and the messages of each frame's bundle, for a knob whose
// turn before made the rotation 0.01. The press makes the frames after it end
// on odd events, so a read of 64 events ends inside frame 31.
struct Burst {
    std::vector<input_event> events;
    std::vector<std::vector<std::string>> bundles;
};
Burst fastSpin() {
    constexpr int kFrames = 36;
    constexpr int kPressAt = 10, kReleaseAt = 33; // three events each
    Burst burst;
    char value[32];
    for (int i = 0; i < kFrames; ++i) {
        std::vector<std::string> bundle;
        if (i == kPressAt || i == kReleaseAt) {
            bool const pressed = i == kPressAt;
            burst.events.push_back(hidtest::makeEvent(EV_KEY, BTN_0, pressed ? 1 : 0));
            bundle.push_back(pressed ? "/powermate/button T #T" : "/powermate/button F #F");
        }
        burst.events.push_back(hidtest::makeEvent(EV_REL, REL_DIAL, 1));
        burst.events.push_back(hidtest::makeEvent(EV_SYN, SYN_REPORT, 0));
        std::snprintf(value, sizeof value, "%f", double(i + 2) / 100.0);
        for (char const* address :
             {"/powermate/rotation", "/powermate/rotation/bounded", "/powermate/rotation/cyclic"})
            bundle.push_back(std::string(address) + " f " + value);
        bundle.push_back("/powermate/rotation/increment ");
        burst.bundles.push_back(bundle);
    }
    return burst;
}

// A fast spin: the kernel hands the frames that queued up meanwhile to one
// read(), and a burst larger than one read() (64 events) splits a frame
// across two. Every frame still leaves as a bundle of its own, in order.
TEST_F(Dialwire, ABurstOfFramesInOneReadYieldsEveryBundleInOrder) {
    FakeKnob& knob = plugAndBind("PM-BURST", 23); // rotation 0.01 from its turn
    Burst const burst = fastSpin();
    std::size_t const frames = burst.bundles.size();
    knob.send(burst.events); // one write: the frames wait together for the next read()

    std::vector<std::vector<std::string>> const got = messagesAfter(1, frames);
    ASSERT_EQ(frames, got.size()) << dialwire->err();
    for (std::size_t i = 0; i < frames; ++i)
        EXPECT_EQ(burst.bundles[i], got[i]) << "frame " << i;
    EXPECT_EQ(frames + 1, receiver->received().size()) << "a bundle too many";
}

// The same burst with three destinations: each gets every bundle, in order.
TEST_F(Dialwire, ABurstOfFramesYieldsEveryBundleInOrderToEveryDestination) {
    receiver = std::make_unique<OscReceiver>(kSendPort);
    OscReceiver second(kSendPort + 1), third(kSendPort + 2);
    FakeKnob& knob = testbed->plug("PM-BURST", 23);
    start({"--send", "127.0.0.1:8000", "--send", "127.0.0.1:8001", "--send", "127.0.0.1:8002"},
          "Ready to output to 127.0.0.1:8000");
    waitUntilOpened(knob);
    ASSERT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err(); // rotation 0.01
    Burst const burst = fastSpin();
    std::size_t const frames = burst.bundles.size();
    knob.send(burst.events);

    OscReceiver* const destinations[] = {receiver.get(), &second, &third};
    for (int d = 0; d < 3; ++d) {
        std::vector<Datagram> const got = destinations[d]->waitFor(frames + 1);
        ASSERT_EQ(frames + 1, got.size()) << "to port " << kSendPort + d << "\n" << dialwire->err();
        for (std::size_t i = 0; i < frames; ++i)
            EXPECT_EQ(burst.bundles[i], got[i + 1].messages)
                << "frame " << i << " to port " << kSendPort + d;
    }
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(frames + 1, destinations[d]->received().size())
            << "a bundle too many to port " << kSendPort + d;
}

TEST_F(Dialwire, SigintLogsExitAndEndsWithStatusZero) {
    start();
    auto const sent = std::chrono::steady_clock::now();
    EXPECT_EQ(0, dialwire->stop(SIGINT));
    auto const took = std::chrono::steady_clock::now() - sent;
    std::string const err = dialwire->err();
    EXPECT_TRUE(std::regex_search(err, std::regex(kRecord + "INFO: Exit\\.\n$"))) << err;
    EXPECT_EQ(0, countOf(err, "Device lost.")) << "stopping sends no removals";
    std::printf("SIGINT to exit: %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
}

TEST_F(Dialwire, ListenPortTakenLogsTheErrorWithoutBannerAndExitsWithOne) {
    {
        e2e::TakenPort const taken(kListenPort);
        ASSERT_TRUE(taken.bound());
        dialwire = std::make_unique<ChildProcess>(std::vector<std::string>{e2e::kDialwireBinary});
        EXPECT_EQ(1, dialwire->wait());
    }
    std::string const err = dialwire->err();
    EXPECT_TRUE(std::regex_match(
        err, std::regex(kRecord + "ERROR: unable to bind udp socket\n\n" + kRecord +
                        "ERROR: Cannot take commands at 127\\.0\\.0\\.1:7999: the port is in use, "
                        "[^\n]+ Choose another port with --listen PORT [^\n]+\n")))
        << err;
    EXPECT_EQ(0, countOf(err, "Dialwire - version"));
}

} // namespace
