#pragma once

#include <chrono>
#include <thread>

namespace hidtest {

/// A deadline for waits on other threads of the test, far beyond what any of
/// them takes even on a loaded machine: a guard against a hang, not a measure.
constexpr std::chrono::seconds kHangGuard{30};

/// Yields until `done()` holds or kHangGuard has passed; returns `done()`.
/// For waits that must not sleep (the other threads spin on locks).
template <typename Done> bool eventually(Done done) {
    auto const deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return done();
}

} // namespace hidtest
