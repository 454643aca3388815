// The Linux run loop: one ppoll() over a wake-up eventfd and the watched
// sources (the udev monitor of each started manager, the evdev node of each
// open device). A slice handles one thing: a posted call (the oldest), a
// pending source, or one ready descriptor, and returns. The ppoll() waits for
// the slice's whole timeout (for ever with kNoTimeout): nothing wakes it on a
// period. It waits with the signal mask the program started with.

#include "hid/Linux/RunLoopSource.h"
#include "hid/LoopThread.h"
#include "hid/PostedCalls.h"
#include "hid/RunLoop.h"

#include "base/Assert.h"
#include "base/Log.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace hid {

namespace {

struct LoopState {
    LoopState() : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        BASE_ASSERT(wakeFd >= 0);
        pthread_sigmask(SIG_SETMASK, nullptr, &waitMask);
    }

    int const wakeFd;
    // The signal mask the program started with, which ppoll() waits with:
    // a signal the program takes still ends the wait when a library left
    // the thread's mask changed. umockdev's preload does: it saves the mask
    // of the thread in a wrapped call in one variable for all threads, so a
    // call racing one of a thread that blocks every signal leaves this one
    // with every signal blocked.
    sigset_t waitMask;
    std::atomic<bool> interrupted{false};
    PostedCalls posted;
    LoopThread thread;

    // Touched only by the thread that runs the loop.
    std::vector<RunLoopSource*> sources;
    std::vector<pollfd> fds;            // fds[0] is wakeFd, reused across slices
    std::vector<RunLoopSource*> polled; // polled[i] owns fds[i + 1]
    std::size_t nextPolled = 0;         // where the fair search starts
    std::size_t nextPending = 0;
    bool running = false;
    bool waitFailing = false; // the last ppoll() failed with more than EINTR
};

// Created before main() and never destroyed, so a late interrupt() from a
// signal handler or a post() from a thread that outlives main() still finds it.
LoopState* const gLoop = new LoopState();

void wake() {
    std::uint64_t one = 1;
    ssize_t written = ::write(gLoop->wakeFd, &one, sizeof one);
    (void)written; // a full counter wakes the loop as well
}

// The same from a signal handler: the system call itself, not the C library's
// write(), which a preloaded library may wrap with work that is not safe in
// a handler (umockdev's looks its own symbol up on first use, allocating,
// and a signal that came inside malloc() then corrupts the heap).
void wakeFromSignal() {
    std::uint64_t one = 1;
    long const written = ::syscall(SYS_write, gLoop->wakeFd, &one, sizeof one);
    (void)written;
}

void drainWake() {
    std::uint64_t count;
    while (::read(gLoop->wakeFd, &count, sizeof count) > 0) {
    }
}

bool dispatchPending() {
    std::vector<RunLoopSource*>& sources = gLoop->sources;
    std::size_t const count = sources.size();
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t const index = (gLoop->nextPending + i) % count;
        if (sources[index]->hasPendingWork()) {
            gLoop->nextPending = index + 1;
            sources[index]->dispatch(0);
            return true;
        }
    }
    return false;
}

using Deadline = std::chrono::steady_clock::time_point;

