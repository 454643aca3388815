#pragma once

#include "base/Log.h"

#include <cstdio>
#include <string>

namespace hidtest {

/// Redirects the log stream into a temporary file for the lifetime of the
/// object, then restores the stream and the reporting level. Create it before
/// threads that log start, and destroy it after they stopped.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    /// Everything logged so far.
    std::string text();

private:
    std::FILE* _saved;
    base::TLogLevel _savedLevel;
    std::FILE* _stream;
};

} // namespace hidtest
