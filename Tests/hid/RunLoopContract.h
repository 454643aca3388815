#pragma once

// What every backend's hid::RunLoop does (RunLoop.h): slices that last their
// timeout, interruption from a signal handler or another thread, posted calls
// one per slice in order on the loop's thread, and a posted call that throws.
//
// A backend's test program instantiates the suite over its fixture, a
// ::testing::Test that readies the backend's loop:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Linux, RunLoopContract, ::testing::Types<LinuxLoopTest>);

#include "hid/RunLoop.h"

#include "support/LogCapture.h"
#include "support/Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace runloopcontract {

using Clock = std::chrono::steady_clock;

/// How long one slice of `timeout` seconds takes.
inline double sliceSeconds(double timeout) {
    Clock::time_point const start = Clock::now();
    hid::RunLoop::runOnce(timeout);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline std::atomic<int> gSignals{0};

inline void interruptingHandler(int) {
    ++gSignals;
    hid::RunLoop::interrupt();
}

/// Installs a SIGINT handler that interrupts the loop, as the tool's does;
/// puts the old one back afterwards.
class InterruptOnSigint {
public:
    InterruptOnSigint() {
        gSignals = 0;
        struct sigaction action = {};
        action.sa_handler = interruptingHandler;
        sigemptyset(&action.sa_mask);
        EXPECT_EQ(0, sigaction(SIGINT, &action, &_saved));
    }
    ~InterruptOnSigint() { sigaction(SIGINT, &_saved, nullptr); }
    InterruptOnSigint(InterruptOnSigint const&) = delete;
    InterruptOnSigint& operator=(InterruptOnSigint const&) = delete;

private:
    struct sigaction _saved = {};
};

template <typename BackendTest> class RunLoopContract : public BackendTest {};

TYPED_TEST_SUITE_P(RunLoopContract);

TYPED_TEST_P(RunLoopContract, AnIdleSliceLastsItsTimeout) {
    // Nothing but the loop's own sources is watched: that must not count as
    // nothing to wait for.
    double const seconds = sliceSeconds(0.1);
    EXPECT_GE(seconds, 0.1);
    EXPECT_LT(seconds, 2.0);
    EXPECT_LT(sliceSeconds(0), 1.0) << "a zero timeout only looks";
}

TYPED_TEST_P(RunLoopContract, ASignalHandlersInterruptEndsTheSliceUnderWay) {
    InterruptOnSigint handler;
    pthread_t const loopThread = pthread_self();
    std::thread sender([loopThread] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(loopThread, SIGINT);
    });
    double const seconds = sliceSeconds(10);
    sender.join();
    EXPECT_EQ(1, gSignals.load());
    EXPECT_LT(seconds, 5.0);
    EXPECT_GE(sliceSeconds(0.1), 0.1) << "the interruption is used up";
}

TYPED_TEST_P(RunLoopContract, AnInterruptFromAnotherThreadEndsTheSliceUnderWay) {
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hid::RunLoop::interrupt();
    });
    double const seconds = sliceSeconds(10);
    other.join();
    EXPECT_LT(seconds, 5.0);
}

TYPED_TEST_P(RunLoopContract, InterruptsBetweenSlicesEndTheNextOneOnly) {
    for (int interrupts : {1, 2}) {
        for (int i = 0; i < interrupts; ++i)
            hid::RunLoop::interrupt();
        EXPECT_LT(sliceSeconds(10), 5.0) << interrupts;
        EXPECT_GE(sliceSeconds(0.1), 0.1) << interrupts << " interrupts were taken by one slice";
    }
}

