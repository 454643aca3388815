// --all: the real dialwire binary with several fake knobs at once. Each knob
// has its own addresses, bundles, press timing and LED; a knob that comes
// back gets its number again, by serial number or by USB port.
#include "DialwireFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Datagram;
using e2e::kRecordPattern;
using e2e::ledCommand;
using e2e::oscMessage;
using e2e::sendDatagram;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

class SeveralKnobs : public e2e::DialwireFixture {
protected:
    SeveralKnobs() { receiveFromStart = true; }

    /// Starts dialwire --all (plus `args`) unless it runs; then waits until it
    /// says that `knob` is used as /powermate/`number` and holds its node.
    void expectUsedAs(FakeKnob& knob, int number, Strings const& args = {}) {
        if (!dialwire) {
            Strings all{"--all"};
            all.insert(all.end(), args.begin(), args.end());
            start(all, kReady);
        }
        std::string const used =
            "INFO: Using this knob as /powermate/" + std::to_string(number) + ".\n";
        ASSERT_TRUE(dialwire->waitForErr(used)) << dialwire->err();
        waitUntilOpened(knob);
    }

    /// Turns `knob` and returns the messages of the bundle it brought.
    Strings turn(FakeKnob& knob, int delta = 1) {
        std::size_t const before = receiver->received().size();
        knob.turn(delta);
        std::vector<Datagram> const got = receiver->waitFor(before + 1);
        if (got.size() <= before)
            return {"<nothing>"};
        EXPECT_TRUE(got[before].bundle);
        return got[before].messages;
    }

    /// Every datagram received, one line each, its messages joined with " | ".
    std::string receivedText() const {
        std::string text;
        for (Datagram const& d : receiver->received()) {
            std::string joined;
            for (std::string const& m : d.messages)
                joined += (joined.empty() ? "" : " | ") + m;
            text += joined + "\n";
        }
        return text;
    }
};

std::string rotation(int knob, char const* value) {
    return "/powermate/" + std::to_string(knob) + "/rotation f " + value;
}

TEST_F(SeveralKnobs, TwoKnobsTurningAtOnceReachTheirOwnAddressesInTheirOwnBundles) {
    FakeKnob& first = testbed->plug("PM-ONE", 70);
    expectUsedAs(first, 1);
    FakeKnob& second = testbed->plug("PM-TWO", 71);
    expectUsedAs(second, 2);
    std::regex const records("SN#:     PM-ONE\n" + kRecordPattern +
                             "INFO: \tNode:    " + first.devnode() + "\n" + kRecordPattern +
                             "INFO: Using this knob as /powermate/1\\.\n" + kRecordPattern +
                             "INFO: Device found:\n(.*\n){4}" + kRecordPattern +
                             "INFO: Using this knob as /powermate/2\\.\n");
    EXPECT_TRUE(std::regex_search(dialwire->err(), records)) << dialwire->err();

    // Frames of both knobs on their way at the same time.
    for (int i = 0; i < 20; ++i) {
        first.turn(1);
        second.turn(-1);
    }
    std::vector<Datagram> const got = receiver->waitFor(40);
    ASSERT_EQ(40u, got.size()) << dialwire->err();
    Strings firstRotations;
    Strings secondRotations;
    for (Datagram const& d : got) {
        ASSERT_TRUE(d.bundle);
        ASSERT_FALSE(d.messages.empty());
        std::string const prefix = d.messages[0].substr(0, 13);
        ASSERT_TRUE(prefix == "/powermate/1/" || prefix == "/powermate/2/") << d.messages[0];
        for (std::string const& m : d.messages)
            EXPECT_EQ(prefix, m.substr(0, 13)) << "one knob per bundle";
        EXPECT_EQ(prefix == "/powermate/1/" ? "/powermate/1/rotation/increment "
                                            : "/powermate/2/rotation/decrement ",
                  d.messages.back());
        (prefix == "/powermate/1/" ? firstRotations : secondRotations).push_back(d.messages[0]);
    }
    ASSERT_EQ(20u, firstRotations.size());
    ASSERT_EQ(20u, secondRotations.size());
    EXPECT_EQ(rotation(1, "0.200000"), firstRotations.back()) << "each counts its own steps";
    EXPECT_EQ(rotation(2, "-0.200000"), secondRotations.back());
}

