/*
 * Carries finished log records to the log stream and formats their time stamps.
 * Output2FILE::output() gets the stream from Stream(), which points it at standard error on first
 * use; records for standard error then pass through one shared QueuedWriter, and other streams are
 * written directly. That writer calls back into droppedRecordsNotice() when it has losses to
 * report.
 */
#include "base/Log.h"

#include "base/QueuedWriter.h"

#include <boost/thread/once.hpp>

#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace base {

namespace {

/// Output policy that keeps the record instead of writing it, so that the
/// notice of dropped records has the format of every other record.
struct KeepRecord {
    static thread_local std::string kept;
    static void output(std::string const& record) { kept = record; }
};
thread_local std::string KeepRecord::kept;

std::string droppedRecordsNotice(unsigned long dropped) {
    // The temporary Log dies at the end of this statement, and its destructor fills `kept`, so the
    // text is ready for the return. `kept` is per thread because both logging threads and the
    // writer's own thread may build a notice.
    Log<KeepRecord>().get(logWARNING)
        << "Standard error was not being read: " << dropped
        << (dropped == 1 ? " log record was" : " log records were") << " dropped.";
    return std::move(KeepRecord::kept);
}

QueuedWriter& standardError() {
    static QueuedWriter& writer =
        QueuedWriter::lastingUntilExit(STDERR_FILENO, &droppedRecordsNotice);
    return writer;
}

} // namespace

std::FILE*& OutputStream() {
    static std::FILE* pStream = nullptr;
    return pStream;
}

void OutputStreamInit() {
    OutputStream() = stderr;
}

std::FILE*& Output2FILE::Stream() {
    // The first call replaces whatever OutputStream() held, so another stream must be set after
    // it.
    static boost::once_flag once = BOOST_ONCE_INIT;
    boost::call_once(once, &OutputStreamInit);
    return OutputStream();
}

void Output2FILE::output(std::string const& record) {
    std::FILE* stream = Stream();
    // A null stream discards the record.
    if (!stream)
        return;
    if (stream == stderr) {
        standardError().write(record);
        return;
    }
    std::fputs(record.c_str(), stream);
    std::fflush(stream);
}

void formatTimeStamp(char (&out)[100]) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    formatTimeStamp(static_cast<long>(tv.tv_sec), static_cast<long>(tv.tv_usec), out);
}

void formatTimeStamp(long seconds, long microseconds, char (&out)[100]) {
    struct tm local;
    time_t const time_s = static_cast<time_t>(seconds);
    localtime_r(&time_s, &local);
    char time[100];
    std::strftime(time, sizeof time, "%X", &local);
    // HH:MM:SS is 8 characters; the precision only bounds an unusual locale.
    std::snprintf(out, sizeof out, "%.70s.%06ld", time, microseconds);
}

} // namespace base
