#pragma once

#include <chrono>
#include <thread>

namespace hidtest {

/// A deadline for waits on other threads of the test, far beyond what any of
/// them takes even on a loaded machine: a guard against a hang, not a measure.
constexpr std::chrono::seconds kHangGuard{30};

/// Checks `done()` until it holds or `timeout` has passed, sleeping `pause`
/// between checks; with no pause it yields, for waits on threads that spin
/// on locks. Returns whether `done()` held, calling it once per check.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds timeout = kHangGuard,
                std::chrono::milliseconds pause = std::chrono::milliseconds::zero()) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (pause > std::chrono::milliseconds::zero())
            std::this_thread::sleep_for(pause);
        else
            std::this_thread::yield();
    }
}

} // namespace hidtest
