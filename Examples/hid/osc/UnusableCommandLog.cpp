/*
 * Keeps the address and reason pairs that have already had a warning, under one mutex, and picks
 * each message's log level from that list.
 */
#include "osc/UnusableCommandLog.h"

#include <boost/thread/lock_guard.hpp>

namespace dialwire {

base::TLogLevel UnusableCommandLog::levelFor(char const* address, char const* reason,
                                             bool& limitReached) {
    limitReached = false;
    boost::lock_guard<boost::mutex> lock(_mutex);
    for (Seen const& seen : _seen)
        if (seen.address == address && seen.reason == reason)
            return base::logDEBUG;
    if (_seen.size() < kWarnings) {
        _seen.push_back(Seen{address, reason});
        return base::logWARNING;
    }
    // A new pair past the limit is not stored, so it comes here every time.
    if (!_limitReached)
        limitReached = _limitReached = true;
    return base::logDEBUG;
}

} // namespace dialwire
