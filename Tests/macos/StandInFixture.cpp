#include "StandInFixture.h"

#include "base/QueuedWriter.h"
#include "hid/RunLoop.h"

#include <unistd.h>

namespace macostest {

void StandInTest::SetUp() {
    standin::reset();
    // Makes the run loop's own sources once, and runs what earlier tests left
    // queued, before the count is taken.
    hid::RunLoop::runOnce(0);
    drain();
    standin::reset();
    _liveAtStart = standin::liveObjects();
    _errorsTaken = 0;
}

void StandInTest::TearDown() {
    std::vector<std::string> const errors = standin::errors();
    for (std::size_t i = _errorsTaken; i < errors.size(); ++i)
        ADD_FAILURE() << "stand-in: " << errors[i];
    standin::reset(); // releases the world's devices: what stays alive leaked
    for (std::string const& error : standin::errors())
        ADD_FAILURE() << "stand-in: " << error;
    EXPECT_EQ(_liveAtStart, standin::liveObjects())
        << "CoreFoundation objects created and not released";
}

std::vector<std::string> StandInTest::takeErrors() {
    std::vector<std::string> const errors = standin::errors();
    std::vector<std::string> taken(errors.begin() + static_cast<long>(_errorsTaken), errors.end());
    _errorsTaken = errors.size();
    return taken;
}

int StandInTest::drain(CFStringRef mode) {
    int handled = 0;
    while (CFRunLoopRunInMode(mode, 0, true) == kCFRunLoopRunHandledSource)
        ++handled;
    return handled;
}

// Error lines go out through a thread of their own: what it holds is written
// before the descriptor changes hands and before the capture ends.
StreamCapture::StreamCapture(Stream stream) : _stream(stream) {
    base::QueuedWriter::drainAll();
    if (_stream == StandardOutput)
        ::testing::internal::CaptureStdout();
    else
        ::testing::internal::CaptureStderr();
}

StreamCapture::~StreamCapture() {
    take();
}

std::string StreamCapture::take() {
    if (_taken)
        return std::string();
    _taken = true;
    base::QueuedWriter::drainAll();
    return _stream == StandardOutput ? ::testing::internal::GetCapturedStdout()
                                     : ::testing::internal::GetCapturedStderr();
}

DescriptorCapture::DescriptorCapture() : _file(std::tmpfile()), _saved(-1) {
    base::QueuedWriter::drainAll();
    std::fflush(stdout);
    if (_file) {
        _saved = ::dup(1);
        ::dup2(fileno(_file), 1);
    }
}

DescriptorCapture::~DescriptorCapture() {
    base::QueuedWriter::drainAll();
    std::fflush(stdout); // what the code under test left buffered goes to the file
    if (_saved >= 0) {
        ::dup2(_saved, 1);
        ::close(_saved);
    }
    if (_file)
        std::fclose(_file);
}

std::string DescriptorCapture::written() const {
    base::QueuedWriter::drainAll();
    std::string text;
    char buffer[512];
    off_t offset = 0;
    for (ssize_t n; _file && (n = ::pread(fileno(_file), buffer, sizeof buffer, offset)) > 0;
         offset += n)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

std::vector<std::string> lifecycleCalls(const void* object) {
    std::vector<std::string> names;
    for (standin::Call const& call : standin::calls())
        if (call.object == object && call.function != "IOHIDDeviceGetProperty" &&
            call.function != "CFRetain")
            names.push_back(call.function);
    return names;
}

} // namespace macostest
