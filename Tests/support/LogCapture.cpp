/*
 * Sends the log to a temporary file that can be read back while the capture goes on. The
 * constructor saves the stream and the level before it swaps the stream, and the destructor puts
 * both back before it closes the file.
 */
#include "support/LogCapture.h"

#include <unistd.h>

namespace hidtest {

LogCapture::LogCapture()
    : _saved(base::Output2FILE::Stream()), _savedLevel(base::FILELog::reportingLevel()),
      _stream(std::tmpfile()) {
    base::OutputStream() = _stream;
}

LogCapture::~LogCapture() {
    base::OutputStream() = _saved;
    base::FILELog::reportingLevel() = _savedLevel;
    std::fclose(_stream);
}

std::string LogCapture::text() {
    std::fflush(_stream);
    std::string out;
    char buffer[4096];
    off_t offset = 0;
    // pread leaves the file's own offset alone, so later records still land after the earlier
    // ones.
    for (ssize_t n; (n = pread(fileno(_stream), buffer, sizeof buffer, offset)) > 0; offset += n)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

} // namespace hidtest
