// The whole LED end to end, the real dialwire under the fake knob: the value
// each command (and each combination) writes to the node as MSC_PULSELED, the
// state written again when a knob comes back or a spare takes over, commands
// that cannot be used and the limit of their warnings, and --led-follows.
#include "DialwireFixture.h"

#include "support/OscBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using e2e::sendDatagram;
using hidtest::ChildProcess;
using hidtest::countOf;
using hidtest::FakeKnob;
using pmtest::float32;
using pmtest::int32;
using pmtest::message;
using pmtest::oscString;
using std::chrono::milliseconds;
using Values = std::vector<int>;

/// The powermate driver's MSC_PULSELED value.
int pulseLed(int brightness, int speed, int table, bool asleep, bool awake) {
    // The fields share one integer: brightness in bits 0 to 7, speed in 8 to 16, table in 17 and
    // 18, then one bit each for asleep and awake. Nothing is masked, so an argument beyond 255,
    // 511 or 3 would spill into the next field. For example (255, 255, 0, false, true) is 255 +
    // 65280 + 1048576 = 1114111.
    return brightness | speed << 8 | table << 17 | int(asleep) << 19 | int(awake) << 20;
}

std::string f(char const* address, float value) {
    return message(address, "f", float32(value));
}
std::string i(char const* address, int value) {
    return message(address, "i", int32(value));
}
// An OSC boolean lives in the type tag itself, T or F, so no argument bytes follow it.
std::string b(char const* address, bool value) {
    return message(address, value ? "T" : "F");
}

float const kNaN = std::numeric_limits<float>::quiet_NaN();
float const kInfinity = std::numeric_limits<float>::infinity();

char const kLed[] = "/powermate/led";
char const kPulse[] = "/powermate/led/pulse";
char const kTable[] = "/powermate/led/pulse/table";
char const kAsleep[] = "/powermate/led/pulse/asleep";
char const kAwake[] = "/powermate/led/pulse/awake";

// One command and the single LED value it must cause. The value depends on the steps before it, so
// steps cannot be reordered or removed without recomputing those that follow.
struct Step {
    std::string datagram;
    int value; // written to the node
    char const* what;
};

// Shared by the plain LED tests and, through LedFollows, by the parameterized ones.
class Led : public e2e::DialwireFixture {
protected:
    Led() { receiveFromStart = true; }

    // Reads the node after each command before sending the next, so two commands cannot merge into
    // one write. The comparison with a one-element list fails on silence as well as on an extra
    // value. A step that leaves the state as it was, such as table 7 clamped to the 2 already set,
    // must still cause a write.
    void expectSteps(FakeKnob& knob, std::vector<Step> const& steps) {
        for (Step const& step : steps) {
            sendDatagram(step.datagram, kListenPort);
            EXPECT_EQ(Values{step.value}, knob.readLed(milliseconds(5000))) << step.what << "\n"
                                                                            << dialwire->err();
        }
    }

    // Sends through the external oscsend program instead of the test's own encoder, and waits for
    // it to exit with 0. The program, host and port go in front, so callers pass only the address,
    // the type and the value.
    void oscsend(std::vector<std::string> args) {
        args.insert(args.begin(), {OSCSEND_PROGRAM, "127.0.0.1", std::to_string(kListenPort)});
        ChildProcess sender(args);
        ASSERT_EQ(0, sender.wait()) << sender.err();
    }
};

