#pragma once

#include "osc/SocketAddress.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dialwire {

/// Looks names up again, on a thread of its own, until each resolves, so that
/// a slow or absent DNS never holds up the caller. Each name is tried first
/// `firstDelay` after construction, then after twice as long each time, up
/// to `longestDelay` between tries. Its address is chosen as lookUpEndpoint
/// chooses.
///
/// Threading: `resolved` is called on the resolver thread, once per name, with
/// the name's index and its address; it must be thread-safe (hand the address
/// over to the thread that uses it, e.g. through hid::RunLoop::post).
class NameResolver {
public:
    struct Name {
        std::size_t index = 0; // given back to `resolved`
        std::string host;
        unsigned short port = 0;
    };
    using Resolved = std::function<void(std::size_t index, SocketAddress const& address)>;

    static constexpr std::chrono::seconds kFirstDelay{10};
    static constexpr std::chrono::seconds kLongestDelay{300};

    NameResolver(std::vector<Name> names, Resolved resolved,
                 std::chrono::milliseconds firstDelay = kFirstDelay,
                 std::chrono::milliseconds longestDelay = kLongestDelay);
    /// Stops the thread and joins it: a look-up under way is waited for, no
    /// `resolved` call comes after.
    ~NameResolver();

    NameResolver(NameResolver const&) = delete;
    NameResolver& operator=(NameResolver const&) = delete;

private:
    struct Pending {
        Name name;
        std::chrono::milliseconds delay;
        std::chrono::steady_clock::time_point due;
    };
    void run();

    std::vector<Pending> _pending; // the resolver thread's only
    Resolved _resolved;
    std::chrono::milliseconds _longestDelay;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false; // guarded by _mutex
    std::thread _thread;
};

} // namespace dialwire
