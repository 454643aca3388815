/*
 * Retries host look-ups in the background with growing pauses, one thread serving all the names in
 * turn. It sleeps until the earliest entry is due, looks it up, then either reports and drops it
 * or schedules it again. The thread ends when no entry is left or the destructor asks it to stop.
 */
#include "osc/NameResolver.h"

#include "app/CommandLine.h"

#include <algorithm>
#include <utility>

namespace dialwire {

constexpr std::chrono::seconds NameResolver::kFirstDelay;
constexpr std::chrono::seconds NameResolver::kLongestDelay;

NameResolver::NameResolver(std::vector<Name> names, Resolved resolved,
                           std::chrono::milliseconds firstDelay,
                           std::chrono::milliseconds longestDelay)
    : _resolved(std::move(resolved)), _longestDelay(longestDelay) {
    auto const due = std::chrono::steady_clock::now() + firstDelay;
    for (Name& name : names)
        _pending.push_back({std::move(name), firstDelay, due});
    // Started last, since run() reads the queue without a lock.
    _thread = std::thread(&NameResolver::run, this);
}

NameResolver::~NameResolver() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    _thread.join();
}

void NameResolver::run() {
    while (!_pending.empty()) {
        auto const next =
            std::min_element(_pending.begin(), _pending.end(),
                             [](Pending const& a, Pending const& b) { return a.due < b.due; });
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // The predicate catches a stop set before the wait began; false means the entry is
            // due.
            if (_wake.wait_until(lock, next->due, [this] { return _stop; }))
                return;
        }
        SocketAddress address;
        if (lookUpEndpoint(next->name.host, next->name.port, address).empty()) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // The look-up runs unlocked, so a stop may have arrived meanwhile.
                if (_stop)
                    return;
            }
            _resolved(next->name.index, address);
            _pending.erase(next);
            continue;
        }
        // With the default delays the waits are 10, 20, 40, 80, 160, then 300 s.
        next->delay = std::min(2 * next->delay, _longestDelay);
        next->due = std::chrono::steady_clock::now() + next->delay;
    }
}

} // namespace dialwire
