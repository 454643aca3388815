// Which command an address received by the listener is, and for which knob.
#include "osc/CommandAddress.h"

#include <gtest/gtest.h>

#include <string>

using namespace dialwire;

namespace {

using dialwire::CommandAddress;
using dialwire::parseCommandAddress;
using Command = CommandAddress::Command;

// A row pairs an address with what parsing it must give. Command::None alone is ambiguous, so
// refused splits it: an address about something else gives None without a refusal, while a
// malformed one under the prefix gives None with one.
struct Case {
    char const* address;
    Command command;
    // 0 stands for an address without a number, and the failed rows expect it too. The knob
    // therefore means something only once command is known not to be None.
    int knob;
    bool refused; // with numbered knobs
};

// Numbered knobs: every address about the knobs is a command or refused.
TEST(CommandAddress, NumberedKnobs) {
    // The number must be a plain positive decimal that fits an int: 2147483647 is taken, and
    // 2147483648 is refused rather than wrapped to a negative. Signs and leading zeros are
    // refused, so 7 is accepted as "7" but not "07". OSC pattern characters are refused too, not
    // matched against the knobs. "/powermatex/led" merely shares letters with the prefix, so it
    // counts as foreign and is not refused.
    Case const table[] = {
        {"/powermate/led", Command::Led, 0, false},
        {"/powermate/rotation/reset", Command::RotationReset, 0, false},
        {"/powermate/1/led", Command::Led, 1, false},
        {"/powermate/2/rotation/reset", Command::RotationReset, 2, false},
        {"/powermate/40/led", Command::Led, 40, false},
        {"/powermate/2147483647/led", Command::Led, 2147483647, false},
        {"/powermate/0/led", Command::None, 0, true},
        {"/powermate/00/led", Command::None, 0, true},
        {"/powermate/07/led", Command::None, 0, true},
        {"/powermate/-1/led", Command::None, 0, true},
        {"/powermate/+1/led", Command::None, 0, true},
        {"/powermate/2147483648/led", Command::None, 0, true},
        {"/powermate/99999999999999999999999999/led", Command::None, 0, true},
        {"/powermate/x/led", Command::None, 0, true},
        {"/powermate/2x/led", Command::None, 0, true},
        {"/powermate/2/led/", Command::None, 0, true},
        {"/powermate/led/", Command::None, 0, true},
        {"/powermate/2/", Command::None, 0, true},
        {"/powermate/2", Command::None, 0, true},
        {"/powermate//led", Command::None, 0, true},
        {"/powermate/", Command::None, 0, true},
        {"/powermate", Command::None, 0, true},
        {"/powermate/2/button", Command::None, 0, true},
        {"/powermate/2/rotation/reset/", Command::None, 0, true},
        {"/powermate/*/led", Command::None, 0, true},
        {"/powermate/?/led", Command::None, 0, true},
        {"/powermate/[12]/led", Command::None, 0, true},
        {"/powermate/{1,2}/led", Command::None, 0, true},
        {"/powermate/[!1]/led", Command::None, 0, true},
        {"/powermate/le?", Command::None, 0, true},
        {"/powermate/2/l*", Command::None, 0, true},
        {"/powermatex/led", Command::None, 0, false},
        {"/POWERMATE/LED", Command::None, 0, false},
        {"/other/1/led", Command::None, 0, false},
        {"", Command::None, 0, false},
    };
    for (Case const& c : table) {
        CommandAddress const parsed = parseCommandAddress(c.address, true);
        EXPECT_EQ(c.command, parsed.command) << c.address;
        EXPECT_EQ(c.knob, parsed.knob) << c.address;
        // refusal is a pointer that is null when there is nothing to complain about. Its wording
        // is left open here.
        EXPECT_EQ(c.refused, parsed.refusal != nullptr) << c.address;
    }
}

// The one knob: only the two plain addresses, and nothing is refused.
TEST(CommandAddress, OneKnob) {
    EXPECT_EQ(Command::Led, parseCommandAddress("/powermate/led", false).command);
    EXPECT_EQ(Command::RotationReset,
              parseCommandAddress("/powermate/rotation/reset", false).command);
    // The flag decides how these are judged. With numbered knobs the first one is a command for
    // knob 1 and the other four are refused; here all five are simply not commands.
    for (char const* other : {"/powermate/1/led", "/powermate/0/led", "/powermate/*/led",
                              "/powermate/led/", "/powermate"}) {
        CommandAddress const parsed = parseCommandAddress(other, false);
        EXPECT_EQ(Command::None, parsed.command) << other;
        EXPECT_EQ(nullptr, parsed.refusal) << other;
    }
}

} // namespace

namespace {

// Another prefix takes the place of /powermate, whole parts only.
TEST(CommandAddress, AnotherPrefix) {
    struct PrefixCase {
        char const* address;
        bool numbered;
        Command command;
        int knob;
        bool refused;
    };
    // The given prefix replaces the default one, so "/powermate/led" becomes foreign in both
    // modes. "/dialx" is longer and "/dia" shorter than "/dial", which catches a comparison of
    // leading characters in either direction.
    PrefixCase const table[] = {
        {"/dial/led", false, Command::Led, 0, false},
        {"/dial/rotation/reset", false, Command::RotationReset, 0, false},
        {"/dial/2/led", true, Command::Led, 2, false},
        {"/dial/led", true, Command::Led, 0, false},
        {"/dial/0/led", true, Command::None, 0, true},
        {"/dial/nothing", true, Command::None, 0, true},
        {"/dialx/led", true, Command::None, 0, false},
        {"/powermate/led", false, Command::None, 0, false},
        {"/powermate/led", true, Command::None, 0, false},
        {"/dia/led", false, Command::None, 0, false},
    };
    for (PrefixCase const& c : table) {
        CommandAddress const got = parseCommandAddress(c.address, c.numbered, "/dial");
        EXPECT_EQ(c.command, got.command) << c.address;
        EXPECT_EQ(c.knob, got.knob) << c.address;
        EXPECT_EQ(c.refused, got.refusal != nullptr) << c.address;
    }
    // A prefix may itself have several parts, so the parser can't assume that the command starts
    // after the second slash.
    EXPECT_EQ(Command::Led, parseCommandAddress("/a/b/led", false, "/a/b").command);
}

} // namespace
