#pragma once

#include <functional>
#include <limits>

namespace hid {

/// The main thread's platform event loop, through which the backend delivers
/// device arrivals, removals and input reports. Each backend implements it.
class RunLoop {
public:
    RunLoop() = delete;

    /// A timeout for runOnce() that never expires.
    static constexpr double kNoTimeout = std::numeric_limits<double>::infinity();

    /// Runs one slice of the calling thread's event loop: returns after the
    /// first source handled (a posted call is one, see post()), or after
    /// `timeoutSeconds` when none was ready (kNoTimeout: only once a source was
    /// handled). The callbacks of the handled source run inside this call, on
    /// this thread. When the platform cannot wait at all, the slice logs that
    /// once and waits a short while before it returns, so a caller's loop
    /// never spins.
    static void runOnce(double timeoutSeconds);

    /// Makes the slice under way return at once, or the next one if none runs
    /// (several interrupts between two slices end the next one only).
    /// Callable from any thread, and async-signal-safe.
    static void interrupt();

    /// Queues `call` to run on the thread that runs the event loop, inside a
    /// later slice, and wakes the slice under way. Thread-safe; not
    /// async-signal-safe (it allocates).
    ///
    /// Posted calls run in the order posted, one per slice: each is one
    /// handled source, like any other, so a call that posts another leaves it
    /// to a later slice. A call that throws does not escape runOnce(): the
    /// slice logs one ERROR record, "A call posted to the run loop failed:
    /// <what()>" ("unknown exception" for what is no std::exception), and
    /// returns as after any other call; the calls after it still run.
    static void post(std::function<void()> call);

    /// Runs, on the calling thread, every call posted so far and the calls
    /// they post, until none is left; for the end of a program, after its
    /// last slice, so that what another thread posted late (the deletion of a
    /// device whose last reference it dropped) still runs. Call it from the
    /// loop's thread once no other thread posts any more.
    static void runPosted();

    /// Whether the calling thread is the one that runs the loop: the thread
    /// of the latest slice, and before the first slice the process's main
    /// thread. Thread-safe and lock-free.
    static bool isLoopThread();
};

} // namespace hid
