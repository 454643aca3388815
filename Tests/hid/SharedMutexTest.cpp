// The driver's reader/writer lock: which holds exclude which, and that a
// shared hold is still granted while another thread waits to upgrade.
#include "hid/SharedMutex.h"

#include <gtest/gtest.h>

#include <boost/thread/lock_types.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using hid::SharedMutex;
using std::chrono::milliseconds;

TEST(SharedMutex, SharedHoldsNestAndExcludeOnlyTheExclusiveHold) {
    SharedMutex mutex;
    boost::shared_lock<SharedMutex> first(mutex);
    EXPECT_TRUE(mutex.try_lock_shared()); // nested on this thread
    mutex.unlock_shared();
    EXPECT_TRUE(mutex.try_lock_upgrade()); // upgradeable beside shared holds
    EXPECT_FALSE(mutex.try_lock());        // exclusive: not while upgradeable or shared
    mutex.unlock_upgrade();
    EXPECT_FALSE(mutex.try_lock()); // nor while shared
    first.unlock();
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock_shared());
    EXPECT_FALSE(mutex.try_lock_upgrade());
    mutex.unlock();
    EXPECT_TRUE(mutex.try_lock_shared());
    mutex.unlock_shared();
}

// The upgrade waits for the other thread's shared hold; meanwhile that thread
// takes a second, nested shared hold, which must be granted.
TEST(SharedMutex, AnUpgradeWaitsForSharedHoldsAndDoesNotKeepNewOnesOut) {
    SharedMutex mutex;
    std::atomic<bool> upgraded{false};
    boost::shared_lock<SharedMutex> held(mutex);
    std::thread upgrader([&] {
        boost::upgrade_lock<SharedMutex> upgradeable(mutex);
        boost::upgrade_to_unique_lock<SharedMutex> exclusive(upgradeable);
        upgraded = true;
    });
    std::this_thread::sleep_for(milliseconds(50)); // the upgrader waits meanwhile
    EXPECT_FALSE(upgraded.load());
    {
        boost::shared_lock<SharedMutex> nested(mutex);
        EXPECT_TRUE(nested.owns_lock());
    }
    EXPECT_FALSE(upgraded.load());
    held.unlock();
    upgrader.join();
    EXPECT_TRUE(upgraded.load());
    EXPECT_TRUE(mutex.try_lock()); // everything was released
    mutex.unlock();
}

// Data written under the exclusive hold is seen whole under a shared one.
TEST(SharedMutex, WritesUnderTheExclusiveHoldAreSeenUnderSharedHolds) {
    SharedMutex mutex;
    long a = 0, b = 0; // always equal under a hold
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            boost::shared_lock<SharedMutex> lock(mutex);
            if (a != b)
                ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        boost::upgrade_lock<SharedMutex> upgradeable(mutex);
        boost::upgrade_to_unique_lock<SharedMutex> exclusive(upgradeable);
        ++a;
        ++b;
    }
    stop = true;
    reader.join();
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(2000, a);
}

} // namespace
