/*
 * Runs a program with its output and error text joined in one pipe, which is read line by line
 * under a time limit. The constructor throws nothing itself when the start fails; the other
 * methods check the process id and the descriptor before using them. Waiting gives up the process
 * id, so the destructor stops and reaps only a child that has not been waited for.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace pmtest {

ChildProcess::ChildProcess(std::vector<std::string> const& argv) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe's own ends close on exec, but the copies made here do not, so the child keeps just
    // these two.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (std::string const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
        _pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // With this end left open here, reading would never see the end of the output after the child
    // exits.
    close(pipeEnds[1]);
    _output = pipeEnds[0];
}

ChildProcess::~ChildProcess() {
    if (_pid > 0) {
        kill(_pid, SIGTERM);
        wait();
    }
    if (_output >= 0)
        close(_output);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    std::chrono::steady_clock::time_point const deadline =
        std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Text after the newline, or a line still incomplete at the timeout, stays in _pending for
        // the next call.
        std::string::size_type const newline = _pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = _pending.substr(0, newline);
            _pending.erase(0, newline + 1);
            return line;
        }
        std::chrono::milliseconds const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                  std::chrono::steady_clock::now());
        // The deadline covers all reads of the call. With 0 ms left, poll still looks once without
        // waiting.
        if (left.count() < 0 || _output < 0)
            return std::nullopt;
        pollfd p = {_output, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char buffer[4096];
        ssize_t const n = read(_output, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        _pending.append(buffer, static_cast<std::size_t>(n));
    }
}

int ChildProcess::wait() {
    if (_pid <= 0)
        return -1;
    int status = 0;
    pid_t const pid = _pid;
    // Cleared first, so a second wait returns -1 and the destructor does not signal an id that may
    // since belong to another process.
    _pid = -1;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // A child ended by a signal also gives -1, never a normal exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ChildProcess::run(std::vector<std::string> const& argv) {
    // The output is not read, so this suits programs that write little; a full pipe would block
    // them.
    ChildProcess child(argv);
    return child.wait();
}

bool ChildProcess::available(std::string const& program) {
    char const* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::string::size_type start = 0;
    while (start <= dirs.size()) {
        std::string::size_type end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string const candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace pmtest
