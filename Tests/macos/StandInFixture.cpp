#include "StandInFixture.h"

#include "hid/RunLoop.h"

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
    // A zero timeout keeps this from waiting, and returning after one source lets each be counted.
    // Any other result ends the loop, so a mode with nothing in it gives 0.
    while (CFRunLoopRunInMode(mode, 0, true) == kCFRunLoopRunHandledSource)
        ++handled;
    return handled;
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
