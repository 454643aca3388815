// The main loop of the real dialwire under the fake knob: it sleeps until
// something is due, so whatever is due must end the wait. A timer armed by a
// press, a signal, and a wait that fails for good (more descriptors than
// RLIMIT_NOFILE allows) each meet the loop sleeping without a deadline.
#include "DialwireFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using hidtest::ChildProcess;
using hidtest::countOf;
using hidtest::FakeKnob;
using std::chrono::milliseconds;

/// Long enough for the loop to be asleep in a wait without a deadline.
constexpr milliseconds kSettle{300};

class MainLoop : public e2e::DialwireFixture {};

/// Whether process `pid` runs dialwire and ignores SIGPIPE: its main() does
/// that right after installing its shutdown handlers, before any socket, the
/// device manager or a name look-up. (Before the exec, the child of the
/// test may still ignore SIGPIPE as the test does.)
bool ignoresBrokenPipes(pid_t pid) {
    char exe[4096];
    std::string const proc = "/proc/" + std::to_string(pid);
    ssize_t const length = ::readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    if (length <= 0 || std::string(exe, static_cast<std::size_t>(length)) !=
                           std::filesystem::canonical(e2e::kDialwireBinary).string())
        return false;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 7, "SigIgn:") == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGPIPE - 1)) & 1;
    return false;
}

// A shutdown signal the moment main() has begun, while start-up is still
// under way: the tool ends in order, with status 0 and "Exit.", every time.
TEST_F(MainLoop, AShutdownSignalInTheFirstMillisecondsEndsTheToolInOrder) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", run " + std::to_string(run));
            ChildProcess program({e2e::kDialwireBinary});
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!ignoresBrokenPipes(program.pid()) &&
                   std::chrono::steady_clock::now() < deadline) {
            }
            ASSERT_TRUE(ignoresBrokenPipes(program.pid())) << "main() never began";
            EXPECT_EQ(0, program.stop(signal)) << program.err();
            EXPECT_EQ(0, program.terminatingSignal()) << program.err();
            expectEndedWithExit(program);
        }
    }
}

// The press arrives while the loop sleeps without a deadline; the timers it
// arms must shorten the next wait: the long press comes with nothing else to
// wake the tool, and the double-press window closes on its own, so a second
// press long after the first is no double press.
TEST_F(MainLoop, TimersArmedByAPressEndTheWaitOnTheirOwn) {
    FakeKnob& knob = plugAndBind("PM-TIMERS", 60);
    std::size_t const before = receiver->received().size();

    std::this_thread::sleep_for(kSettle);
    knob.press();
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"/powermate/button T #T"},
                                                     {"/powermate/button/long "}}),
              messagesAfter(before, 2))
        << dialwire->err();
    knob.release();
    std::this_thread::sleep_for(kSettle);
    knob.press(); // the first window closed long ago
    knob.release();
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"/powermate/button T #T"},
                                                     {"/powermate/button/long "},
                                                     {"/powermate/button F #F"},
                                                     {"/powermate/button T #T"},
                                                     {"/powermate/button F #F"}}),
              messagesAfter(before, 5));
    // Past the long press the second press would have armed (as seen from
    // the press's own bundle), two turns are the barrier: a long press due
    // meanwhile would leave before the second turn's bundle at the latest.
    std::this_thread::sleep_until(receiver->received().at(before + 3).receivedAt +
                                  milliseconds(800));
    ASSERT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err();
    ASSERT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err();
    std::vector<std::vector<std::string>> const after = messagesAfter(before + 5);
    std::string arrived;
    for (std::vector<std::string> const& messages : after)
        arrived += " | " + messages.at(0);
    ASSERT_EQ(2u, after.size()) << "the released press sends no long press:" << arrived;
    EXPECT_EQ("/powermate/rotation f 0.020000", after[0].at(0));
    EXPECT_EQ("/powermate/rotation f 0.030000", after[1].at(0));
    expectOrderlyExitOnSigint();
}

// SIGINT ends the wait under way, whether it has a deadline (a press held:
// the long press is due) or none (idle).
TEST_F(MainLoop, SigintDuringTheWaitEndsTheToolInOrder) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "a press held" : "idle");
        FakeKnob& knob = plugAndBind(held ? "PM-HELD" : "PM-IDLE", held ? 62 : 61);
        std::this_thread::sleep_for(kSettle);
        if (held)
            knob.press();
        expectOrderlyExitOnSigint();
        dialwire.reset();
        receiver.reset();
        knob.unplug();
    }
}

// With RLIMIT_NOFILE below the number of descriptors the loop waits on, every
// poll() fails with EINVAL. That is no signal: one error record, no spinning,
// and the knob works again once the limit is raised.
TEST_F(MainLoop, WaitThatKeepsFailingIsLoggedOnceAndDoesNotSpin) {
    FakeKnob& knob = plugAndBind("PM-LIMIT", 63);
    std::this_thread::sleep_for(kSettle);
    rlimit saved = {};
    ASSERT_EQ(0, prlimit(dialwire->pid(), RLIMIT_NOFILE, nullptr, &saved));
    rlimit lowered = saved;
    lowered.rlim_cur = 2; // the wake-up eventfd, the udev monitor and the node are 3
    ASSERT_EQ(0, prlimit(dialwire->pid(), RLIMIT_NOFILE, &lowered, nullptr));
    knob.turn(1); // the loop is woken and meets the failing wait
    std::string const record = "ERROR: The run loop cannot wait for its sources: Invalid argument";
    ASSERT_TRUE(dialwire->waitForErr(record)) << dialwire->err();

    EXPECT_LT(cpuOver(1.0), 0.1) << "CPU seconds over 1 s of failing waits";
    EXPECT_EQ(1, countOf(dialwire->err(), record)) << dialwire->err();

    ASSERT_EQ(0, prlimit(dialwire->pid(), RLIMIT_NOFILE, &saved, nullptr));
    EXPECT_TRUE(turnAndWaitForBundle(knob)) << dialwire->err();
    expectOrderlyExitOnSigint();
}

} // namespace
