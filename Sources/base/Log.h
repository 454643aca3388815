#pragma once

#include "base/LogLevel.h"

#include <cstdio>
#include <sstream>
#include <string>

namespace base {

/// The log stream, null until the first record is written, then standard error.
std::FILE*& OutputStream();

/// Points the log stream at standard error. Runs once, through Output2FILE::Stream().
void OutputStreamInit();

/// Output policy writing each record to the log stream in one piece, so that
/// records from several threads never interleave within a line.
///
/// On standard error (the log stream unless changed) a record is handed to a
/// thread of its own through a bounded queue (base::QueuedWriter), so a
/// reader that stops reading never holds up the thread that logs: while the
/// queue is full and the writing thread has been held in one write() for a
/// while, records are dropped (a reader that reads loses none, however large
/// the record), and the next record that gets through follows a WARNING record "Standard error was
/// not being read: <n> log records were dropped.". What is queued is written at exit. Any other
/// stream gets one fputs and one fflush per record, from the calling thread.
class Output2FILE {
public:
    /// The log stream, initialised on first use (thread-safe).
    static std::FILE*& Stream();
    /// Writes a finished record. Write errors are ignored.
    static void output(std::string const& record);
};

/// One log record: a prefix ("- HH:MM:SS.uuuuuu LEVEL: " and one tab per level
/// above DEBUG) followed by the message streamed into get()'s result. The
/// destructor appends the newline and hands the whole line to the policy.
template <typename OutputPolicy> class Log {
public:
    Log() = default;
    Log(Log const&) = delete;
    Log& operator=(Log const&) = delete;
    virtual ~Log();

    /// Writes the prefix for `level` and returns the stream for the message.
    std::ostringstream& get(TLogLevel level);

    /// The process-wide reporting level, INFO until changed.
    static TLogLevel& reportingLevel();
    /// The level's text, "ERROR" to "DEBUG4". No range check.
    static std::string toString(TLogLevel level);

private:
    std::ostringstream _os;
};

/// Formats the time stamp of a record: `seconds` since the epoch as local
/// HH:MM:SS, a full stop, and `microseconds` as exactly six digits.
void formatTimeStamp(long seconds, long microseconds, char (&out)[100]);
/// The same for the current time.
void formatTimeStamp(char (&out)[100]);

template <typename OutputPolicy> Log<OutputPolicy>::~Log() {
    _os << '\n';
    _os.flush();
    OutputPolicy::output(_os.str());
}

template <typename OutputPolicy> std::ostringstream& Log<OutputPolicy>::get(TLogLevel level) {
    char stamp[100];
    formatTimeStamp(stamp);
    _os << "- " << stamp << ' ' << toString(level) << ": ";
    for (int i = logDEBUG; i < level; ++i)
        _os << '\t';
    return _os;
}

template <typename OutputPolicy> TLogLevel& Log<OutputPolicy>::reportingLevel() {
    static TLogLevel level = logINFO;
    return level;
}

template <typename OutputPolicy> std::string Log<OutputPolicy>::toString(TLogLevel level) {
    static char const* const buffer[] = {"ERROR",  "WARNING", "INFO",   "DEBUG",
                                         "DEBUG1", "DEBUG2",  "DEBUG3", "DEBUG4"};
    return buffer[level];
}

using FILELog = Log<Output2FILE>;

} // namespace base

#include "base/LogMananager.h"

namespace base {
/// Turns the record's stream into void, so that LOG can be one expression.
struct LogVoidify {
    void operator&(std::ostream&) const {}
};
} // namespace base

/// The log statement: `LOG(base::logINFO) << "text" << value;`
///
/// Each statement owns a switch, a function-local static named `enabler`
/// registered on first use under the statement's file and line. When the
/// statement is disabled nothing after LOG(level) is evaluated and no record
/// is built. The statement is a single expression, so it nests in an if
/// without braces. `level` must have no side effects.
#define LOG(level)                                                                                 \
    !::base::LogMananager::isEnabled(                                                              \
        []() -> ::base::LogMananager::TEnabler& {                                                  \
            static ::base::LogMananager::TEnabler enabler = ::base::LogMananager::NOT_INIT;        \
            return enabler;                                                                        \
        }(),                                                                                       \
        (level), __FILE__, __LINE__)                                                               \
        ? static_cast<void>(0)                                                                     \
        : ::base::LogVoidify() & ::base::Log<::base::Output2FILE>().get(level)
