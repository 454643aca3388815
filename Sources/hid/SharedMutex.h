#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace hid {

/// A reader/writer lock with shared, upgradeable and exclusive modes, for
/// state that is read on every input report and replaced rarely (a driver's
/// device reference). It meets Boost's SharedLockable and UpgradeLockable
/// concepts, so boost::shared_lock, boost::upgrade_lock and
/// boost::upgrade_to_unique_lock work with it.
///
/// A waiting exclusive hold comes first: once a thread waits for the
/// exclusive hold (lock(), or an upgrade), a thread that holds no shared hold
/// gets none until the exclusive hold has come and gone, so a stream of shared
/// holds taken back to back from another thread cannot keep it out. A thread
/// that holds a shared hold already (of any SharedMutex: each thread counts
/// its own, without a lock) does not wait for a waiting writer, so a nested
/// shared hold is granted at once and cannot deadlock with the writer that
/// waits for the outer one. A shared hold is released on the thread that took
/// it. A shared hold and its release are one atomic operation each; only an
/// exclusive hold, and a shared one that meets it or a waiting writer, wait
/// (yielding), which suits holds that last microseconds. Upgradeable holds
/// exclude each other and exclusive holds, not shared ones. Not recursive in
/// the upgradeable or exclusive mode.
class SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(SharedMutex const&) = delete;
    SharedMutex& operator=(SharedMutex const&) = delete;

    void lock_shared() {
        while (!try_lock_shared())
            std::this_thread::yield();
    }
    /// Fails while the lock is held exclusive and, for a thread that holds
    /// no shared hold, while a writer waits.
    bool try_lock_shared() {
        std::uint32_t const keptOutBy =
            _sharedHoldsOfThisThread > 0 ? kExclusive : kExclusive | kWriterWaits;
        std::uint32_t state = _state.load(std::memory_order_relaxed);
        while ((state & keptOutBy) == 0) {
            if (_state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                ++_sharedHoldsOfThisThread;
                return true;
            }
        }
        return false;
    }
    void unlock_shared() {
        --_sharedHoldsOfThisThread;
        _state.fetch_sub(1, std::memory_order_release);
    }

    void lock_upgrade() { _upgrade.lock(); }
    bool try_lock_upgrade() { return _upgrade.try_lock(); }
    void unlock_upgrade() { _upgrade.unlock(); }
    /// From upgradeable to exclusive: waits until the shared holds are gone,
    /// keeping new ones out meanwhile (see above).
    void unlock_upgrade_and_lock() { becomeExclusive(); }
    /// From exclusive back to upgradeable: shared holds are granted again.
    void unlock_and_lock_upgrade() { _state.store(0, std::memory_order_release); }
    void unlock_upgrade_and_lock_shared() {
        _state.fetch_add(1, std::memory_order_acquire);
        ++_sharedHoldsOfThisThread;
        _upgrade.unlock();
    }

    void lock() {
        _upgrade.lock();
        becomeExclusive();
    }
    bool try_lock() {
        if (!_upgrade.try_lock())
            return false;
        std::uint32_t idle = 0;
        if (_state.compare_exchange_strong(idle, kExclusive, std::memory_order_acquire))
            return true;
        _upgrade.unlock();
        return false;
    }
    void unlock() {
        _state.store(0, std::memory_order_release);
        _upgrade.unlock();
    }

private:
    static constexpr std::uint32_t kExclusive = 0x80000000u;
    static constexpr std::uint32_t kWriterWaits = 0x40000000u;

    // Under _upgrade, so no other thread sets kExclusive or kWriterWaits
    // meanwhile. From the moment kWriterWaits is set fresh shared holds are
    // refused, so the count falls to 0 once the holds under way end.
    void becomeExclusive() {
        _state.fetch_or(kWriterWaits, std::memory_order_relaxed);
        std::uint32_t drained = kWriterWaits;
        while (!_state.compare_exchange_weak(drained, kExclusive, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            drained = kWriterWaits;
            std::this_thread::yield();
        }
    }

    // kExclusive; or the number of shared holds, with kWriterWaits while a
    // writer waits
    std::atomic<std::uint32_t> _state{0};
    std::mutex _upgrade; // held in the upgradeable and exclusive modes
    // The shared holds the calling thread has, on every SharedMutex together.
    static inline thread_local std::uint32_t _sharedHoldsOfThisThread = 0;
};

} // namespace hid
