#pragma once

#include "support/Text.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hidtest {

using std::chrono::milliseconds;

/// A program started as a child process, its standard output and error
/// collected by a thread of this object. Under the fake knob's testbed
/// (FakePowerMate) the child inherits the preload and the testbed. The
/// destructor kills the program if it still runs.
class ChildProcess {
public:
    /// What the program's standard output and error are.
    enum class Output {
        Collected, ///< pipes that a thread of this object reads
        Unread,    ///< pipes of one page that nobody reads until startCollecting()
        Closed,    ///< closed: out() and err() stay empty
    };

    /// Starts `argv`; see spawn() for what it inherits and for
    /// `withoutFileAccessOverride`. Throws std::runtime_error when it cannot
    /// fork; a program that cannot be run exits with 127.
    explicit ChildProcess(std::vector<std::string> const& argv,
                          bool withoutFileAccessOverride = false,
                          Output output = Output::Collected);
    ~ChildProcess();
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    pid_t pid() const { return _pid; }
    std::string out() const;
    std::string err() const;
    /// Standard error so far, which is then forgotten: later calls and waits
    /// see only what comes after (so that long runs do not rescan it all).
    std::string takeErr();

    /// Waits until standard error (or output) holds `needle` `count` times.
    bool waitForErr(std::string const& needle, int count = 1, milliseconds timeout = kTimeout);
    bool waitForOut(std::string const& needle, int count = 1, milliseconds timeout = kTimeout);
    /// The next whole line of standard output not read by readLine() yet
    /// (without the newline), or nothing when none is complete within
    /// `timeout`.
    std::optional<std::string> readLine(milliseconds timeout);

    /// Sends `signal` (if still running) and waits for the exit; returns the
    /// exit status, or -1 when it did not exit normally within the timeout.
    /// Under the thread sanitizer, which may drop a signal, a signal other
    /// than SIGKILL is sent again each second until the program ends.
    int stop(int signal, milliseconds timeout = kTimeout);
    /// Waits for the program to exit by itself and for the end of its output
    /// (if it is being collected); the exit status or -1.
    int wait(milliseconds timeout = kTimeout);
    /// With Output::Unread: starts reading the pipes, also after the exit.
    void startCollecting();
    /// With Output::Unread: closes the pipes' read ends instead, so that the
    /// program's next write to either meets a broken pipe.
    void breakPipes();
    /// The signal that ended the program once stop() or wait() saw it end;
    /// 0 while it runs or when it exited normally.
    int terminatingSignal() const { return _signal; }

    static constexpr milliseconds kTimeout{10000};

    /// Runs `argv` to its end (at most kTimeout); its exit status, or -1.
    static int run(std::vector<std::string> const& argv);
    /// Whether `program` is found in $PATH.
    static bool available(std::string const& program);

    /// For spawn(): the child's stdout or stderr is closed.
    static constexpr int kClosed = -2;

    /// Starts `argv` (argv[0] searched in $PATH) as a child that inherits the
    /// environment. The child gets stdin from /dev/null, stdout and stderr on
    /// `stdoutFd` and `stderrFd` (-1: inherited, kClosed: closed), no other
    /// descriptor (so it never holds a pty master), no blocked signal, and
    /// the default action for SIGINT, SIGTERM, SIGHUP and SIGPIPE. Fork-safe
    /// in a threaded test under umockdev's preload: after fork the child
    /// makes only async-signal-safe calls that the preload does not wrap.
    /// With `withoutFileAccessOverride` a root child loses CAP_DAC_OVERRIDE
    /// and CAP_DAC_READ_SEARCH (so file modes bind it). Returns the pid;
    /// throws std::runtime_error when fork fails.
    static pid_t spawn(std::vector<std::string> const& argv, int stdoutFd = -1, int stderrFd = -1,
                       bool withoutFileAccessOverride = false);

private:
    bool waitFor(std::string const& text, std::string const& needle, int count,
                 milliseconds timeout);
    void collect(int outFd, int errFd);

    pid_t _pid = -1;
    int _status = -1;
    int _signal = 0;
    bool _reaped = false;
    bool _outputEnded = false;
    bool _collecting = false;
    int _outFd = -1; // read ends not yet collected
    int _errFd = -1;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::string _out;
    std::string _err;
    std::size_t _lineStart = 0; // of the next line of _out for readLine()
    std::thread _reader;
};

} // namespace hidtest
