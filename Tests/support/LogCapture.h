#pragma once

#include "base/Log.h"

#include <cstdio>
#include <string>

namespace hidtest {

/// Redirects the log stream into memory for the lifetime of the object and
/// restores it afterwards. Also restores the reporting level.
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
    char* _buffer = nullptr;
    std::size_t _size = 0;
    std::FILE* _stream;
};

} // namespace hidtest