/// poll()'s timeout in ms until `deadline`, rounded up; -1 (no limit) for Deadline::max().
int millisecondsUntil(Deadline deadline) {
    if (deadline == Deadline::max())
        return -1;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

/// ppoll()'s timeout until `deadline` in `storage`, zero once it passed;
/// null (no limit) for Deadline::max(). In nanoseconds, so that a slice ends
/// on its deadline (a timer's) rather than up to a millisecond after it.
timespec const* timeoutUntil(Deadline deadline, timespec& storage) {
    if (deadline == Deadline::max())
        return nullptr;
    auto const left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    storage.tv_sec = static_cast<time_t>(ns / 1000000000);
    storage.tv_nsec = static_cast<long>(ns % 1000000000);
    return &storage;
}

Deadline deadlineAfter(double timeoutSeconds) {
    // Beyond a year is as good as for ever, and keeps the sum in range.
    if (std::isnan(timeoutSeconds) || timeoutSeconds > 365.0 * 24 * 3600)
        return Deadline::max();
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
}

// How long a slice waits after ppoll() failed for another reason than a
// signal (ENOMEM, EINVAL: more descriptors than RLIMIT_NOFILE allows).
constexpr int kBackOffMilliseconds = 100;

/// ppoll() failed with `error` (not EINTR): says so once per run of failures,
/// then waits on the wake-up descriptor alone (a post() or an interrupt()
/// still ends the wait), or sleeps when even that fails.
void backOff(int error, Deadline deadline) {
    if (!gLoop->waitFailing) {
        gLoop->waitFailing = true;
        LOG(base::logERROR) << "The run loop cannot wait for its sources: " << std::strerror(error)
                            << "; it tries again every " << kBackOffMilliseconds << " ms.";
    }
    int timeout = millisecondsUntil(deadline);
    if (timeout < 0 || timeout > kBackOffMilliseconds)
        timeout = kBackOffMilliseconds;
    pollfd wakeOnly = {gLoop->wakeFd, POLLIN, 0};
    if (::poll(&wakeOnly, 1, timeout) < 0 && errno != EINTR) {
        timespec pause = {0, long(timeout) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

class RunningGuard {
public:
    RunningGuard() {
        BASE_ASSERT(!gLoop->running);
        gLoop->running = true;
    }
    ~RunningGuard() { gLoop->running = false; }
};

} // namespace

void RunLoopSource::watch(RunLoopSource* source) {
    std::vector<RunLoopSource*>& sources = gLoop->sources;
    if (std::find(sources.begin(), sources.end(), source) == sources.end())
        sources.push_back(source);
}

void RunLoopSource::unwatch(RunLoopSource* source) {
    std::vector<RunLoopSource*>& sources = gLoop->sources;
    sources.erase(std::remove(sources.begin(), sources.end(), source), sources.end());
}

void RunLoop::runOnce(double timeoutSeconds) {
    RunningGuard running;
    gLoop->thread.enter();
    Deadline const deadline = deadlineAfter(timeoutSeconds);

    for (;;) {
        if (gLoop->posted.runOne())
            return;
        if (gLoop->interrupted.exchange(false))
            return;
        if (dispatchPending())
            return;

        std::vector<pollfd>& fds = gLoop->fds;
        std::vector<RunLoopSource*>& polled = gLoop->polled;
        fds.clear();
        polled.clear();
        fds.push_back(pollfd{gLoop->wakeFd, POLLIN, 0});
        for (RunLoopSource* source : gLoop->sources) {
            int fd = source->descriptor();
            if (fd < 0)
                continue;
            fds.push_back(pollfd{fd, POLLIN, 0});
            polled.push_back(source);
        }

        timespec storage;
        int ready =
            ::ppoll(fds.data(), fds.size(), timeoutUntil(deadline, storage), &gLoop->waitMask);
        if (ready < 0) {
            int const error = errno;
            if (error != EINTR) {
                backOff(error, deadline);
                return;
            }
            // A signal ends the slice; if its handler interrupted the loop,
            // that interruption is this one.
            gLoop->interrupted.store(false);
            return;
        }
        gLoop->waitFailing = false;
        if (ready == 0)
            return;
        if (fds[0].revents != 0) {
            drainWake();
            continue; // a posted call or an interruption: handled at the top
        }
        std::size_t const count = polled.size();
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t const index = (gLoop->nextPolled + i) % count;
            if (fds[index + 1].revents != 0) {
                gLoop->nextPolled = index + 1;
                polled[index]->dispatch(fds[index + 1].revents);
                return;
            }
        }
    }
}

void RunLoop::interrupt() {
    int const savedErrno = errno;
    LoopState* loop = gLoop;
    if (loop) {
        loop->interrupted.store(true);
        wakeFromSignal();
    }
    errno = savedErrno;
}

void RunLoop::post(std::function<void()> call) {
    gLoop->posted.push(std::move(call));
    wake();
}

void RunLoop::runPosted() {
    while (gLoop->posted.runOne()) {
    }
}

bool RunLoop::isLoopThread() {
    return gLoop->thread.isCurrent();
}

} // namespace hid