// From a fresh start, one command after the other: each writes the whole
// state, so every step's value holds what the steps before it set.
TEST_F(Led, EachCommandWritesTheWholeStateToTheNode) {
    // Floats scale to the integer range and are truncated: brightness 0.5 is 127.5 of 255 and
    // gives 127, pulse 0.5 is 255 of 510, and pulse 0.25 is 127.5 and gives 127. Integers are
    // clamped to 0 to 255 for brightness, 0 to 510 for speed and 0 to 2 for the table.
    FakeKnob& knob = plugAndBind("PM-PULSE", 70);
    std::vector<Step> const steps = {
        {f(kLed, 0.5f), 127, "brightness f"},
        {i(kLed, 200), 200, "brightness i"},
        {i(kLed, 300), 255, "brightness i clamped above"},
        {i(kLed, -5), 0, "brightness i clamped below"},
        {f(kLed, 1.0f), 255, "full"},
        {f(kPulse, 0.5f), pulseLed(255, 255, 0, false, true), "pulse f 0.5: normal speed"},
        {i(kPulse, 100), pulseLed(255, 100, 0, false, true), "pulse i"},
        {i(kPulse, 600), pulseLed(255, 510, 0, false, true), "pulse i clamped"},
        {f(kPulse, 0.25f), pulseLed(255, 127, 0, false, true), "pulse f 0.25"},
        {i(kTable, 2), pulseLed(255, 127, 2, false, true), "table"},
        {i(kTable, 7), pulseLed(255, 127, 2, false, true), "table clamped above"},
        {i(kTable, -1), pulseLed(255, 127, 0, false, true), "table clamped below"},
        {b(kAsleep, true), pulseLed(255, 127, 0, true, true), "asleep T"},
        {i(kLed, 10), pulseLed(10, 127, 0, true, true), "brightness while pulsing"},
        {b(kAwake, false), pulseLed(10, 127, 0, true, false), "awake F"},
        {i(kAsleep, 0), 10, "asleep 0: nothing pulses, the brightness alone"},
        {i(kAwake, 1), pulseLed(10, 127, 0, false, true), "awake 1: the speed given last"},
        {i(kPulse, 0), 10, "pulse 0 stops pulsing"},
        {b(kAwake, true), pulseLed(10, 127, 0, false, true), "awake T after pulse 0"},
        {f(kPulse, 0.0f), 10, "pulse f 0.0 stops pulsing"},
        {f(kAsleep, 1.0f), pulseLed(10, 127, 0, true, false), "asleep f 1.0"},
        {f(kPulse, kNaN), pulseLed(10, 127, 0, true, false), "pulse NaN counts as 0"},
        {f(kPulse, kInfinity), pulseLed(10, 510, 0, true, true), "pulse infinity: fastest"},
        {f(kPulse, -kInfinity), pulseLed(10, 510, 0, true, false), "pulse -infinity stops"},
        {f(kLed, kNaN), pulseLed(0, 510, 0, true, false), "brightness NaN counts as 0"},
        {f(kLed, kInfinity), pulseLed(255, 510, 0, true, false), "brightness infinity"},
        {f(kTable, 1.9f), pulseLed(255, 510, 1, true, false), "table f truncated"},
        {f(kTable, kNaN), pulseLed(255, 510, 0, true, false), "table NaN counts as 0"},
        {f(kAwake, kNaN), pulseLed(255, 510, 0, true, false), "awake NaN is off"},
        {b(kAsleep, false), 255, "asleep F: nothing pulses"},
        {i(kPulse, -3), 255, "pulse below 0 stops"},
    };
    // A pulse command above 0 sets the speed and the awake flag; one of 0 or less clears awake
    // alone and keeps the speed and asleep. That is why awake T after pulse 0 brings back 127, and
    // why pulse NaN leaves asleep on. With both flags off the node gets the bare brightness, while
    // speed and table stay remembered.
    expectSteps(knob, steps);
    // Clamped, NaN and infinite values are usable arguments, so none of the steps may log a
    // warning.
    EXPECT_EQ(0, countOf(dialwire->err(), "WARNING")) << dialwire->err();
}

