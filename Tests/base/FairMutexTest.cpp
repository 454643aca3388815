// The fair mutex: a waiting lock() comes before the holder's next one.
#include "base/FairMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using base::FairMutex;
using std::chrono::seconds;
using std::chrono::steady_clock;

/// Yields until `done()` holds or a deadline far beyond any wait below (a
/// guard against a hang) has passed; returns `done()`.
template <typename Done> bool eventually(Done done) {
    auto const deadline = steady_clock::now() + seconds(30);
    while (!done() && steady_clock::now() < deadline)
        std::this_thread::yield();
    return done();
}

TEST(FairMutex, ExcludesAndIsFreeAgainAfterUnlock) {
    FairMutex mutex;
    EXPECT_TRUE(mutex.try_lock());
    std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
    mutex.unlock();
    std::thread([&] {
        std::lock_guard<FairMutex> lock(mutex);
        EXPECT_FALSE(mutex.try_lock());
    }).join();
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

// One thread takes the mutex back to back, yielding while it holds it, until
// told to stop; another asks for it meanwhile and must get it, after which
// the first goes on.
TEST(FairMutex, AWaitingLockGetsInBetweenHoldsTakenBackToBack) {
    FairMutex mutex;
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> holds{0};
    std::thread holder([&] {
        while (!stop) {
            std::lock_guard<FairMutex> lock(mutex);
            ++holds;
            for (int i = 0; i < 10; ++i)
                std::this_thread::yield();
        }
    });
    EXPECT_TRUE(eventually([&] { return holds > 0; }));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        std::lock_guard<FairMutex> lock(mutex);
        got = true;
    });
    EXPECT_TRUE(eventually([&] { return got.load(); })) << "holds meanwhile: " << holds;
    unsigned long const after = holds;
    EXPECT_TRUE(eventually([&] { return holds > after + 2; })) << "the holder did not go on";
    stop = true;
    holder.join();
    waiter.join();
}

} // namespace
