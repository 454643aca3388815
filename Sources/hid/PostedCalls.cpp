#include "hid/PostedCalls.h"

#include "base/Log.h"

#include <boost/thread/lock_guard.hpp>

#include <exception>
#include <utility>

namespace hid {

void PostedCalls::push(std::function<void()> call) {
    boost::lock_guard<boost::mutex> lock(_mutex);
    _calls.push_back(std::move(call));
}

bool PostedCalls::runOne() {
    std::function<void()> call;
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        if (_calls.empty())
            return false;
        call = std::move(_calls.front());
        _calls.pop_front();
    }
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
