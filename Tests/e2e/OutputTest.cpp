// What the real dialwire binary sends, under the fake knob: a destination
// that cannot keep up holds up neither the knob nor the other destinations.
#include "DialwireFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Datagram;
using e2e::OscReceiver;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;

class Output : public e2e::DialwireFixture {
protected:
    /// Runs `command` through the shell (in this test's network namespace);
    /// whether it succeeded.
    static bool shell(std::string const& command) { return std::system(command.c_str()) == 0; }
};

// The traffic to 127.0.0.3 goes through a 64 kbit/s class on loopback,
// everything else passes unshaped: the datagrams to the slow destination pile
// up against its socket's send buffer long before the 1000 turns are done.
// Should the send block, the knob's frames pile up unread and steps are lost.
TEST_F(Output, ASlowDestinationHoldsUpNeitherTheKnobNorTheOtherDestination) {
    if (geteuid() != 0)
        GTEST_SKIP() << "shaping loopback needs root and a network namespace of its own";
    ASSERT_TRUE(shell("tc qdisc add dev lo root handle 1: htb && "
                      "tc class add dev lo parent 1: classid 1:1 htb rate 64kbit && "
                      "tc qdisc add dev lo parent 1:1 handle 10: pfifo limit 100000 && "
                      "tc filter add dev lo parent 1: protocol ip prio 1 u32 "
                      "match ip dst 127.0.0.3/32 flowid 1:1 2>/dev/null"));
    FakeKnob& knob = testbed->plug("PM-SLOW", 60);
    OscReceiver local(8000);
    OscReceiver slow(9000, true);
    start({"-s", "127.0.0.1:8000", "-s", "127.0.0.3:9000"},
          "Ready to output to 127.0.0.1:8000 and 127.0.0.3:9000, listen on 127.0.0.1:7999.");
    waitUntilOpened(knob);

    constexpr std::size_t kTurns = 1000;
    for (std::size_t i = 0; i < kTurns; ++i) {
        knob.turn(1);
        std::this_thread::sleep_for(milliseconds(2));
    }
    std::vector<Datagram> const got = local.waitFor(kTurns, std::chrono::seconds(30));
    ASSERT_EQ(kTurns, got.size()) << dialwire->err();
    EXPECT_EQ("/powermate/rotation f 10.000000", got.back().messages.at(0));
    EXPECT_LT(slow.received().size(), kTurns) << "the way to 127.0.0.3 was not slow";

    expectOrderlyExitOnSigint();
    std::regex const dropped("WARNING: Sending to 127\\.0\\.0\\.3:9000 did not keep up: "
                             "[0-9]+ datagrams? to it (was|were) dropped\\.\n");
    EXPECT_TRUE(std::regex_search(dialwire->err(), dropped)) << dialwire->err();
    EXPECT_EQ(0, countOf(dialwire->err(), "Sending to 127.0.0.1:8000")) << dialwire->err();
}

} // namespace