// With --all each knob keeps a state of its own; a command without a number
// changes that part of every knob's state.
TEST_F(Led, EveryKnobHasAStateOfItsOwn) {
    start({"--all"}, kReady);
    // The order matters: the first knob plugged in answers to number 1 and the second to number 2.
    FakeKnob& first = plugAndBind("PM-ONE", 71);
    FakeKnob& second = plugAndBind("PM-TWO", 72);
    sendDatagram(i("/powermate/2/led/pulse", 300), kListenPort);
    EXPECT_EQ(Values{pulseLed(0, 300, 0, false, true)}, second.readLed(milliseconds(5000)));
    sendDatagram(i("/powermate/1/led", 40), kListenPort);
    // The second knob must stay untouched here; a stray write to it would turn up in its next read
    // and fail that comparison.
    EXPECT_EQ(Values{40}, first.readLed(milliseconds(5000)));
    sendDatagram(i("/powermate/led/pulse/table", 1), kListenPort);
    EXPECT_EQ(Values{pulseLed(0, 300, 1, false, true)}, second.readLed(milliseconds(5000)));
    EXPECT_EQ(Values{40}, first.readLed(milliseconds(5000))) << "the table alone pulses nothing";
    sendDatagram(b("/powermate/led/pulse/asleep", true), kListenPort);
    // No command gave the first knob a speed, so 255 is the fresh one. Table 1 was stored while
    // nothing pulsed and shows only now.
    EXPECT_EQ(Values{pulseLed(40, 255, 1, true, false)}, first.readLed(milliseconds(5000)));
    EXPECT_EQ(Values{pulseLed(0, 300, 1, true, true)}, second.readLed(milliseconds(5000)));
}

TEST_F(Led, AKnobPluggedInAgainGetsTheWholeStateAgain) {
    FakeKnob& knob = plugAndBind("PM-BACK", 73);
    sendDatagram(i(kLed, 60), kListenPort);
    sendDatagram(i(kPulse, 400), kListenPort);
    sendDatagram(i(kTable, 1), kListenPort);
    sendDatagram(b(kAsleep, true), kListenPort);
    // Worked out: 60 + 400 * 256 + 131072 + 524288 + 1048576 = 1806396.
    int const state = pulseLed(60, 400, 1, true, true);
    Values written;
    // The four commands went out without reads in between, so intermediate states may arrive in
    // any grouping. The loop collects them until the last value is the complete state, giving up
    // after 100 reads of at most 100 ms.
    for (int tries = 0; tries < 100 && (written.empty() || written.back() != state); ++tries) {
        Values const more = knob.readLed(milliseconds(100));
        written.insert(written.end(), more.begin(), more.end());
    }
    ASSERT_EQ(state, written.back());
    knob.unplug();
    // The loss must be logged before the knob returns, or the new node could arrive while the old
    // one still counts as bound.
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();

    FakeKnob& again = plugAndBind("PM-BACK", 74);
    // The first write must already be the remembered state, with no default value ahead of it.
    EXPECT_EQ(Values{state}, again.readLed(milliseconds(5000))) << "with no new command";
}

TEST_F(Led, ASpareThatTakesOverGetsTheWholeState) {
    FakeKnob& first = plugAndBind("PM-FIRST", 75);
    sendDatagram(f(kPulse, 1.0f), kListenPort);
    // Pulse 1.0 is speed 510, and brightness was never set: 510 * 256 + 1048576 = 1179136.
    int const state = pulseLed(0, 510, 0, false, true);
    EXPECT_EQ(Values{state}, first.readLed(milliseconds(5000)));
    FakeKnob& spare = testbed->plug("PM-SPARE", 76);
    ASSERT_TRUE(dialwire->waitForErr("\tSN#:     PM-SPARE")) << dialwire->err();
    // The spare has to be open and waiting before the next command, otherwise its late arrival
    // could hide a binding that came too soon.
    waitUntilOpened(spare);
    // A change while the spare waits is the barrier: a spare bound too soon
    // would show the state before it first.
    sendDatagram(b(kAsleep, true), kListenPort);
    Values const changed = first.readLed(milliseconds(5000));
    // Checked fatally because the next line indexes the list.
    ASSERT_EQ(1u, changed.size());
    int const whole = changed[0];
    EXPECT_NE(state, whole);

    first.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();
    // A bundle caused by turning the spare shows that it has taken over, so the read below looks
    // at a bound knob.
    ASSERT_TRUE(turnAndWaitForBundle(spare)) << dialwire->err();
    EXPECT_EQ(Values{whole}, spare.readLed(milliseconds(5000))) << "the spare is bound only now";
}

