#pragma once

namespace hid {

/// Something the Linux run loop watches: a descriptor to poll for input and
/// the work to do when it is ready (see RunLoop.h for the slices).
///
/// Threading: sources are watched, unwatched and dispatched on the thread
/// that runs the loop, and only there.
class RunLoopSource {
public:
    /// Starts watching `source`, which must stay alive until unwatch().
    /// Watching a watched source changes nothing.
    static void watch(RunLoopSource* source);
    /// Stops watching `source`; nothing when it is not watched. After the call
    /// the loop no longer touches it.
    static void unwatch(RunLoopSource* source);

    /// The descriptor polled for input, or -1 for none.
    virtual int descriptor() const = 0;
    /// True when the source has work to do without waiting for its descriptor;
    /// such a source is dispatched before anything is polled.
    virtual bool hasPendingWork() const { return false; }
    /// Does the source's work; one call is one handled source of a slice.
    /// `revents` is what poll() reported for the descriptor, or 0 when the
    /// source was picked for its pending work. May unwatch any source.
    virtual void dispatch(short revents) = 0;

protected:
    RunLoopSource() = default;
    RunLoopSource(RunLoopSource const&) = delete;
    RunLoopSource& operator=(RunLoopSource const&) = delete;
    ~RunLoopSource() = default;
};

} // namespace hid
