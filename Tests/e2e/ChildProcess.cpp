/*
 * Runs a program as a child with its standard output and error led into pipes, and lets a test
 * wait for text in them or for the child's end. For collected output the constructor starts a
 * reader thread, which owns the pipes' read ends from then on. The thread appends to two strings
 * under one mutex and signals a condition variable; the accessors and the waits look at the
 * strings under that mutex. wait() reaps the child once and keeps its status, so that no signal
 * goes to a pid already reaped.
 */
#include "ChildProcess.h"

#include "FakePowerMate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace e2e {

// Counts without overlap, as the search goes on behind each hit: "aa" is found twice in "aaaa".
// The needle must not be empty, or the search would not move on.
int countOf(std::string const& text, std::string const& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

ChildProcess::ChildProcess(std::vector<std::string> const& argv, bool withoutFileAccessOverride,
                           Output output) {
    if (output == Output::Closed) {
        _pid = hidtest::FakePowerMate::spawn(argv, hidtest::FakePowerMate::kClosed,
                                             hidtest::FakePowerMate::kClosed,
                                             withoutFileAccessOverride);
        _outputEnded = true;
        return;
    }
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (output == Output::Unread) {
        // The smallest pipe fills after a few dozen lines.
        fcntl(out[1], F_SETPIPE_SZ, 4096);
        fcntl(err[1], F_SETPIPE_SZ, 4096);
    }
    _pid = hidtest::FakePowerMate::spawn(argv, out[1], err[1], withoutFileAccessOverride);
    // The parent's copies of the write ends must go, or the reader would not meet the end of the
    // file once the child has ended.
    close(out[1]);
    close(err[1]);
    _outFd = out[0];
    _errFd = err[0];
    if (output == Output::Collected)
        startCollecting();
}

// The kill comes before the join: the reader returns only when the write ends are closed, and a
// living child would hold them open. The read ends are still here only if no reader took them
// over.
ChildProcess::~ChildProcess() {
    if (!_reaped) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    if (_reader.joinable())
        _reader.join();
    if (_outFd >= 0)
        close(_outFd);
    if (_errFd >= 0)
        close(_errFd);
}

void ChildProcess::breakPipes() {
    for (int* fd : {&_outFd, &_errFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Hands the read ends to the thread, which closes them; the members become -1 so that neither
// breakPipes() nor the destructor closes them a second time. Another call finds -1 and does
// nothing.
void ChildProcess::startCollecting() {
    if (_outFd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _collecting = true;
    }
    _reader = std::thread(&ChildProcess::collect, this, _outFd, _errFd);
    _outFd = -1;
    _errFd = -1;
}

void ChildProcess::collect(int outFd, int errFd) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (pollfd& p : fds) {
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(p.fd, buffer, sizeof buffer);
            // Data left in the pipe after a hang-up is read first; only the end of the file or an
            // error retires a pipe. poll() ignores an entry whose descriptor is negative.
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            std::lock_guard<std::mutex> lock(_mutex);
            (p.fd == outFd ? _out : _err).append(buffer, static_cast<std::size_t>(n));
            _changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Set after a failed poll() too, since wait() would otherwise sleep until its deadline.
    _outputEnded = true;
    _changed.notify_all();
}

std::string ChildProcess::out() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _out;
}

std::string ChildProcess::err() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _err;
}

// Empties the store as well, so that a later waitForErr() counts only in what arrives from now on.
std::string ChildProcess::takeErr() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string taken;
    taken.swap(_err);
    return taken;
}

bool ChildProcess::waitFor(std::string const& text, std::string const& needle, int count,
                           milliseconds timeout) {
    // `text` is _out or _err itself, so it is read only with the lock held. Each wake-up counts
    // from its beginning, so text that came before the call counts too.
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return countOf(text, needle) >= count; });
}

bool ChildProcess::waitForErr(std::string const& needle, int count, milliseconds timeout) {
    return waitFor(_err, needle, count, timeout);
}

bool ChildProcess::waitForOut(std::string const& needle, int count, milliseconds timeout) {
    return waitFor(_out, needle, count, timeout);
}

// Returns -1 on a timeout and also for a child that a signal ended, whose number is kept in
// _signal. Once the child is reaped, further calls return the stored status.
int ChildProcess::wait(milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!_reaped) {
        int status = 0;
        pid_t r = waitpid(_pid, &status, WNOHANG);
        if (r == _pid) {
            _reaped = true;
            _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            _signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(milliseconds(2));
    }
    // The child can be gone while its last output is still in the pipe: the reader gets until the
    // same deadline to take it, so that out() and err() are complete afterwards.
    std::unique_lock<std::mutex> lock(_mutex);
    if (_collecting)
        _changed.wait_until(lock, deadline, [&] { return _outputEnded; });
    return _status;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

// The thread sanitizer holds back a signal that arrives while its thread is
// outside a call it treats as blocking, to run the handler later, and now and
// then never runs it (seen with SIGINT arriving during a write()). Under it,
// a program that has not ended after a second is sent the signal again.
int ChildProcess::stop(int signal, milliseconds timeout) {
    // The pid of a reaped child may already belong to another process.
    if (!_reaped)
        kill(_pid, signal);
    if (!kThreadSanitizer || signal == SIGKILL)
        return wait(timeout);
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto const left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        int const status = wait(std::min(left, milliseconds(1000)));
        // With a timeout of 2500 ms the waits are 1000, 1000 and 500 ms, and the signal is
        // repeated after the first two. _reaped is asked because a status of -1 does not tell a
        // timeout from a death by signal.
        if (_reaped || left <= milliseconds(1000))
            return status;
        kill(_pid, signal);
    }
}

} // namespace e2e
