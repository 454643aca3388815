#pragma once

#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>

namespace hid {

/// The calls queued by RunLoop::post(), kept by each backend's run loop. They
/// run in the order posted, one at a time, and what one throws is logged
/// rather than let through (see RunLoop::post()).
///
/// Threading: push() and empty() from any thread; runOne() on the thread that
/// runs the loop.
class PostedCalls {
public:
    /// Queues `call` behind the others.
    void push(std::function<void()> call);

    /// Runs the oldest queued call, with no lock held, so that it may post
    /// again. A call that throws logs one ERROR record, "A call posted to the
    /// run loop failed: <what()>" or "...: unknown exception". False when no
    /// call was queued.
    bool runOne();

    /// True when no call waits.
    bool empty() const;

private:
    mutable boost::mutex _mutex;
    std::deque<std::function<void()>> _calls; // guarded by _mutex
    // The length of _calls, written under _mutex: runOne() looks at it first,
    // so a run loop slice with nothing posted takes no lock.
    std::atomic<std::size_t> _count{0};
};

} // namespace hid
