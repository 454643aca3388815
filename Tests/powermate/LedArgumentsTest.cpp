// The arguments of the LED commands, the settings they give and what those
// do to the LED's state; and the log of the messages that cannot be used.
#include "support/OscBytes.h"

#include "osc/LedArguments.h"
#include "osc/UnusableCommandLog.h"

#include <gtest/gtest.h>

#include <osc/OscReceivedElements.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace dialwire;

namespace {

using namespace pmtest;
using powermate::LedSetting;
using Command = dialwire::CommandAddress::Command;
using What = LedSetting::What;

// Builds OSC messages as raw bytes, parses them with the OSC library and lets readLedArguments
// turn them into a LedSetting. A null result means the setting was filled in; otherwise the result
// is the reason for refusal. Integers for brightness, pulse speed and pulse table pass through
// unclamped, and applyTo brings them into range when the setting reaches an LedState. The log test
// stands apart and follows the level chosen for each pair of address and reason.
float const kNaN = std::numeric_limits<float>::quiet_NaN();
float const kInfinity = std::numeric_limits<float>::infinity();

/// Reads the arguments of `datagram` (one message) as `command` does.
char const* read(Command command, std::string const& datagram, LedSetting& setting) {
    // The bytes are copied into 32-bit words to give the parser 4-byte alignment, which a string's
    // buffer does not promise. The datagram's size must be a multiple of 4, as OSC messages are,
    // or the copy would run past the vector.
    std::vector<std::uint32_t> aligned(datagram.size() / 4);
    std::memcpy(aligned.data(), datagram.data(), datagram.size());
    // The packet and the message point into `aligned` without copying it, so reading has to finish
    // before this function returns.
    osc::ReceivedPacket const packet(reinterpret_cast<char const*>(aligned.data()),
                                     static_cast<osc::osc_bundle_element_size_t>(datagram.size()));
    return dialwire::readLedArguments(command, osc::ReceivedMessage(packet), setting);
}

struct Case {
    Command command;
    std::string arguments; // the type tags and the arguments of a message
    What what;
    long value;
};

// One address serves for all commands, since read() is told the command separately.
std::string args(std::string const& tags, std::string const& bytes = "") {
    return message("/a", tags, bytes);
}

TEST(LedArguments, EachCommandTakesItsTypesAndConvertsThem) {
    // Floats are scaled and truncated: 0.5 gives 127 of 255 for brightness and 255 of 510 for
    // pulse speed. Integers are taken as they are, so 600 stays 600 here. NaN gives 0 throughout,
    // and infinities end at a finite limit. For the asleep and awake switches anything else that
    // is not zero counts as on, so 0.1 gives 1 and is not truncated to 0.
    Case const cases[] = {
        {Command::Led, args("f", float32(0.5f)), What::Brightness, 127},
        {Command::Led, args("f", float32(kNaN)), What::Brightness, 0},
        {Command::Led, args("f", float32(kInfinity)), What::Brightness, 255},
        {Command::Led, args("f", float32(-kInfinity)), What::Brightness, 0},
        {Command::Led, args("i", int32(77)), What::Brightness, 77},
        {Command::Led, args("i", int32(-2147483647 - 1)), What::Brightness, -2147483647L - 1},
        {Command::LedPulse, args("f", float32(0.5f)), What::PulseSpeed, 255},
        {Command::LedPulse, args("f", float32(1.0f)), What::PulseSpeed, 510},
        {Command::LedPulse, args("f", float32(2.0f)), What::PulseSpeed, 510},
        {Command::LedPulse, args("f", float32(-1.0f)), What::PulseSpeed, 0},
        {Command::LedPulse, args("f", float32(kNaN)), What::PulseSpeed, 0},
        {Command::LedPulse, args("f", float32(kInfinity)), What::PulseSpeed, 510},
        {Command::LedPulse, args("i", int32(600)), What::PulseSpeed, 600},
        {Command::LedPulseTable, args("i", int32(2)), What::PulseTable, 2},
        {Command::LedPulseTable, args("f", float32(1.9f)), What::PulseTable, 1},
        {Command::LedPulseTable, args("f", float32(kNaN)), What::PulseTable, 0},
        {Command::LedPulseTable, args("f", float32(-kInfinity)), What::PulseTable, -1073741824},
        {Command::LedPulseAsleep, args("T"), What::PulseAsleep, 1},
        {Command::LedPulseAsleep, args("F"), What::PulseAsleep, 0},
        {Command::LedPulseAsleep, args("i", int32(-4)), What::PulseAsleep, 1},
        {Command::LedPulseAwake, args("i", int32(0)), What::PulseAwake, 0},
        {Command::LedPulseAwake, args("f", float32(0.1f)), What::PulseAwake, 1},
        {Command::LedPulseAwake, args("f", float32(kNaN)), What::PulseAwake, 0},
    };
    for (Case const& c : cases) {
        LedSetting setting;
        EXPECT_EQ(nullptr, read(c.command, c.arguments, setting)) << int(c.command);
        EXPECT_EQ(c.what, setting.what) << int(c.command);
        EXPECT_EQ(c.value, setting.value) << int(c.command);
    }
}

TEST(LedArguments, WrongTypesAndCountsAreRefusedWithTheirReason) {
    // T and F are absent because the asleep and awake commands accept them. The d and h arguments
    // are eight bytes long, hence the two int32 pieces.
    std::string const wrongForAll[] = {
        args("s", oscString("1")),
        args("S", oscString("x")),
        args("d", int32(0) + int32(0)),
        args("h", int32(0) + int32(1)),
        args("c", int32(65)),
        args("N"),
        args("I"),
    };
    Command const all[] = {Command::Led, Command::LedPulse, Command::LedPulseTable,
                           Command::LedPulseAsleep, Command::LedPulseAwake};
    for (Command command : all) {
        for (std::string const& arguments : wrongForAll) {
            // The preset value shows that a refusal does not write to the setting.
            LedSetting setting{What::PulseTable, 42};
            EXPECT_STREQ("wrong argument type", read(command, arguments, setting));
            EXPECT_EQ(42, setting.value) << "left alone";
        }
        LedSetting setting;
        EXPECT_STREQ("missing argument", read(command, args(""), setting));
        // A message with no type tag string at all is refused with the same reason as one whose
        // tags are empty.
        EXPECT_STREQ("missing argument", read(command, oscString("/a"), setting));
        EXPECT_STREQ("too many arguments",
                     read(command, args("ff", float32(1.0f) + float32(1.0f)), setting));
    }
    // True and false are refused by the three commands that take a quantity.
    for (Command command : {Command::Led, Command::LedPulse, Command::LedPulseTable}) {
        LedSetting setting;
        EXPECT_STREQ("wrong argument type", read(command, args("T"), setting));
    }
}

// The state is taken by value, so `fresh` stays unchanged and each expectation starts from the
// same defaults.
hid::LedState applied(hid::LedState state, What what, long value) {
    LedSetting{what, value}.applyTo(state);
    return state;
}

TEST(LedSetting, ClampsAndAPulseSpeedTurnsPulsingWhileAwakeOnOrOff) {
    hid::LedState const fresh;
    EXPECT_EQ(255, applied(fresh, What::Brightness, 300).brightness);
    EXPECT_EQ(0, applied(fresh, What::Brightness, -300).brightness);
    EXPECT_EQ(2, applied(fresh, What::PulseTable, 9).pulseTable);
    EXPECT_EQ(0, applied(fresh, What::PulseTable, -9).pulseTable);
    hid::LedState const pulsing = applied(fresh, What::PulseSpeed, 900);
    EXPECT_EQ(510, pulsing.pulseSpeed);
    EXPECT_TRUE(pulsing.pulseAwake);
    // A speed of -1 clears only the awake flag. The stored 510 is not replaced by 0, so pulsing
    // can be switched on again at the former speed.
    hid::LedState const stopped = applied(pulsing, What::PulseSpeed, -1);
    EXPECT_FALSE(stopped.pulseAwake);
    EXPECT_EQ(510, stopped.pulseSpeed) << "kept for pulse/awake";
    EXPECT_TRUE(applied(fresh, What::PulseAsleep, 5).pulseAsleep);
    EXPECT_FALSE(applied(fresh, What::PulseAsleep, 0).pulseAsleep);
}

// The first 16 pairs of address and reason at WARNING, then one notice of
// the limit; every repeat, and everything past the limit, at DEBUG.
TEST(UnusableCommandLog, WarnsOncePerAddressAndReasonAndAtMostSixteenTimes) {
    UnusableCommandLog log;
    // It starts as true to show that levelFor writes the flag even when there is no notice to
    // give.
    bool limit = true;
    EXPECT_EQ(base::logWARNING, log.levelFor("/a", "x", limit));
    EXPECT_FALSE(limit);
    EXPECT_EQ(base::logDEBUG, log.levelFor("/a", "x", limit));
    EXPECT_EQ(base::logWARNING, log.levelFor("/a", "y", limit)) << "another reason";
    EXPECT_EQ(base::logWARNING, log.levelFor("/b", "x", limit)) << "another address";
    // Three pairs have warned so far; n from 3 to 15 adds thirteen more, which makes exactly
    // sixteen.
    for (int n = 3; n < 16; ++n)
        EXPECT_EQ(base::logWARNING, log.levelFor(("/n" + std::to_string(n)).c_str(), "x", limit));
    EXPECT_FALSE(limit);
    EXPECT_EQ(base::logDEBUG, log.levelFor("/seventeenth", "x", limit));
    EXPECT_TRUE(limit) << "the first one past the limit";
    EXPECT_EQ(base::logDEBUG, log.levelFor("/eighteenth", "x", limit));
    EXPECT_FALSE(limit) << "told once";
    // A pair that warned before the limit is still treated as a repeat after it.
    EXPECT_EQ(base::logDEBUG, log.levelFor("/a", "y", limit));
}

} // namespace
