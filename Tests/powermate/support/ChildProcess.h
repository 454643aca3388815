#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pmtest {

/// A program run as a child process with its standard output (and error) read
/// through a pipe. The destructor ends it (SIGTERM to its pid) and reaps it.
class ChildProcess {
public:
    /// Starts `argv[0]`, looked up in PATH. Check started().
    explicit ChildProcess(std::vector<std::string> const& argv);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    bool started() const { return _pid > 0; }

    /// The next whole line of output (without the newline), or nothing when
    /// none is complete within `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

    /// Waits for the program to end by itself; its exit status, or -1.
    int wait();

    /// Runs `argv` to its end; its exit status, or -1 when it could not start.
    static int run(std::vector<std::string> const& argv);

    /// Whether `program` is found in PATH.
    static bool available(std::string const& program);

private:
    pid_t _pid = -1;
    int _output = -1;
    std::string _pending;
};

} // namespace pmtest
