// hid::RunLoop on the (stand-in) CoreFoundation run loop: slices, interrupts
// from a signal handler, and calls posted from other threads.
#include "StandInFixture.h"

#include "hid/RunLoop.h"

#include "support/LogCapture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <pthread.h>

namespace {

using macostest::StandInTest;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The time one slice of `timeout` seconds takes.
double sliceSeconds(double timeout) {
    Clock::time_point const start = Clock::now();
    hid::RunLoop::runOnce(timeout);
    return secondsSince(start);
}

class RunLoopOSXTest : public StandInTest {};

TEST_F(RunLoopOSXTest, AnIdleSliceLastsItsTimeout) {
    // Nothing but the run loop's own sources is in the default mode: it must
    // not count as empty and return at once.
    double const seconds = sliceSeconds(0.1);
    EXPECT_GE(seconds, 0.09);
    EXPECT_LT(seconds, 5.0);
}

TEST_F(RunLoopOSXTest, AnInterruptEndsTheNextSliceAtOnceAndOnlyThatOne) {
    hid::RunLoop::interrupt();
    hid::RunLoop::interrupt();
    EXPECT_LT(sliceSeconds(30), 10.0);
    EXPECT_GE(sliceSeconds(0.1), 0.09) << "both interrupts were taken by one slice";
}

std::atomic<int> gSignals{0};

void onSigint(int) {
    ++gSignals;
    hid::RunLoop::interrupt();
}

TEST_F(RunLoopOSXTest, SigintEndsTheSliceUnderWay) {
    struct sigaction action = {};
    action.sa_handler = onSigint;
    sigemptyset(&action.sa_mask);
    struct sigaction saved = {};
    ASSERT_EQ(0, sigaction(SIGINT, &action, &saved));
    pthread_t const mainThread = pthread_self();
    std::thread sender([mainThread] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pthread_kill(mainThread, SIGINT);
    });
    double const seconds = sliceSeconds(30);
    sender.join();
    sigaction(SIGINT, &saved, nullptr);
    EXPECT_EQ(1, gSignals.load());
    EXPECT_LT(seconds, 10.0);
}

TEST_F(RunLoopOSXTest, PostedCallsRunInOrderOnTheLoopThreadInALaterSlice) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
        for (int i = 1; i <= 3; ++i)
            hid::RunLoop::post([&order, &threads, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
    });
    poster.join();
    EXPECT_TRUE(order.empty()) << "nothing runs before a slice";
    EXPECT_LT(sliceSeconds(30), 10.0) << "the post wakes the slice";
    EXPECT_THAT(order, ElementsAre(1, 2, 3));
    for (std::thread::id const& id : threads)
        EXPECT_EQ(std::this_thread::get_id(), id);
}

TEST_F(RunLoopOSXTest, ACallPostedByAPostedCallRunsInTheNextSlice) {
    std::vector<std::string> ran;
    hid::RunLoop::post([&ran] {
        ran.push_back("first");
        hid::RunLoop::post([&ran] { ran.push_back("second"); });
    });
    hid::RunLoop::runOnce(5);
    EXPECT_THAT(ran, ElementsAre("first"));
    hid::RunLoop::runOnce(5);
    EXPECT_THAT(ran, ElementsAre("first", "second"));
}

TEST_F(RunLoopOSXTest, ACallThatThrowsIsLoggedAndTheOthersStillRun) {
    hidtest::LogCapture log;
    bool ran = false;
    hid::RunLoop::post([] { throw std::runtime_error("broken"); });
    hid::RunLoop::post([&ran] { ran = true; });
    hid::RunLoop::runOnce(5);
    EXPECT_TRUE(ran);
    EXPECT_THAT(log.text(),
                ::testing::HasSubstr("ERROR: A call posted to the run loop failed: broken"));
}

// The main loop passes kNoTimeout while no timer waits: the slice sleeps
// until something is handled, here a call posted from another thread.
TEST_F(RunLoopOSXTest, AnEndlessSliceLastsUntilAPostedCallComes) {
    bool ran = false;
    std::thread poster([&ran] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hid::RunLoop::post([&ran] { ran = true; });
    });
    // The call runs inside a slice: had the slice returned before it was
    // posted, it would not have run yet.
    hid::RunLoop::runOnce(hid::RunLoop::kNoTimeout);
    poster.join();
    EXPECT_TRUE(ran) << "the slice returned before the call came";
}

} // namespace
