// The fair mutex: a waiting lock() comes before the holder's next one.
#include "base/FairMutex.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using base::FairMutex;
using hidtest::eventually;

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