TYPED_TEST_P(RunLoopContract, APostedCallWakesTheSliceAndRunsOnTheLoopThread) {
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hid::RunLoop::post([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    double const seconds = sliceSeconds(10);
    poster.join();
    EXPECT_LT(seconds, 5.0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TYPED_TEST_P(RunLoopContract, PostedCallsRunOnePerSliceInOrderOnTheLoopThread) {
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
    std::vector<int> expected;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_LT(sliceSeconds(10), 5.0) << "a queued call is ready at once";
        expected.push_back(i);
        EXPECT_EQ(expected, order) << "after slice " << i;
    }
    for (std::thread::id const& id : threads)
        EXPECT_EQ(std::this_thread::get_id(), id);
    EXPECT_GE(sliceSeconds(0.1), 0.1) << "nothing left";
}

TYPED_TEST_P(RunLoopContract, ACallPostedByAPostedCallRunsInALaterSlice) {
    std::vector<std::string> ran;
    hid::RunLoop::post([&ran] {
        ran.push_back("first");
        hid::RunLoop::post([&ran] { ran.push_back("second"); });
    });
    hid::RunLoop::runOnce(5);
    EXPECT_THAT(ran, ::testing::ElementsAre("first"));
    hid::RunLoop::runOnce(5);
    EXPECT_THAT(ran, ::testing::ElementsAre("first", "second"));
}

// What a call throws stays in the slice that ran it: one record, and the
// next slice runs the next call.
TYPED_TEST_P(RunLoopContract, ACallThatThrowsIsLoggedAndTheLoopGoesOn) {
    struct Case {
        std::function<void()> call;
        char const* record;
    };
    Case const cases[] = {
        {[] { throw std::runtime_error("broken"); },
         "ERROR: A call posted to the run loop failed: broken"},
        {[] { throw 42; }, "ERROR: A call posted to the run loop failed: unknown exception"},
    };
    for (Case const& c : cases) {
        hidtest::LogCapture log;
        bool ran = false;
        hid::RunLoop::post(c.call);
        hid::RunLoop::post([&ran] { ran = true; });
        EXPECT_NO_THROW(hid::RunLoop::runOnce(5)) << c.record;
        EXPECT_FALSE(ran) << "the throwing call was the slice's one handled source";
        EXPECT_NO_THROW(hid::RunLoop::runOnce(5)) << c.record;
        EXPECT_TRUE(ran) << "the call after it runs in the next slice";
        std::string const text = log.text();
        EXPECT_EQ(1, hidtest::countOf(text, c.record)) << text;
        EXPECT_EQ(1, hidtest::countOf(text, "A call posted to the run loop failed")) << text;
    }
}

// The main loop passes kNoTimeout while no timer waits: the slice sleeps
// until something is handled, here a call posted from another thread.
TYPED_TEST_P(RunLoopContract, AnEndlessSliceLastsUntilAPostedCallComes) {
    std::atomic<bool> ran{false};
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

// After the last slice, runPosted() runs what is left, in order, with what
// those calls post.
TYPED_TEST_P(RunLoopContract, RunPostedRunsEveryCallLeftAndThoseTheyPost) {
    std::vector<int> order;
    std::thread poster([&order] {
        hid::RunLoop::post([&order] {
            order.push_back(1);
            hid::RunLoop::post([&order] { order.push_back(3); });
        });
        hid::RunLoop::post([&order] { order.push_back(2); });
    });
    poster.join();
    hid::RunLoop::runPosted();
    EXPECT_THAT(order, ::testing::ElementsAre(1, 2, 3));
    hid::RunLoop::runOnce(0.01);
    EXPECT_THAT(order, ::testing::ElementsAre(1, 2, 3)) << "nothing ran twice";
}

// The loop's thread is the one that runs the slices, whoever asks.
TYPED_TEST_P(RunLoopContract, TheLoopThreadIsTheThreadThatRunsTheSlices) {
    hid::RunLoop::runOnce(0.01);
    EXPECT_TRUE(hid::RunLoop::isLoopThread());
    bool onOther = true;
    std::thread other([&onOther] { onOther = hid::RunLoop::isLoopThread(); });
    other.join();
    EXPECT_FALSE(onOther);
}

REGISTER_TYPED_TEST_SUITE_P(
    RunLoopContract, AnIdleSliceLastsItsTimeout, ASignalHandlersInterruptEndsTheSliceUnderWay,
    AnInterruptFromAnotherThreadEndsTheSliceUnderWay, InterruptsBetweenSlicesEndTheNextOneOnly,
    APostedCallWakesTheSliceAndRunsOnTheLoopThread, PostedCallsRunOnePerSliceInOrderOnTheLoopThread,
    ACallPostedByAPostedCallRunsInALaterSlice, ACallThatThrowsIsLoggedAndTheLoopGoesOn,
    AnEndlessSliceLastsUntilAPostedCallComes, RunPostedRunsEveryCallLeftAndThoseTheyPost,
    TheLoopThreadIsTheThreadThatRunsTheSlices);

} // namespace runloopcontract
