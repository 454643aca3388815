// The bridge: what it sends for each change set (checked byte for byte against
// hand-encoded OSC), and the long and double press derived with its timers.
// The timers are driven by polling the I/O context every 5 ms, as the main
// loop does every run-loop slice.
#include "support/BridgeHarness.h"
#include "support/OscBytes.h"
#include "support/OscText.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace pmtest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

long millisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

/// The datagram of the report just delivered: the bridge sends synchronously.
std::string sent(BridgeHarness& h) {
    std::optional<std::string> datagram = h.peer.receive(milliseconds(5000));
    return datagram ? *datagram : std::string("<nothing>");
}

Strings texts(Strings const& datagrams) {
    Strings out;
    for (std::string const& d : datagrams)
        out.push_back(oscText(d));
    return out;
}

std::string const kPressed = message("/powermate/button", "T");
std::string const kReleased = message("/powermate/button", "F");
std::string const kDouble = message("/powermate/button/double");
std::string const kLong = message("/powermate/button/long");

std::string rotation(char const* which, float value) {
    return message(std::string("/powermate/rotation") + which, "f", float32(value));
}

TEST(PowerMate2OSCWire, APressIsOneImmediateBundle) {
    BridgeHarness h;
    h.report(1, 0);
    // Written out: "#bundle", time tag 1, one element of 24 bytes.
    std::string const expected("#bundle\0"
                               "\0\0\0\0\0\0\0\1"
                               "\0\0\0\x18"
                               "/powermate/button\0\0\0"
                               ",T\0\0",
                               44);
    EXPECT_EQ(expected, sent(h));
}

TEST(PowerMate2OSCWire, OneStepClockwiseSendsTheRotationsAndTheIncrementInOrder) {
    BridgeHarness h;
    h.report(0, 1);
    EXPECT_EQ(bundle({rotation("", 0.01f), rotation("/bounded", 0.01f), rotation("/cyclic", 0.01f),
                      message("/powermate/rotation/increment")}),
              sent(h));
    h.report(0, 0xFF);
    EXPECT_EQ(bundle({rotation("", 0.0f), rotation("/bounded", 0.0f), rotation("/cyclic", 0.0f),
                      message("/powermate/rotation/decrement")}),
              sent(h));
}

TEST(PowerMate2OSCWire, OnlyChangedValuesAreSent) {
    BridgeHarness h;
    h.report(0, 100);
    sent(h);
    h.report(0, 3); // bounded stays at 1.0, cyclic wraps from 1.0 to 0
    EXPECT_EQ(bundle({rotation("", 1.03f), rotation("/cyclic", 0.0f),
                      message("/powermate/rotation/increment")}),
              sent(h));
    h.report(0, 0); // nothing changed: nothing is sent
    h.report(1, 0);
    EXPECT_EQ(bundle({kPressed}), sent(h));
}

// The largest bundle: the button, three rotation values, a pulse and the
// double press.
TEST(PowerMate2OSCWire, TheLargestBundleIs232Bytes) {
    BridgeHarness h;
    h.report(1, 0);
    h.report(0, 0);
    sent(h);
    sent(h);
    h.report(1, 0xFB); // pressed again within the window, turning by -5
    std::string const largest = sent(h);
    EXPECT_EQ(232u, largest.size());
    EXPECT_EQ(
        bundle({kPressed, rotation("", -0.05f), rotation("/bounded", -0.05f),
                rotation("/cyclic", 0.99f), message("/powermate/rotation/decrement"), kDouble}),
        largest);
}