// Every type but the ones a command takes, no argument and two: nothing is
// written, and each address and reason gets one WARNING.
TEST_F(Led, UnusableArgumentsWriteNothingAndAreWarnedOncePerAddressAndReason) {
    FakeKnob& knob = plugAndBind("PM-BAD", 77);
    std::string const wrong[] = {
        message("", "s", oscString("1")),
        message("", "S", oscString("x")),
        message("", "d", int32(0) + int32(0)),
        message("", "h", int32(0) + int32(1)),
        message("", "t", int32(0) + int32(1)),
        message("", "c", int32(65)),
        message("", "r", int32(-1)),
        message("", "m", int32(0)),
        message("", "b", int32(1) + std::string("x\0\0\0", 4)),
        message("", "N"),
        message("", "I"),
        message("", "[f]", float32(1.0f)),
    };
    char const* const addresses[] = {kLed, kPulse, kTable, kAsleep, kAwake};
    for (int round = 0; round < 2; ++round)
        for (char const* address : addresses) {
            for (std::string const& arguments : wrong) {
                // The address is empty in `wrong`: put this one in front.
                std::string const empty = oscString("");
                // An empty OSC string still takes four bytes, its terminator and padding. Cutting
                // that many off leaves the type tags and arguments, ready to follow the real
                // address.
                sendDatagram(oscString(address) + arguments.substr(empty.size()), kListenPort);
            }
            sendDatagram(message(address), kListenPort);
            sendDatagram(message(address, "ii", int32(1) + int32(1)), kListenPort);
        }
    // T and F are no brightness, speed or table.
    for (char const* address : {kLed, kPulse, kTable})
        sendDatagram(b(address, true), kListenPort);
    sendDatagram(i(kLed, 9), kListenPort);
    // This command comes last as a barrier: a value written by any of the messages before it would
    // be read first and break the comparison.
    EXPECT_EQ(Values{9}, knob.readLed(milliseconds(5000))) << "only the last command is written";
    std::string const err = dialwire->err();
    for (char const* address : addresses)
        for (char const* reason : {"wrong argument type", "missing argument", "too many arguments"})
            EXPECT_EQ(1, countOf(err, std::string("WARNING: Error while parsing message: ") +
                                          address + ": " + reason + " (it takes "))
                << address << ": " << reason << "\n"
                << err;
    // Five addresses times three reasons make 15, although each combination was sent at least
    // twice. That stays below the limit of sixteen tested next, so no warning is swallowed.
    EXPECT_EQ(15, countOf(err, "WARNING: ")) << err;
}

// A sender of random addresses: 16 warnings, one that says -v shows the rest,
// then silence; a usable command still works.
TEST_F(Led, AtMostSixteenWarningsPerRunThenOneThatPointsToVerbose) {
    FakeKnob& knob = plugAndBind("PM-FLOOD", 78);
    // Each address is different, so repetition alone suppresses nothing and only the limit per run
    // can stop the warnings.
    for (int n = 0; n < 40; ++n)
        sendDatagram(f(("/powermate/nothing" + std::to_string(n)).c_str(), 1.0f), kListenPort);
    sendDatagram(message("/powermate/led", "s", oscString("x")), kListenPort);
    sendDatagram(i(kLed, 3), kListenPort);
    EXPECT_EQ(Values{3}, knob.readLed(milliseconds(5000)));
    std::string const err = dialwire->err();
    EXPECT_EQ(16, countOf(err, "WARNING: Ignored the OSC message /powermate/nothing")) << err;
    EXPECT_EQ(1, countOf(err, "WARNING: More OSC messages that dialwire cannot use were ignored; "
                              "run with -v to see each.\n"))
        << err;
    // Sixteen warnings plus the one that points to -v.
    EXPECT_EQ(17, countOf(err, "WARNING: ")) << err;
    // The badly typed command came after the limit was used up; parse warnings draw on the same
    // limit as ignored addresses, so it stays silent.
    EXPECT_EQ(0, countOf(err, "Error while parsing")) << err;
}

