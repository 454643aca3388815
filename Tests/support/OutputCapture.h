#pragma once

#include <cstdio>
#include <string>

namespace hidtest {

/// Captures what reaches the standard output or standard error descriptor
/// while it lives (the "! HID error" lines, the log): the descriptor points
/// to a temporary file meanwhile. Lines queued for a writer thread
/// (base::QueuedWriter) are drained before the capture starts and before its
/// text is read, so they land where they were written. One thread.
class OutputCapture {
public:
    enum Stream { StandardOutput, StandardError };
    explicit OutputCapture(Stream stream = StandardOutput);
    /// Ends the capture (as take()).
    ~OutputCapture();
    OutputCapture(OutputCapture const&) = delete;
    OutputCapture& operator=(OutputCapture const&) = delete;

    /// Ends the capture, first flushing the C library's buffer of the stream
    /// into it, and returns all that was captured.
    std::string take();
    /// What reached the descriptor so far, read without flushing the C
    /// library's buffer first: a line that the code under test did not
    /// flush is not there yet (when the stream is no terminal, as under
    /// ctest).
    std::string written() const;

private:
    void end();

    std::FILE* _stream;
    int _fd;
    std::FILE* _file;
    int _saved = -1;
};

} // namespace hidtest