// Datagrams sent while nothing listens bring back ICMP port-unreachable
// errors; the first report after a receiver appears must still reach it.
TEST(PowerMate2OSCWire, NothingListeningAtTheSendPortIsNoError) {
    hidtest::LogCapture log;
    boost::asio::io_context io;
    unsigned short listenPort = 0;
    unsigned short const sendPort = freeUdpPort();
    std::unique_ptr<PowerMate2OSC> bridge = makeBridge(io, sendPort, &listenPort);
    boost::shared_ptr<hidtest::FakeDevice> device = boost::make_shared<hidtest::FakeDevice>(io);
    device->open();
    bridge->controller().setDevice(device);
    for (int i = 0; i < 3; ++i) // into the void
        device->deliver({hid::uint8_t(i % 2), 1});

    UdpPeer late(sendPort);
    device->deliver({0, 1});
    std::optional<std::string> const first = late.receive(milliseconds(5000));
    ASSERT_TRUE(first) << "the first report after the receiver bound was lost";
    EXPECT_EQ(bundle({rotation("", 0.04f), rotation("/bounded", 0.04f), rotation("/cyclic", 0.04f),
                      message("/powermate/rotation/increment")}),
              *first);
    EXPECT_EQ("", log.text()) << "nothing is logged for the refused datagrams";
}

TEST(PowerMate2OSCWire, EveryDestinationGetsEveryPacket) {
    hidtest::LogCapture log;
    boost::asio::io_context io;
    UdpPeer first;
    UdpPeer second;
    unsigned short const listenPort = freeUdpPort();
    PowerMate2OSC bridge(io, IpEndpointName(127, 0, 0, 1, listenPort),
                         {IpEndpointName(127, 0, 0, 1, first.port()),
                          IpEndpointName(127, 0, 0, 1, freeUdpPort()), // nothing listens there
                          IpEndpointName(127, 0, 0, 1, second.port())});
    boost::shared_ptr<hidtest::FakeDevice> device = boost::make_shared<hidtest::FakeDevice>(io);
    device->open();
    bridge.controller().setDevice(device);
    device->deliver({1, 0});
    device->deliver({0, 0});
    for (UdpPeer* peer : {&first, &second}) {
        EXPECT_EQ(bundle({kPressed}), peer->receive(milliseconds(5000)).value_or("<nothing>"));
        EXPECT_EQ(bundle({kReleased}), peer->receive(milliseconds(5000)).value_or("<nothing>"));
    }
}

// The long press comes after the timer's 600 ms, never before; how late it
// comes on a loaded machine is for the benchmarks to say.
TEST(PowerMate2OSCTimers, HoldingTheButtonSendsTheLongPressAloneAfter600Ms) {
    BridgeHarness h;
    Clock::time_point const pressed = Clock::now();
    h.report(1, 0);
    EXPECT_EQ(bundle({kPressed}), sent(h));

    std::optional<std::string> datagram = h.pollForDatagram(milliseconds(3000));
    long const elapsed = millisecondsSince(pressed);
    ASSERT_TRUE(datagram) << "no long press";
    EXPECT_EQ(kLong, *datagram) << "a bare message, not a bundle";
    EXPECT_GE(elapsed, 600);

    h.report(0, 0);
    EXPECT_EQ(bundle({kReleased}), sent(h));
    EXPECT_TRUE(h.pollFor(milliseconds(200)).empty()) << "one long press per press";
}

TEST(PowerMate2OSCTimers, ReleasingWithin600MsSendsNoLongPress) {
    BridgeHarness h;
    h.report(1, 0);
    EXPECT_EQ(Strings{oscText(bundle({kPressed}))}, texts(h.pollFor(milliseconds(300))));
    h.report(0, 0);
    EXPECT_EQ(Strings{oscText(bundle({kReleased}))}, texts(h.pollFor(milliseconds(800))));
}

// The second press comes 60 ms after the first, well inside the 200 ms window
// even on a slow machine: it carries the double press and re-arms the long
// press, which then comes 600 ms after the second press, not the first.
TEST(PowerMate2OSCTimers, ASecondPressCarriesTheDoublePressAndRestartsTheLongPress) {
    BridgeHarness h;
    h.report(1, 0);
    EXPECT_EQ(bundle({kPressed}), sent(h));
    h.pollFor(milliseconds(30));
    h.report(0, 0);
    EXPECT_EQ(bundle({kReleased}), sent(h));
    h.pollFor(milliseconds(30));
    Clock::time_point const second = Clock::now();
    h.report(1, 0);
    EXPECT_EQ(bundle({kPressed, kDouble}), sent(h));

    std::optional<std::string> datagram = h.pollForDatagram(milliseconds(3000));
    long const elapsed = millisecondsSince(second);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(kLong, *datagram);
    EXPECT_GE(elapsed, 600) << "the first press's long press was not cancelled";
    EXPECT_TRUE(h.pollFor(milliseconds(300)).empty()) << "only one long press";
}

