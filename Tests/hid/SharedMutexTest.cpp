// The driver's reader/writer lock: which holds exclude which, that a waiting
// exclusive hold keeps fresh shared holds out and gets its turn, and that a
// nested shared hold is still granted while another thread waits to upgrade.
#include "hid/SharedMutex.h"

#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <boost/thread/lock_types.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using hid::SharedMutex;
using hidtest::eventually;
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
TEST(SharedMutex, AnUpgradeWaitsForSharedHoldsAndGrantsNestedOnes) {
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

// Two threads take fresh shared holds back to back, handing over like a
// relay: each keeps its hold until the other has taken its next one, so the
// lock is never free of shared holds as long as they are granted (as the
// listener thread's holds, one per LED command, left no gap a spinning writer
// saw). A thread that asks for the exclusive hold meanwhile must get it: the
// fresh holds wait behind it, the relay runner whose partner is refused lets
// go, and afterwards the relay goes on.
TEST(SharedMutex, AWaitingExclusiveHoldGetsInThroughBackToBackSharedHolds) {
    SharedMutex mutex;
    std::atomic<bool> stop{false};
    std::atomic<int> baton{0}; // whose turn it is to take a fresh hold
    std::atomic<unsigned long> taken[2] = {{0}, {0}};
    std::atomic<bool> refused[2] = {{false}, {false}};
    auto const relay = [&](int self) {
        int const other = 1 - self;
        while (!stop) {
            if (baton != self) {
                std::this_thread::yield();
                continue;
            }
            bool granted = false;
            while (!stop && !(granted = mutex.try_lock_shared())) {
                refused[self] = true;
                std::this_thread::yield();
            }
            if (!granted)
                return;
            refused[self] = false;
            ++taken[self];
            unsigned long const before = taken[other];
            baton = other;
            while (taken[other] == before && !refused[other] && !stop)
                std::this_thread::yield();
            mutex.unlock_shared();
        }
    };
    std::thread first(relay, 0);
    std::thread second(relay, 1);
    EXPECT_TRUE(eventually([&] { return taken[0] > 0 && taken[1] > 0; }));

    std::atomic<bool> exclusive{false};
    std::thread writer([&] {
        mutex.lock();
        exclusive = true;
        mutex.unlock();
    });
    EXPECT_TRUE(eventually([&] { return exclusive.load(); }))
        << "the exclusive hold never came; shared holds taken: " << taken[0] << " and " << taken[1];
    unsigned long const after = taken[0] + taken[1];
    EXPECT_TRUE(eventually([&] { return taken[0] + taken[1] > after + 2; }))
        << "the relay did not go on";
    stop = true;
    first.join();
    second.join();
    writer.join(); // once the relay stopped, also where the writer was kept out
}

// While a writer waits, a thread that holds no shared hold is refused one,
// and a thread that holds one takes another at once (were it to wait, the
// writer, waiting for the first, would never come).
TEST(SharedMutex, WhileAWriterWaitsOnlyNestedSharedHoldsAreGranted) {
    SharedMutex mutex;
    boost::shared_lock<SharedMutex> held(mutex);
    std::atomic<bool> exclusive{false};
    std::thread writer([&] {
        mutex.lock();
        exclusive = true;
        mutex.unlock();
    });
    std::atomic<bool> keptOut{false};
    std::thread fresh([&] {
        keptOut = eventually([&] {
            if (!mutex.try_lock_shared())
                return true;
            mutex.unlock_shared();
            return false;
        });
    });
    fresh.join();
    EXPECT_TRUE(keptOut.load()) << "a fresh shared hold was granted while the writer waited";

    bool const nested = mutex.try_lock_shared();
    EXPECT_TRUE(nested);
    if (nested) { // the blocking form too, now that it cannot hang
        mutex.unlock_shared();
        boost::shared_lock<SharedMutex> again(mutex);
        EXPECT_TRUE(again.owns_lock());
    }
    EXPECT_FALSE(exclusive.load());
    held.unlock();
    writer.join();
    EXPECT_TRUE(exclusive.load());
}

} // namespace
