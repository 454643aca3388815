#include "LogCapture.h"

#include <cstdlib>

namespace hidtest {

LogCapture::LogCapture()
    : _saved(base::Output2FILE::Stream()), _savedLevel(base::FILELog::reportingLevel()),
      _stream(open_memstream(&_buffer, &_size)) {
    base::OutputStream() = _stream;
}

LogCapture::~LogCapture() {
    base::OutputStream() = _saved;
    base::FILELog::reportingLevel() = _savedLevel;
    std::fclose(_stream);
    std::free(_buffer);
}

std::string LogCapture::text() {
    std::fflush(_stream);
    return std::string(_buffer, _size);
}

} // namespace hidtest