// Presses handled before the window's completion has run all fall into it; the
// window is not prolonged by them.
TEST(PowerMate2OSCTimers, EveryPressWithinTheWindowCarriesTheDoublePress) {
    BridgeHarness h;
    for (int i = 0; i < 3; ++i) {
        h.report(1, 0);
        h.poll();
        h.report(0, 0);
        h.poll();
    }
    Strings datagrams;
    for (int i = 0; i < 6; ++i)
        datagrams.push_back(sent(h));
    EXPECT_EQ(texts({bundle({kPressed}), bundle({kReleased}), bundle({kPressed, kDouble}),
                     bundle({kReleased}), bundle({kPressed, kDouble}), bundle({kReleased})}),
              texts(datagrams));
}

TEST(PowerMate2OSCTimers, APress400MsLaterOpensANewWindow) {
    BridgeHarness h;
    h.report(1, 0);
    h.report(0, 0);
    // The window closes during one of these polls.
    Strings datagrams = h.pollFor(milliseconds(400));
    h.report(1, 0);
    h.report(0, 0);
    h.report(1, 0); // but this one is inside the new window
    for (int i = 0; i < 3; ++i)
        datagrams.push_back(sent(h));
    EXPECT_EQ(texts({bundle({kPressed}), bundle({kReleased}), bundle({kPressed}),
                     bundle({kReleased}), bundle({kPressed, kDouble})}),
              texts(datagrams));
}

// The knob goes with its button down: the receiver hears the release at once,
// and the long press the knob armed never comes.
TEST(PowerMate2OSCKnobLost, WithTheButtonDownSendsOneReleaseAndNoLongPress) {
    BridgeHarness h;
    h.report(1, 0);
    EXPECT_EQ(bundle({kPressed}), sent(h));
    h.loseKnob();
    EXPECT_EQ(bundle({kReleased}), sent(h));
    EXPECT_TRUE(h.pollFor(milliseconds(800)).empty());
    h.bridge->knob().handleKnobLost();
    EXPECT_TRUE(h.pollFor(milliseconds(50)).empty()) << "one release";
}

TEST(PowerMate2OSCKnobLost, WithTheButtonUpSendsNothing) {
    BridgeHarness h;
    h.report(1, 0);
    h.report(0, 0);
    EXPECT_EQ(Strings({oscText(bundle({kPressed})), oscText(bundle({kReleased}))}),
              Strings({oscText(sent(h)), oscText(sent(h))}));
    h.loseKnob();
    EXPECT_TRUE(h.pollFor(milliseconds(300)).empty());
}

// A press of the next knob, however soon, is its first press, not the second
// of a double press begun on the knob that went.
TEST(PowerMate2OSCKnobLost, APressOfTheNextKnobIsNoDoublePress) {
    BridgeHarness h;
    h.report(1, 0);
    EXPECT_EQ(bundle({kPressed}), sent(h));
    h.loseKnob();
    EXPECT_EQ(bundle({kReleased}), sent(h));
    boost::shared_ptr<hidtest::FakeDevice> next = h.bindKnob(1);
    next->deliver({1, 0});
    EXPECT_EQ(bundle({kPressed}), sent(h));
    next->deliver({0, 0});
    next->deliver({1, 0});
    sent(h);
    EXPECT_EQ(bundle({kPressed, kDouble}), sent(h)) << "a double press of the next knob";
}

// The completions of the cancelled timers still run if the I/O context is
// polled after the bridge is gone; they must neither send nor touch the bridge.
TEST(PowerMate2OSCTimers, DestroyingTheBridgeWithALongPressArmedSendsNothing) {
    BridgeHarness h;
    h.report(1, 0);
    EXPECT_EQ(bundle({kPressed}), sent(h));
    h.bridge.reset();
    EXPECT_TRUE(h.pollFor(milliseconds(800)).empty());
}

