#pragma once

#include <atomic>
#include <thread>

namespace hid {

/// Which thread runs a backend's run loop: the thread of the latest slice,
/// and before the first slice the thread that made this object (a backend
/// makes it in a static initialiser, on the process's main thread).
///
/// Threading: enter() on the thread that runs a slice; isCurrent() from any
/// thread. Lock-free, so a slice pays one relaxed load for it.
class LoopThread {
public:
    LoopThread() : _id(std::this_thread::get_id()) {}

    /// Called by the backend at the start of every slice.
    void enter() {
        std::thread::id const self = std::this_thread::get_id();
        if (_id.load(std::memory_order_relaxed) != self)
            _id.store(self, std::memory_order_relaxed);
    }

    /// Whether the calling thread is the loop's.
    bool isCurrent() const {
        return _id.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::atomic<std::thread::id> _id;
};

} // namespace hid
