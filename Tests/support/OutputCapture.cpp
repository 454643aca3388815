/*
 * Points a standard descriptor at a temporary file and reads that file back. end() puts the
 * descriptor back once: it sets _saved to -1, so the destructor can follow take() without
 * restoring twice.
 */
#include "support/OutputCapture.h"

#include "base/QueuedWriter.h"

#include <unistd.h>

namespace hidtest {

OutputCapture::OutputCapture(Stream stream)
    : _stream(stream == StandardOutput ? stdout : stderr),
      _fd(stream == StandardOutput ? STDOUT_FILENO : STDERR_FILENO), _file(std::tmpfile()) {
    base::QueuedWriter::drainAll();
    // Text buffered before the capture still goes to the old target instead of the file.
    std::fflush(_stream);
    if (_file) {
        _saved = ::dup(_fd);
        ::dup2(fileno(_file), _fd);
    }
}

OutputCapture::~OutputCapture() {
    end();
    if (_file)
        std::fclose(_file);
}

void OutputCapture::end() {
    if (_saved < 0)
        return;
    base::QueuedWriter::drainAll();
    std::fflush(_stream); // what the code under test left buffered goes to the file
    ::dup2(_saved, _fd);
    ::close(_saved);
    _saved = -1;
}

std::string OutputCapture::take() {
    end();
    return written();
}

std::string OutputCapture::written() const {
    base::QueuedWriter::drainAll();
    std::string text;
    char buffer[512];
    off_t offset = 0;
    // Reads by position, because the captured descriptor shares its offset with the file and
    // moving it would misplace later output.
    for (ssize_t n; _file && (n = ::pread(fileno(_file), buffer, sizeof buffer, offset)) > 0;
         offset += n)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

} // namespace hidtest
