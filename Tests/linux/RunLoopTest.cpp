// The Linux run loop: the contract every backend keeps, and the wait that
// keeps failing, which only ppoll() can.
#include "hid/RunLoop.h"
#include "hid/Linux/RunLoopSource.h"

#include "base/Log.h"
#include "hid/RunLoopContract.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using hidtest::countOf;
using runloopcontract::Clock;
using runloopcontract::sliceSeconds;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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
    EXPECT_EQ(1, countOf(text, "ERROR: The run loop cannot wait for its sources: Invalid argument"))
        << text;
    EXPECT_GE(sliceSeconds(0.1), 0.1) << "the loop waits again";
}

// umockdev's preload saves a thread's signal mask in one variable for all
// threads, so that a wrapped call of the main thread's, racing one of a
// thread that blocks every signal (Avahi's client thread), leaves the main
// thread with every signal blocked. The loop still takes the tool's signals
// while it waits.
TEST(LinuxRunLoop, ASignalTheThreadBlockedSinceTheStartStillEndsTheWait) {
    runloopcontract::InterruptOnSigint handler;
    sigset_t sigint;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    sigset_t saved;
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &sigint, &saved));
    std::thread sender([] { // inherits the mask: SIGINT waits for the loop
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGINT);
    });
    double const seconds = sliceSeconds(10);
    sender.join();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(1, runloopcontract::gSignals.load());
    EXPECT_LT(seconds, 5.0);
}

} // namespace

namespace runloopcontract {

/// The Linux loop needs nothing readied: it is made before main().
class LinuxLoop : public ::testing::Test {};

INSTANTIATE_TYPED_TEST_SUITE_P(LinuxRunLoop, RunLoopContract, ::testing::Types<LinuxLoop>);

} // namespace runloopcontract
