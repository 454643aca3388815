#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace hidtest {

namespace {

[[noreturn]] void fail(std::string const& what) {
    throw std::runtime_error("ChildProcess: " + what);
}

// The file that execvp() would run for `name`: `name` itself when it has a
// slash, else the first executable of that name in $PATH; empty when there
// is none.
std::string findExecutable(std::string const& name) {
    if (name.find('/') != std::string::npos)
        return name;
    char const* path = std::getenv("PATH");
    std::string const dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string const dir = end > start ? dirs.substr(start, end - start) : ".";
        std::string const candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// In the child: closes `fd`. On Linux a raw system call: umockdev's
// preload wraps close() with locks that another thread of the parent may
// have held at the fork (there is no preload elsewhere).
void closeInChild(long fd) {
#ifdef __linux__
    syscall(SYS_close, fd);
#else
    ::close(static_cast<int>(fd));
#endif
}

// In the child: `fd` onto `target`, or `target` closed for kClosed.
void placeDescriptor(int fd, int target) {
    if (fd == ChildProcess::kClosed)
        closeInChild(target);
    else if (fd >= 0)
        ::dup2(fd, target);
}

// A pipe whose both ends are closed at exec; false when it cannot be made.
bool makePipe(int fds[2]) {
#ifdef __linux__
    return pipe2(fds, O_CLOEXEC) == 0;
#else
    // No pipe2: a child forked by another thread in between would inherit
    // the ends until its exec, and only the tests' own children do that.
    if (::pipe(fds) != 0)
        return false;
    for (int i = 0; i < 2; ++i)
        fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    return true;
#endif
}

} // namespace

// Everything the child needs (the program's path, its arguments, /dev/null)
// is prepared before fork: the parent has other threads, and umockdev's
// preload wraps open() and close() with locks and allocation, which could
// deadlock a child forked while one of them ran. After the fork only
// async-signal-safe calls, none of them wrapped.
pid_t ChildProcess::spawn(std::vector<std::string> const& argv, int stdoutFd, int stderrFd,
                          bool withoutFileAccessOverride) {
    std::string program = findExecutable(argv.at(0));
    if (program.empty())
        program = argv.at(0);
    std::vector<char*> args;
    for (std::string const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    long maxFd = sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536)
        maxFd = 65536;
    int const devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0)
        fail(std::string("/dev/null: ") + std::strerror(errno));
    sigset_t none;
    sigemptyset(&none);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);

    pid_t pid = fork();
    if (pid != 0) {
        int const error = errno;
        ::close(devNull);
        if (pid < 0)
            fail(std::string("fork: ") + std::strerror(error));
        return pid;
    }

    ::dup2(devNull, 0);
    placeDescriptor(stdoutFd, 1);
    placeDescriptor(stderrFd, 2);
#if defined(__linux__) && defined(SYS_close_range)
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
        for (long fd = 3; fd < maxFd; ++fd)
            closeInChild(fd);
    // A clean start whatever the test's threads did: no signal blocked, and
    // none of the tool's signals ignored.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction(number, &byDefault, nullptr);
    sigprocmask(SIG_SETMASK, &none, nullptr);
#ifdef __linux__
    if (withoutFileAccessOverride) {
        // The bounding set decides what a root program gets at exec.
        prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
#else
    (void)withoutFileAccessOverride;
#endif
    ::execv(program.c_str(), args.data());
    _exit(127);
}

int ChildProcess::run(std::vector<std::string> const& argv) {
    ChildProcess child(argv);
    return child.wait();
}

bool ChildProcess::available(std::string const& program) {
    return !findExecutable(program).empty();
}

ChildProcess::ChildProcess(std::vector<std::string> const& argv, bool withoutFileAccessOverride,
                           Output output) {
    if (output == Output::Closed) {
        _pid = spawn(argv, kClosed, kClosed, withoutFileAccessOverride);
        _outputEnded = true;
        return;
    }
    int out[2];
    int err[2];
    if (!makePipe(out) || !makePipe(err))
        throw std::runtime_error("pipe failed");
    if (output == Output::Unread) {
#ifdef F_SETPIPE_SZ
        // The smallest pipe fills after a few dozen lines.
        fcntl(out[1], F_SETPIPE_SZ, 4096);
        fcntl(err[1], F_SETPIPE_SZ, 4096);
#endif
    }
    _pid = spawn(argv, out[1], err[1], withoutFileAccessOverride);
    close(out[1]);
    close(err[1]);
    _outFd = out[0];
    _errFd = err[0];
    if (output == Output::Collected)
        startCollecting();
}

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

std::string ChildProcess::takeErr() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string taken;
    taken.swap(_err);
    return taken;
}

bool ChildProcess::waitFor(std::string const& text, std::string const& needle, int count,
                           milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] { return countOf(text, needle) >= count; });
}

bool ChildProcess::waitForErr(std::string const& needle, int count, milliseconds timeout) {
    return waitFor(_err, needle, count, timeout);
}

bool ChildProcess::waitForOut(std::string const& needle, int count, milliseconds timeout) {
    return waitFor(_out, needle, count, timeout);
}

std::optional<std::string> ChildProcess::readLine(milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    std::size_t newline = std::string::npos;
    _changed.wait_for(lock, timeout, [&] {
        newline = _out.find('\n', _lineStart);
        return newline != std::string::npos || _outputEnded;
    });
    if (newline == std::string::npos)
        return std::nullopt;
    std::string line = _out.substr(_lineStart, newline - _lineStart);
    _lineStart = newline + 1;
    return line;
}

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
    if (!_reaped)
        kill(_pid, signal);
    if (!kThreadSanitizer || signal == SIGKILL)
        return wait(timeout);
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto const left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        int const status = wait(std::min(left, milliseconds(1000)));
        if (_reaped || left <= milliseconds(1000))
            return status;
        kill(_pid, signal);
    }
}

} // namespace hidtest