TEST(PowerMate2OSCNumbered, EachKnobSendsItsOwnBundlesUnderItsNumber) {
    BridgeHarness h(false, PowerMate2OSC::Knobs::Numbered);
    boost::shared_ptr<hidtest::FakeDevice> second = h.bindKnob(2);
    h.report(0, 1);
    second->deliver({1, 0xFF});
    h.report(1, 1);
    EXPECT_EQ(bundle({message("/powermate/1/rotation", "f", float32(0.01f)),
                      message("/powermate/1/rotation/bounded", "f", float32(0.01f)),
                      message("/powermate/1/rotation/cyclic", "f", float32(0.01f)),
                      message("/powermate/1/rotation/increment")}),
              sent(h));
    EXPECT_EQ(bundle({message("/powermate/2/button", "T"),
                      message("/powermate/2/rotation", "f", float32(-0.01f)),
                      message("/powermate/2/rotation/bounded", "f", float32(-0.01f)),
                      message("/powermate/2/rotation/cyclic", "f", float32(0.99f)),
                      message("/powermate/2/rotation/decrement")}),
              sent(h));
    EXPECT_EQ(bundle({message("/powermate/1/button", "T"),
                      message("/powermate/1/rotation", "f", float32(0.02f)),
                      message("/powermate/1/rotation/bounded", "f", float32(0.02f)),
                      message("/powermate/1/rotation/cyclic", "f", float32(0.02f)),
                      message("/powermate/1/rotation/increment")}),
              sent(h))
        << "a press of another knob opens no double press for this one";
    EXPECT_EQ("/powermate/2", h.bridge->knob(2).prefix());
    EXPECT_EQ("/powermate/2/button/double", h.bridge->knob(2).address(7));
}

// Knob 1 held, knob 2 pressed and released: knob 1's long press alone, and
// nothing after it.
TEST(PowerMate2OSCNumbered, EachKnobHasItsOwnLongPress) {
    BridgeHarness h(false, PowerMate2OSC::Knobs::Numbered);
    boost::shared_ptr<hidtest::FakeDevice> second = h.bindKnob(2);
    h.report(1, 0);
    second->deliver({1, 0});
    second->deliver({0, 0});
    Strings datagrams = h.pollForDatagrams(4, milliseconds(5000));
    for (std::string const& late : h.pollFor(milliseconds(300)))
        datagrams.push_back(late);
    Strings const got = texts(datagrams);
    EXPECT_EQ(
        texts({bundle({message("/powermate/1/button", "T")}),
               bundle({message("/powermate/2/button", "T")}),
               bundle({message("/powermate/2/button", "F")}), message("/powermate/1/button/long")}),
        got);
}

TEST(PowerMate2OSCNumbered, TheLevelForEveryKnobAlsoReachesKnobsMadeLater) {
    BridgeHarness h(false, PowerMate2OSC::Knobs::Numbered);
    EXPECT_TRUE(h.bridge->setLedBrightness(PowerMate2OSC::kEveryKnob, 127));
    EXPECT_EQ(std::vector<hid::ByteArray>{hid::ByteArray({0, 127})}, h.device->outputReports());
    EXPECT_FALSE(h.bridge->hasKnob(2));
    EXPECT_FALSE(h.bridge->setLedBrightness(2, 255)) << "no knob 2 yet";
    EXPECT_FALSE(h.bridge->resetRotation(2));
    boost::shared_ptr<hidtest::FakeDevice> second = h.bindKnob(2);
    EXPECT_EQ(std::vector<hid::ByteArray>{hid::ByteArray({0, 127})}, second->outputReports());
    EXPECT_TRUE(h.bridge->setLedBrightness(2, 255));
    EXPECT_EQ(1u, h.device->outputReports().size()) << "knob 1 is left alone";
    EXPECT_EQ(2u, second->outputReports().size());
}

} // namespace
