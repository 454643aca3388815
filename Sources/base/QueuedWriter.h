#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace base {

/// Writes texts to a descriptor from a thread of its own, through a bounded
/// queue, so that a caller never waits for the descriptor's reader (a pipe
/// nobody reads, a terminal on hold, a stalled ssh session).
///
/// Each text goes out whole, with one write() where the descriptor takes it
/// (a pipe takes up to 4096 bytes at once, so lines from several writers to
/// one pipe never interleave), in the order of the write() calls. A text is
/// never cut.
///
/// While the thread makes progress (it is idle, or its write() returned
/// within the last `patience`), every text is queued, beyond `capacity` too
/// (up to kBehind times `capacity`): a reader that reads loses nothing to a
/// burst of texts or to one larger than the queue. Once the thread has been
/// held in one write() for `patience` (the reader does not read), texts that
/// do not fit into the `capacity` bytes of the queue are dropped and counted,
/// until it has drained to half or the thread makes progress again; the text
/// `dropNotice(count)` returns then goes out in their place, in front of the
/// next text queued or, if none comes first, as soon as the queue is empty.
/// A text that the descriptor refuses (EPIPE from a reader that went away,
/// EBADF) is dropped silently.
///
/// The thread starts with the first text, blocks every signal (they are left
/// to the program's other threads, and a broken pipe cannot end the program
/// through it) and never ends while the process runs; a forked child starts
/// a thread of its own and forgets its parent's queue.
///
/// Thread-safe. The descriptor must stay open as long as the object.
class QueuedWriter {
public:
    /// Makes the notice for `dropped` texts; called without locks held.
    using Notice = std::string (*)(unsigned long dropped);

    static constexpr std::size_t kCapacity = 16 * 1024;
    /// How many times `capacity` a reader that reads may fall behind.
    static constexpr std::size_t kBehind = 64;
    /// How long one write() may go without completing before texts that do
    /// not fit are dropped.
    static constexpr std::chrono::milliseconds kPatience{500};
    /// How long draining waits for one write that does not complete.
    static constexpr std::chrono::milliseconds kStall{1000};

    QueuedWriter(int fd, Notice dropNotice, std::size_t capacity = kCapacity,
                 std::chrono::milliseconds patience = kPatience);
    /// Drains (see drain()), then leaves a thread that is stuck in write().
    ~QueuedWriter();
    QueuedWriter(QueuedWriter const&) = delete;
    QueuedWriter& operator=(QueuedWriter const&) = delete;

    /// A writer that lives until the process ends, and that is drained when
    /// it exits (std::exit, a return from main) and before an assertion's
    /// message. At most a few are made in one process.
    static QueuedWriter& lastingUntilExit(int fd, Notice dropNotice);
    /// Drains every writer made by lastingUntilExit(), each for up to `stall`.
    static void drainAll(std::chrono::milliseconds stall = kStall);

    /// Queues `text`, or drops and counts it when the queue is full and the
    /// thread makes no progress (see above). Returns at once.
    void write(std::string text);
    /// Waits until every queued text is written, unless one write has been
    /// under way for `stall` (the reader does not read): returns whether all
    /// went out.
    bool drain(std::chrono::milliseconds stall = kStall);
    /// Texts dropped so far.
    unsigned long dropped() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state);
    static bool writeAll(State& state, std::string const& text);
    bool queueLocked(std::string& text, unsigned long& untold);
    void startThread();

    std::shared_ptr<State> _state;
};

} // namespace base
