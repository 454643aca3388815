// The Linux run loop's slices, posted calls and interruption.
#include "hid/RunLoop.h"
#include "hid/Linux/RunLoopSource.h"

#include "base/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t countOf(std::string const& text, std::string const& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1))
        ++count;
    return count;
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

TEST(LinuxRunLoop, EndlessSliceWaitsUntilAPostedCallComes) {
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hid::RunLoop::post([&] { ran = true; });
    });
    // The call runs inside a slice: had the slice returned before it was
    // posted, it would not have run yet.
    hid::RunLoop::runOnce(hid::RunLoop::kNoTimeout);
    poster.join();
    EXPECT_TRUE(ran) << "the slice returned before the call came";
}

/// A watched source whose descriptor (a pipe's read end) never gets ready.
class SilentSource : public hid::RunLoopSource {
public:
    SilentSource() {
        EXPECT_EQ(0, ::pipe(_pipe));
        watch(this);
    }
    ~SilentSource() {
        unwatch(this);
        ::close(_pipe[0]);
        ::close(_pipe[1]);
    }
    int descriptor() const override { return _pipe[0]; }
    void dispatch(short) override {}

private:
    int _pipe[2] = {-1, -1};
};

/// Lowers RLIMIT_NOFILE to 1 for the object's lifetime: poll() over more
/// than one descriptor then fails with EINVAL, every time.
class OneDescriptorLimit {
public:
    OneDescriptorLimit() {
        EXPECT_EQ(0, getrlimit(RLIMIT_NOFILE, &_saved));
        rlimit lowered = _saved;
        lowered.rlim_cur = 1;
        EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
    }
    ~OneDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &_saved); }

private:
    rlimit _saved;
};

double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A wait that fails for good (EINVAL, ENOMEM) is no signal: the slice says so
// once and waits a while instead of returning at once, so the caller's loop
// does not spin; posted calls still run, and it waits again once the failure
// is over.
TEST(LinuxRunLoop, PollThatKeepsFailingIsLoggedOnceAndDoesNotSpin) {
    hidtest::LogCapture log;
    SilentSource source;
    // A slice and a record before the limit: the undefined-behaviour
    // sanitizer's first check of a type (the source's, the log stream's)
    // needs a descriptor of its own.
    hid::RunLoop::runOnce(0);
    LOG(base::logERROR) << "Before the limit.";
    std::string text;
    {
        OneDescriptorLimit limit;
        double const cpuBefore = threadCpuSeconds();
        Clock::time_point const start = Clock::now();
        int slices = 0;
        while (secondsSince(start) < 0.5) {
            hid::RunLoop::runOnce(hid::RunLoop::kNoTimeout);
            ++slices;
        }
        double const cpu = threadCpuSeconds() - cpuBefore;
        EXPECT_LT(slices, 50) << "each slice returned at once: the loop spins";
        EXPECT_LT(cpu, 0.25) << "CPU seconds over 0.5 s of failing waits";

        bool ran = false;
        hid::RunLoop::post([&] { ran = true; });
        hid::RunLoop::runOnce(hid::RunLoop::kNoTimeout);
        EXPECT_TRUE(ran) << "a posted call still runs";
        text = log.text();
    }
    EXPECT_EQ(1u,
              countOf(text, "ERROR: The run loop cannot wait for its sources: Invalid argument"))
        << text;
    EXPECT_GE(timedSlice(0.1), 0.1) << "the loop waits again";
}

} // namespace
