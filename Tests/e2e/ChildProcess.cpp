#include "ChildProcess.h"

#include "FakePowerMate.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace e2e {

int countOf(std::string const& text, std::string const& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

ChildProcess::ChildProcess(std::vector<std::string> const& argv) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    _pid = hidtest::FakePowerMate::spawn(argv, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    _reader = std::thread(&ChildProcess::collect, this, out[0], err[0]);
}

ChildProcess::~ChildProcess() {
    if (!_reaped) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    _reader.join();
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

int ChildProcess::wait(milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!_reaped) {
        int status = 0;
        pid_t r = waitpid(_pid, &status, WNOHANG);
        if (r == _pid) {
            _reaped = true;
            _status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(milliseconds(2));
    }
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_until(lock, deadline, [&] { return _outputEnded; });
    return _status;
}

int ChildProcess::stop(int signal, milliseconds timeout) {
    if (!_reaped)
        kill(_pid, signal);
    return wait(timeout);
}

} // namespace e2e
