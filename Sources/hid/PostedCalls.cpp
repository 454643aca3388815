/*
 * Queues calls from any thread for the loop's thread. push() stores the queue's new length in an
 * atomic, and runOne() reads that before it takes the mutex.
 */
#include "hid/PostedCalls.h"

#include "base/Log.h"

#include <boost/thread/lock_guard.hpp>

#include <exception>
#include <utility>

namespace hid {

void PostedCalls::push(std::function<void()> call) {
    boost::lock_guard<boost::mutex> lock(_mutex);
    _calls.push_back(std::move(call));
    _count.store(_calls.size(), std::memory_order_release);
}

bool PostedCalls::runOne() {
    if (_count.load(std::memory_order_acquire) == 0)
        return false;
    std::function<void()> call;
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        // Checked again under the lock, because the count was read outside it and front() needs a
        // non-empty deque.
        if (_calls.empty())
            return false;
        call = std::move(_calls.front());
        _calls.pop_front();
        _count.store(_calls.size(), std::memory_order_release);
    }
    // The call has already left the queue, so one that throws is not run again.
    try {
        call();
    } catch (std::exception const& e) {
        LOG(base::logERROR) << "A call posted to the run loop failed: " << e.what();
    } catch (...) {
        LOG(base::logERROR) << "A call posted to the run loop failed: unknown exception";
    }
    return true;
}

bool PostedCalls::empty() const {
    boost::lock_guard<boost::mutex> lock(_mutex);
    return _calls.empty();
}

} // namespace hid
