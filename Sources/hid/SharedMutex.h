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
/// Shared holds come first: a shared hold is granted whenever no thread holds
/// the lock exclusive, also while another thread waits for an exclusive hold
/// or an upgrade, so shared holds nest on one thread. A shared hold and its
/// release are one atomic operation each; only an exclusive hold, and a shared
/// one that meets it, wait (yielding), which suits holds that last
/// microseconds. Upgradeable holds exclude each other and exclusive holds,
/// not shared ones. Not recursive in the upgradeable or exclusive mode.
class SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(SharedMutex const&) = delete;
    SharedMutex& operator=(SharedMutex const&) = delete;

    void lock_shared() {
        while (!try_lock_shared())
            std::this_thread::yield();
    }
    bool try_lock_shared() {
        std::uint32_t state = _state.load(std::memory_order_relaxed);
        while ((state & kExclusive) == 0) {
            if (_state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    void unlock_shared() { _state.fetch_sub(1, std::memory_order_release); }

    void lock_upgrade() { _upgrade.lock(); }
    bool try_lock_upgrade() { return _upgrade.try_lock(); }
    void unlock_upgrade() { _upgrade.unlock(); }
    /// From upgradeable to exclusive: waits until the shared holds are gone.
    void unlock_upgrade_and_lock() { becomeExclusive(); }
    /// From exclusive back to upgradeable: shared holds are granted again.
    void unlock_and_lock_upgrade() { _state.store(0, std::memory_order_release); }
    void unlock_upgrade_and_lock_shared() {
        _state.fetch_add(1, std::memory_order_acquire);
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

    // Under _upgrade, so no other thread sets kExclusive meanwhile.
    void becomeExclusive() {
        std::uint32_t idle = 0;
        while (!_state.compare_exchange_weak(idle, kExclusive, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
            idle = 0;
            std::this_thread::yield();
        }
    }

    std::atomic<std::uint32_t> _state{0}; // kExclusive, or the number of shared holds
    std::mutex _upgrade;                  // held in the upgradeable and exclusive modes
};

} // namespace hid
