#pragma once

#include <functional>

namespace hid {

/// The main thread's platform event loop, through which the backend delivers
/// device arrivals, removals and input reports. Each backend implements it.
class RunLoop {
public:
    RunLoop() = delete;

    /// Runs one slice of the calling thread's event loop: returns after the
    /// first source handled, or after `timeoutSeconds` when none was ready.
    /// The callbacks of the handled source run inside this call, on this thread.
    static void runOnce(double timeoutSeconds);

    /// Makes the slice under way return at once, or the next one if none runs.
    /// This function is async-signal-safe.
    static void interrupt();

    /// Queues `call` to run on the thread that runs the event loop, inside a
    /// later slice, and wakes the slice under way. Thread-safe; not
    /// async-signal-safe (it allocates).
    static void post(std::function<void()> call);
};

} // namespace hid
