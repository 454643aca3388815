// The Linux run loop's slices, posted calls and interruption.
#include "hid/RunLoop.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Runs one slice and returns how long it took.
double timedSlice(double timeout) {
    Clock::time_point const start = Clock::now();
    hid::RunLoop::runOnce(timeout);
    return secondsSince(start);
}

void interruptingHandler(int) {
    hid::RunLoop::interrupt();
}

/// Installs a handler for SIGUSR1 that interrupts the loop, as the tool's
/// SIGINT handler does; restores the old one afterwards.
class InterruptOnSignal {
public:
    InterruptOnSignal() {
        struct sigaction action = {};
        action.sa_handler = interruptingHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &_saved);
    }
    ~InterruptOnSignal() { sigaction(SIGUSR1, &_saved, nullptr); }

private:
    struct sigaction _saved;
};

TEST(LinuxRunLoop, IdleSliceReturnsAfterItsTimeout) {
    double const took = timedSlice(0.1);
    EXPECT_GE(took, 0.1);
    EXPECT_LT(took, 2.0);
    EXPECT_LT(timedSlice(0), 1.0) << "a zero timeout only looks";
}

TEST(LinuxRunLoop, SignalHandlerInterruptEndsTheSliceUnderWay) {
    InterruptOnSignal handler;
    pthread_t const loopThread = pthread_self();
    std::thread signaller([loopThread] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(loopThread, SIGUSR1);
    });
    double const took = timedSlice(10.0);
    signaller.join();
    EXPECT_LT(took, 5.0);
    EXPECT_GE(timedSlice(0.1), 0.1) << "the interruption is used up";
}

TEST(LinuxRunLoop, InterruptFromAnotherThreadEndsTheSliceUnderWay) {
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hid::RunLoop::interrupt();
    });
    double const took = timedSlice(10.0);
    other.join();
    EXPECT_LT(took, 5.0);
}

TEST(LinuxRunLoop, InterruptBetweenSlicesEndsTheNextOneOnly) {
    hid::RunLoop::interrupt();
    EXPECT_LT(timedSlice(10.0), 5.0);
    EXPECT_GE(timedSlice(0.1), 0.1);
}

TEST(LinuxRunLoop, PostedCallRunsOnTheLoopThreadAndWakesTheSlice) {
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        hid::RunLoop::post([&] {
            ranOn = std::this_thread::get_id();
            ran = true;
        });
    });
    double const took = timedSlice(10.0);
    poster.join();
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
}

TEST(LinuxRunLoop, OnePostedCallPerSliceInOrder) {
    std::vector<int> order;
    hid::RunLoop::post([&] { order.push_back(1); });
    hid::RunLoop::post([&] { order.push_back(2); });
    hid::RunLoop::runOnce(1.0);
    EXPECT_EQ(std::vector<int>{1}, order);
    hid::RunLoop::runOnce(1.0);
    EXPECT_EQ((std::vector<int>{1, 2}), order);
    EXPECT_GE(timedSlice(0.1), 0.1) << "nothing left";
}

TEST(LinuxRunLoop, CallPostedByAPostedCallRunsInALaterSlice) {
    int runs = 0;
    hid::RunLoop::post([&] {
        ++runs;
        hid::RunLoop::post([&] { ++runs; });
    });
    hid::RunLoop::runOnce(1.0);
    EXPECT_EQ(1, runs);
    hid::RunLoop::runOnce(1.0);
    EXPECT_EQ(2, runs);
}

} // namespace