TEST_F(SeveralKnobs, ALongPressOnKnobOneWhileKnobTwoTurnsGivesKnobOnesLongPressOnly) {
    FakeKnob& first = testbed->plug("PM-HOLD", 72);
    expectUsedAs(first, 1);
    FakeKnob& second = testbed->plug("PM-SPIN", 73);
    expectUsedAs(second, 2);
    first.press();
    // Knob 2 is pressed too, at once: a double press needs two presses of one knob.
    second.pressAndTurn(true, 1);
    second.pressAndTurn(false, 1);
    for (int i = 0; i < 20; ++i) { // 1 s, past knob 1's long press
        second.turn(1);
        std::this_thread::sleep_for(milliseconds(50));
    }
    for (int i = 0; i < 500 && countOf(receivedText(), "button/long") == 0; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    std::size_t const before = receiver->received().size();
    first.release();
    receiver->waitFor(before + 1);

    std::string const all = receivedText();
    EXPECT_EQ(1, countOf(all, "\n/powermate/1/button/long \n")) << "alone, outside any bundle\n"
                                                                << all;
    EXPECT_EQ(0, countOf(all, "/powermate/2/button/long")) << all;
    EXPECT_EQ(0, countOf(all, "button/double")) << all;
    EXPECT_EQ(1, countOf(all, "/powermate/1/button F")) << all;
    EXPECT_EQ(22, countOf(all, "/powermate/2/rotation/increment")) << all;
}

// Most PowerMates have no serial number: the USB port tells them apart.
TEST_F(SeveralKnobs, AKnobPluggedBackGetsItsNumberAndItsLedAgainAndANewKnobTheNextNumber) {
    FakeKnob& first = testbed->plug("", 74, 3);
    expectUsedAs(first, 1);
    FakeKnob& second = testbed->plug("", 75, 4);
    expectUsedAs(second, 2);
    sendDatagram(ledCommand(0.5f, "/powermate/1/led"), kListenPort);
    EXPECT_EQ(std::vector<int>{127}, first.readLed(milliseconds(5000)));

    first.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Lost the knob /powermate/1.\n")) << dialwire->err();
    std::regex const lost("INFO: Device lost\\.\n" + kRecordPattern +
                          "INFO: Lost the knob /powermate/1\\.\n");
    EXPECT_TRUE(std::regex_search(dialwire->err(), lost)) << dialwire->err();
    FakeKnob& third = testbed->plug("", 76, 5);
    expectUsedAs(third, 3);
    FakeKnob& back = testbed->plug("", 77, 3); // a new node on the old port
    expectUsedAs(back, 1);
    EXPECT_EQ(std::vector<int>{127}, back.readLed(milliseconds(5000))) << "with no new command";
    // A command for the third is the barrier: its report must be the first
    // the third got.
    sendDatagram(ledCommand(1.0f, "/powermate/3/led"), kListenPort);
    EXPECT_EQ(std::vector<int>{255}, third.readLed(milliseconds(5000)))
        << "the knob plugged back alone gets its LED again";

    EXPECT_EQ(rotation(1, "0.010000"), turn(back).at(0)) << "counts from 0 again";
    EXPECT_EQ(rotation(2, "0.010000"), turn(second).at(0));
    EXPECT_EQ(rotation(3, "0.010000"), turn(third).at(0));

    // A knob with a serial number is known by it on any port.
    FakeKnob& serial = testbed->plug("PM-ROAMING", 78, 6);
    expectUsedAs(serial, 4);
    serial.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Lost the knob /powermate/4.\n")) << dialwire->err();
    FakeKnob& moved = testbed->plug("PM-ROAMING", 79, 7);
    expectUsedAs(moved, 4);
    EXPECT_EQ(1, countOf(dialwire->err(), "as /powermate/3.")) << dialwire->err();
    EXPECT_EQ(0, countOf(dialwire->err(), "as /powermate/5.")) << dialwire->err();
}

TEST_F(SeveralKnobs, CommandsGoToTheKnobTheyNameOrToEveryKnob) {
    FakeKnob& first = testbed->plug("PM-LEFT", 80);
    expectUsedAs(first, 1, {"--verbose"});
    FakeKnob& second = testbed->plug("PM-RIGHT", 81);
    expectUsedAs(second, 2);

    sendDatagram(ledCommand(0.5f, "/powermate/2/led"), kListenPort);
    EXPECT_EQ(std::vector<int>{127}, second.readLed(milliseconds(5000))) << dialwire->err();
    sendDatagram(ledCommand(1.0f, "/powermate/led"), kListenPort);
    EXPECT_EQ(std::vector<int>{255}, second.readLed(milliseconds(5000))) << dialwire->err();
    EXPECT_EQ(std::vector<int>{255}, first.readLed(milliseconds(5000)))
        << "knob 1 got only the command for every knob";
    sendDatagram(ledCommand(0.5f, "/powermate/led"), kListenPort);
    EXPECT_EQ(std::vector<int>{127}, first.readLed(milliseconds(5000)));
    EXPECT_EQ(std::vector<int>{127}, second.readLed(milliseconds(5000)));

    turn(first, 30);
    turn(second, 30);
    sendDatagram(oscMessage("/powermate/2/rotation/reset"), kListenPort);
    sendDatagram(ledCommand(0.0f, "/powermate/2/led"), kListenPort); // handled after the reset
    EXPECT_EQ(std::vector<int>{0}, second.readLed(milliseconds(5000)));
    EXPECT_EQ(rotation(1, "0.310000"), turn(first).at(0));
    EXPECT_EQ(rotation(2, "0.010000"), turn(second).at(0));
    sendDatagram(oscMessage("/powermate/rotation/reset"), kListenPort);
    sendDatagram(ledCommand(0.0f, "/powermate/led"), kListenPort);
    EXPECT_EQ(std::vector<int>{0}, first.readLed(milliseconds(5000)));
    EXPECT_EQ(std::vector<int>{0}, second.readLed(milliseconds(5000)));
    EXPECT_EQ(rotation(1, "0.010000"), turn(first).at(0));
    EXPECT_EQ(rotation(2, "0.020000"), turn(second, 2).at(0)) << "0.03 without the reset";

    // Bad addresses: a WARNING each; a number no knob has: a DEBUG record.
    for (char const* bad :
         {"/powermate/0/led", "/powermate/-1/led", "/powermate/99999999999/led", "/powermate/x/led",
          "/powermate/2/led/", "/powermate/*/led", "/powermate/[12]/led", "/powermate/7/led"})
        sendDatagram(ledCommand(1.0f, bad), kListenPort);
    ASSERT_TRUE(dialwire->waitForErr("DEBUG: Ignored the OSC message /powermate/7/led: no knob "
                                     "has the number 7 yet.\n"))
        << dialwire->err();
    EXPECT_EQ(8, countOf(dialwire->err(), ": Ignored the OSC message /powermate/"))
        << dialwire->err();
    EXPECT_EQ(7, countOf(dialwire->err(), "WARNING: Ignored the OSC message /powermate/"))
        << dialwire->err();
    // A command for each knob is the barrier: its report must be the first
    // either got since the ignored ones.
    sendDatagram(ledCommand(0.5f, "/powermate/1/led"), kListenPort);
    sendDatagram(ledCommand(0.5f, "/powermate/2/led"), kListenPort);
    EXPECT_EQ(std::vector<int>{127}, first.readLed(milliseconds(5000))) << "ignored means ignored";
    EXPECT_EQ(std::vector<int>{127}, second.readLed(milliseconds(5000))) << "ignored means ignored";
    EXPECT_EQ(0, dialwire->stop(SIGINT)) << dialwire->err();
}

// A knob refused at first (no udev rule yet) takes the next number once udev
// reports it changed with access; the knob used meanwhile keeps its own.
TEST_F(SeveralKnobs, AKnobRefusedAtFirstIsNumberedWhenItOpens) {
    FakeKnob& refused = testbed->plug("PM-LATE", 82);
    refused.denyAccess();
    FakeKnob& open = testbed->plug("PM-OPEN", 83);
    start({"--all"}, kReady, kListenPort, true);
    expectUsedAs(open, 1);
    ASSERT_TRUE(dialwire->waitForErr("INFO: Not using this knob: it could not be opened.\n"))
        << dialwire->err();
    refused.allowAccess();
    refused.change();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Using the knob Griffin PowerMate at " +
                                     refused.devnode() +
                                     ", serial number PM-LATE as /powermate/2, now that it "
                                     "opened.\n"))
        << dialwire->err();
    waitUntilOpened(refused);
    EXPECT_EQ(rotation(2, "0.010000"), turn(refused).at(0));
    EXPECT_EQ(rotation(1, "0.010000"), turn(open).at(0));
}

} // namespace