// Expected LED values for one argument of --led-follows; two equal neighbours mean that the turn
// between them must write nothing.
struct Following {
    char const* value;
    int atBinding; // the fresh state
    int afterTurn; // plugAndBind's turn of +1
    int afterTen;  // 10 more
};

class LedFollows : public Led, public ::testing::WithParamInterface<Following> {};

// The value's each change sets the brightness; a command shows until the
// value changes next; a knob bound again starts from its fresh state.
TEST_P(LedFollows, TheLedShowsTheValueAndACommandUntilItChanges) {
    Following const& c = GetParam();
    start({"--led-follows", c.value}, kReady);
    FakeKnob& knob = plugAndBind("PM-FOLLOW", 79);
    Values expected{c.atBinding};
    // Following writes only when the value changes, unlike a command, so a turn that leaves the
    // LED value alone adds no entry.
    if (c.afterTurn != c.atBinding)
        expected.push_back(c.afterTurn);
    Values written;
    for (int tries = 0; tries < 50 && written.size() < expected.size(); ++tries) {
        Values const more = knob.readLed(milliseconds(100));
        written.insert(written.end(), more.begin(), more.end());
    }
    EXPECT_EQ(expected, written) << dialwire->err();

    bool const button = std::string(c.value) == "button";
    knob.turn(10);
    // Where no change is due nothing is read here. A wrong write, also from the press and release
    // below, is caught by the read after the oscsend command.
    if (c.afterTen != c.afterTurn) {
        EXPECT_EQ(Values{c.afterTen}, knob.readLed(milliseconds(5000)));
    }
    knob.press();
    if (button) {
        EXPECT_EQ(Values{255}, knob.readLed(milliseconds(5000)));
    }
    knob.release();
    if (button) {
        EXPECT_EQ(Values{0}, knob.readLed(milliseconds(5000)));
    }
    // The command's report is the barrier: nothing else changed before it.
    oscsend({"/powermate/led", "i", "77"});
    EXPECT_EQ(Values{77}, knob.readLed(milliseconds(5000))) << "nothing else changed";
    EXPECT_TRUE(knob.readLed(milliseconds(200)).empty()) << "the command shows";
    if (button)
        knob.press();
    else
        knob.turn(-20);
    EXPECT_FALSE(knob.readLed(milliseconds(5000)).empty()) << "following again";

    knob.unplug();
    ASSERT_TRUE(dialwire->waitForErr("INFO: Device lost.")) << dialwire->err();
    // Plugged without plugAndBind, whose turn would move the value away from the fresh state
    // checked here.
    FakeKnob& again = testbed->plug("PM-FOLLOW", 80);
    waitUntilOpened(again);
    EXPECT_EQ(Values{c.atBinding}, again.readLed(milliseconds(5000))) << "the fresh state";
}

// Bounded starts at half, 127.5 truncated to 127; cyclic's 2 and 28 fit 0.01 and 0.11 of 255.
// Turning does not touch button, which only a press moves to 255.
INSTANTIATE_TEST_SUITE_P(EachValue, LedFollows,
                         ::testing::Values(Following{"bounded", 127, 128, 141},
                                           Following{"cyclic", 0, 2, 28},
                                           Following{"button", 0, 0, 0}),
                         [](::testing::TestParamInfo<Following> const& info) {
                             // GoogleTest accepts only letters, digits and underscores in such a
                             // name, and each must be unique, so a new value with a hyphen would
                             // need converting.
                             return std::string(info.param.value);
                         });

} // namespace
