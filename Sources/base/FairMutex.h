#pragma once

#include <condition_variable>
#include <mutex>

namespace base {

/// A mutex granted in the order it was asked for: a thread waiting in lock()
/// gets it before any lock() that comes after, so a thread that takes it back
/// to back (the OSC listener, one hold per command) keeps another out for no
/// longer than the holds queued before it. A plain mutex (std::mutex,
/// boost::mutex) promises no order: the thread that unlocks takes it again
/// before the one it woke has run, as often as not. Meets the Lockable
/// concept (std::lock_guard, boost::lock_guard, std::unique_lock work with
/// it). Not recursive. Thread-safe; allocates nothing; lock() and unlock()
/// without contention cost a std::mutex's lock and unlock each.
class FairMutex {
public:
    FairMutex() = default;
    FairMutex(FairMutex const&) = delete;
    FairMutex& operator=(FairMutex const&) = delete;

    /// Draws a ticket and waits until it is served.
    void lock() {
        std::unique_lock<std::mutex> lock(_mutex);
        unsigned long const ticket = _next++;
        _turn.wait(lock, [&] { return _serving == ticket; });
    }
    /// Succeeds only while nobody holds the mutex or waits for it.
    bool try_lock() {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_next != _serving)
            return false;
        ++_next;
        return true;
    }
    /// Serves the next ticket.
    void unlock() {
        bool waiting = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_serving;
            waiting = _next != _serving;
        }
        if (waiting)
            _turn.notify_all();
    }

private:
    std::mutex _mutex;             // guards the two tickets
    std::condition_variable _turn; // the ticket served changed
    unsigned long _next = 0;       // the ticket the next lock() draws
    unsigned long _serving = 0;    // the ticket of the holder, or of the next one
};

} // namespace base
