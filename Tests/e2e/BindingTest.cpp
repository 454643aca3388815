// Which knob the real dialwire binds, and what a knob leaves behind when it
// goes: a button held while the knob is unplugged, a spare knob still plugged
// in, a knob that cannot be opened until udev grants access, the LED level of
// a knob bound afresh, and device strings that try to forge log records.
#include "DialwireFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::kRecordPattern;
using e2e::ledCommand;
using e2e::sendDatagram;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

std::string const kRefused =
    "! HID error d in virtual bool hid::DeviceLinux::handleOpen(): Permission denied\n";

class Binding : public e2e::DialwireFixture {
protected:
    Binding() { receiveFromStart = true; }
};

// The press's long press would come 600 ms after it and the receiver would
// never hear a release: the release comes at once instead, and nothing after.
TEST_F(Binding, AKnobUnpluggedWithTheButtonDownSendsOneReleaseAndNoLongPress) {
    FakeKnob& knob = plugAndBind("PM-HELD", 60);
    std::size_t const before = receiver->received().size();
    knob.press();
    ASSERT_EQ(before + 1, receiver->waitFor(before + 1).size());
    knob.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();
    std::vector<e2e::Datagram> const got = receiver->waitFor(before + 2);
    ASSERT_EQ(before + 2, got.size());
    EXPECT_TRUE(got.back().bundle);

    // Past the long press's 600 ms (as seen from the press's bundle), two
    // turns of the next knob are the barrier: a long press due meanwhile
    // would leave before the second turn's bundle at the latest.
    std::this_thread::sleep_until(got[before].receivedAt + milliseconds(800));
    FakeKnob& next = testbed->plug("PM-NEXT", 63);
    waitUntilOpened(next);
    ASSERT_TRUE(turnAndWaitForBundle(next)) << dialwire->err();
    ASSERT_TRUE(turnAndWaitForBundle(next)) << dialwire->err();
    std::vector<std::string> firsts;
    for (Strings const& messages : messagesAfter(before))
        firsts.push_back(messages.at(0));
    EXPECT_EQ((Strings{"/powermate/button T #T", "/powermate/button F #F",
                       "/powermate/rotation f 0.010000", "/powermate/rotation f 0.020000"}),
              firsts);
}

TEST_F(Binding, WhenTheBoundKnobGoesASpareStillPluggedInTakesOverWithTheLed) {
    FakeKnob& first = plugAndBind("PM-FIRST", 61);
    sendDatagram(ledCommand(0.5f), kListenPort);
    EXPECT_EQ(std::vector<int>{127}, first.readLed(milliseconds(5000)));
    FakeKnob& spare = testbed->plug("PM-SPARE", 62);
    ASSERT_TRUE(dialwire->waitForErr("\tSN#:     PM-SPARE")) << dialwire->err();
    waitUntilOpened(spare);

    first.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();
    ASSERT_TRUE(turnAndWaitForBundle(spare, 3)) << "the spare is not used\n" << dialwire->err();
    EXPECT_EQ("/powermate/rotation f 0.030000", receiver->received().back().messages.at(0))
        << "counts from 0";
    EXPECT_EQ(std::vector<int>{127}, spare.readLed(milliseconds(5000)))
        << "the spare shows the level commanded last";
}

TEST_F(Binding, AKnobPluggedInAgainShowsTheLedLevelCommandedLast) {
    FakeKnob& knob = plugAndBind("PM-LED", 63);
    sendDatagram(ledCommand(1.0f), kListenPort);
    EXPECT_EQ(std::vector<int>{255}, knob.readLed(milliseconds(5000)));
    knob.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();

    FakeKnob& again = plugAndBind("PM-LED", 64);
    EXPECT_EQ(std::vector<int>{255}, again.readLed(milliseconds(5000))) << "with no new command";
}

TEST_F(Binding, AKnobThatCannotBeOpenedDoesNotBlockOneThatCan) {
    FakeKnob& denied = testbed->plug("PM-DENIED", 65);
    denied.denyAccess();
    start(true);
    ASSERT_TRUE(dialwire->waitForOut(kRefused)) << dialwire->out() << dialwire->err();
    plugAndBind("PM-WORKING", 66);
    EXPECT_EQ(0, denied.openCount(dialwire->pid()));
    EXPECT_EQ(kRefused, dialwire->out());
}

// What "udevadm trigger" does after a udev rule is installed: the node's mode
// changes and udev reports the node changed. Before the mode changes, the
// report only brings a second refusal.
TEST_F(Binding, AKnobRefusedIsOpenedAndBoundOnceUdevReportsItChangedWithAccess) {
    FakeKnob& knob = testbed->plug("PM-RULE", 67);
    knob.denyAccess();
    start(true);
    ASSERT_TRUE(dialwire->waitForOut(kRefused)) << dialwire->out() << dialwire->err();

    knob.change();
    ASSERT_TRUE(dialwire->waitForOut(kRefused, 2)) << "the open is tried again\n"
                                                   << dialwire->out();
    knob.allowAccess();
    knob.change();
    waitUntilOpened(knob);
    ASSERT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err();
    EXPECT_EQ(kRefused + kRefused, dialwire->out());
    EXPECT_EQ(1, countOf(dialwire->err(), "INFO: Device found:")) << dialwire->err();
}

// A device that claims the PowerMate's ids can put any bytes into its strings.
TEST_F(Binding, DeviceStringsReachTheLogEscaped) {
    hidtest::KnobSpec forged;
    forged.eventNumber = 68;
    forged.manufacturer = std::string("Griffin\x1b]52;c;ZXZpbA==\x07");
    forged.product = std::string("Griffin\n- 00:00:00.000000 INFO: Device lost.");
    forged.serial = std::string("PM\r\x7f-\xc3\xbc");
    testbed->plug(forged);
    start();
    ASSERT_TRUE(dialwire->waitForErr("\tSN#:     ")) << dialwire->err();

    std::string const err = dialwire->err();
    std::regex const identity(
        kRecordPattern + "INFO: Device found:\n" + kRecordPattern +
        R"(INFO: \tVendor:  Griffin\\x1b\]52;c;ZXZpbA==\\x07\n)" + kRecordPattern +
        R"(INFO: \tProduct: Griffin\\n- 00:00:00\.000000 INFO: Device lost\.\n)" + kRecordPattern +
        "INFO: \tSN#:     PM\\\\x0d\\\\x7f-\xc3\xbc\n");
    EXPECT_TRUE(std::regex_search(err, identity)) << err;
    EXPECT_EQ(std::string::npos, err.find('\x1b'));
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(std::regex_search(line, std::regex("^" + kRecordPattern))) << line;
}

} // namespace
