#include "base/QueuedWriter.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace base {

using Clock = std::chrono::steady_clock;

struct QueuedWriter::State {
    State(int fd, Notice notice, std::size_t capacity, std::chrono::milliseconds patience)
        : fd(fd), notice(notice), capacity(capacity), patience(patience) {}

    int const fd;
    Notice const notice;
    std::size_t const capacity;
    Clock::duration const patience;
    // When the thread was last seen to make progress: a write() returned, or
    // it was given work while idle. Written by the thread outside the lock.
    std::atomic<Clock::rep> progressAt{0};

    void progressed() { progressAt.store(Clock::now().time_since_epoch().count()); }
    bool stalled() const {
        return Clock::now() - Clock::time_point(Clock::duration(progressAt.load())) >= patience;
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex:
    std::deque<std::string> queue;
    std::size_t queuedBytes = 0;
    unsigned long dropped = 0;       // in all
    unsigned long droppedUntold = 0; // since the last notice
    bool writing = false;            // the thread holds a text it has not written yet
    Clock::time_point writeStarted;
    pid_t threadProcess = 0; // the process whose thread serves the queue; 0: none
    bool closing = false;
};

QueuedWriter::QueuedWriter(int fd, Notice dropNotice, std::size_t capacity,
                           std::chrono::milliseconds patience)
    : _state(std::make_shared<State>(fd, dropNotice, capacity, patience)) {}

QueuedWriter::~QueuedWriter() {
    drain();
    std::lock_guard<std::mutex> lock(_state->mutex);
    _state->closing = true;
    _state->changed.notify_all();
}

namespace {

constexpr std::size_t kMaxLasting = 4;
std::mutex gLastingMutex;
QueuedWriter* gLasting[kMaxLasting] = {}; // guarded by gLastingMutex
std::size_t gLastingCount = 0;            // guarded by gLastingMutex

void drainAtExit() {
    QueuedWriter::drainAll();
}

} // namespace

// Writes all of `text`, going on after a partial write and noting each as
// progress; false when the descriptor refuses it.
bool QueuedWriter::writeAll(State& state, std::string const& text) {
    char const* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t const n = ::write(state.fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        state.progressed();
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

QueuedWriter& QueuedWriter::lastingUntilExit(int fd, Notice dropNotice) {
    // Never destroyed: records may come from threads that outlive main().
    QueuedWriter* const writer = new QueuedWriter(fd, dropNotice);
    std::lock_guard<std::mutex> lock(gLastingMutex);
    if (gLastingCount == kMaxLasting)
        std::abort();
    if (gLastingCount == 0)
        std::atexit(&drainAtExit);
    gLasting[gLastingCount++] = writer;
    return *writer;
}

void QueuedWriter::drainAll(std::chrono::milliseconds stall) {
    std::size_t count = 0;
    QueuedWriter* writers[kMaxLasting];
    {
        std::lock_guard<std::mutex> lock(gLastingMutex);
        count = gLastingCount;
        std::copy(gLasting, gLasting + count, writers);
    }
    for (std::size_t i = 0; i < count; ++i)
        writers[i]->drain(stall);
}

void QueuedWriter::write(std::string text) {
    unsigned long untold = 0;
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (!queueLocked(text, untold))
            return;
    }
    // The notice of dropped texts is made without the lock, then queued in
    // front of the text.
    std::string notice = _state->notice(untold);
    std::lock_guard<std::mutex> lock(_state->mutex);
    State& s = *_state;
    s.queuedBytes += notice.size() + text.size();
    s.queue.push_back(std::move(notice));
    s.queue.push_back(std::move(text));
    s.changed.notify_all();
}

// Queues `text` and returns false, or drops it and returns false, or, when
// dropped texts are still to be told of, takes their count into `untold`
// and returns true for the caller to queue the notice and the text.
bool QueuedWriter::queueLocked(std::string& text, unsigned long& untold) {
    State& s = *_state;
    pid_t const self = ::getpid();
    if (s.threadProcess != self) {
        if (s.threadProcess != 0) {
            // A forked child: the parent's thread did not come along, and
            // the texts it held are the parent's to write.
            s.queue.clear();
            s.queuedBytes = 0;
            s.writing = false;
        }
        s.threadProcess = self;
        startThread();
    }
    if (s.queue.empty() && !s.writing)
        s.progressed(); // idle until now
    // A text that does not fit is dropped only while the thread is held in a
    // write(), or when even a reader that reads is too far behind. Once texts
    // were dropped, the queue must have drained to half before any gets in
    // again, so that the notice comes when the reader takes output again, not
    // in each gap that a short text fits into.
    std::size_t const limit = s.droppedUntold > 0 ? s.capacity / 2 : s.capacity;
    std::size_t const after = s.queuedBytes + text.size();
    if (!s.queue.empty() && ((after > limit && s.stalled()) || after > kBehind * s.capacity)) {
        ++s.dropped;
        ++s.droppedUntold;
        return false;
    }
    if (s.droppedUntold > 0) {
        untold = s.droppedUntold;
        s.droppedUntold = 0;
        return true;
    }
    s.queuedBytes += text.size();
    s.queue.push_back(std::move(text));
    s.changed.notify_all();
    return false;
}

void QueuedWriter::startThread() {
    // The thread inherits a mask that blocks every signal.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread(&QueuedWriter::run, _state).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void QueuedWriter::run(std::shared_ptr<State> state) {
    State& s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return !s.queue.empty() || s.closing; });
        if (s.queue.empty())
            return;
        std::string text = std::move(s.queue.front());
        s.queue.pop_front();
        s.writing = true;
        s.writeStarted = Clock::now();
        lock.unlock();
        writeAll(s, text);
        lock.lock();
        s.queuedBytes -= std::min(text.size(), s.queuedBytes);
        if (s.queue.empty() && s.droppedUntold > 0) {
            // The reader took all that was queued: it is told at once.
            unsigned long const untold = s.droppedUntold;
            s.droppedUntold = 0;
            lock.unlock();
            writeAll(s, s.notice(untold));
            lock.lock();
        }
        s.writing = false;
        s.changed.notify_all();
    }
}

bool QueuedWriter::drain(std::chrono::milliseconds stall) {
    std::unique_lock<std::mutex> lock(_state->mutex);
    State& s = *_state;
    if (s.threadProcess != ::getpid())
        return s.queue.empty();
    for (;;) {
        if (s.queue.empty() && !s.writing)
            return true;
        // Until the current write has been under way for `stall`; a text
        // still queued is taken up at once by an idle thread.
        Clock::time_point const start = s.writing ? s.writeStarted : Clock::now();
        if (Clock::now() - start >= stall)
            return false;
        s.changed.wait_until(lock, start + stall);
    }
}

unsigned long QueuedWriter::dropped() const {
    std::lock_guard<std::mutex> lock(_state->mutex);
    return _state->dropped;
}

} // namespace base
