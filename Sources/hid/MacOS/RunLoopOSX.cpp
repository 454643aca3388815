// hid::RunLoop on the main thread's CoreFoundation run loop.
//
// Two sources of our own sit in the main run loop's default mode, next to the
// IOKit manager:
// - the read end of a self-pipe, as a CFFileDescriptor source: interrupt()
//   only write()s one byte into the pipe, which is async-signal-safe, and the
//   slice under way returns because it handled that source;
// - a version-0 source for post(): calls queue under a mutex, the source is
//   signalled and the run loop woken, and a later slice runs the oldest call;
//   while calls are left, the source signals itself again for the next slice.
// With them the default mode is never empty, so an idle slice waits for its
// whole timeout rather than returning at once.
#include "hid/LoopThread.h"
#include "hid/PostedCalls.h"
#include "hid/RunLoop.h"

#include "base/Log.h"

#include <CoreFoundation/CoreFoundation.h>

#include <boost/thread/once.hpp>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace hid {

namespace {

// Set during static initialisation, before main() can install a signal
// handler; only read afterwards.
int gInterruptPipe[2] = {-1, -1};

bool configure(int fd) {
    int const flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) != -1;
}

bool openInterruptPipe() {
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    if (!configure(fds[0]) || !configure(fds[1])) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    gInterruptPipe[0] = fds[0];
    gInterruptPipe[1] = fds[1];
    return true;
}

bool const gInterruptPipeOpen = openInterruptPipe();

// Made during static initialisation, on the main thread.
LoopThread gLoopThread;

/// The sources in the main run loop; made on first use, never destroyed.
class MainLoopSources {
public:
    static MainLoopSources& instance() {
        boost::call_once(_once, [] { _instance = new MainLoopSources; });
        return *_instance;
    }

    void post(std::function<void()> call) {
        _calls.push(std::move(call));
        CFRunLoopSourceSignal(_postSource);
        CFRunLoopWakeUp(_loop);
    }

    /// Runs every queued call, and those they queue, on the calling thread.
    void runAllPosted() {
        while (_calls.runOne()) {
        }
    }

private:
    // The objects made here live as long as the process: they are never
    // released, whatever the run loop keeps of them.
    MainLoopSources()
        : _loop(CFRunLoopGetMain()), _interruptDescriptor(0), _interruptSource(0), _postSource(0) {
        if (gInterruptPipeOpen) {
            CFFileDescriptorContext context = {0, this, 0, 0, 0};
            _interruptDescriptor = CFFileDescriptorCreate(kCFAllocatorDefault, gInterruptPipe[0],
                                                          false, interrupted, &context);
            if (_interruptDescriptor) {
                CFFileDescriptorEnableCallBacks(_interruptDescriptor,
                                                kCFFileDescriptorReadCallBack);
                _interruptSource = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault,
                                                                       _interruptDescriptor, 0);
            }
            if (_interruptSource)
                CFRunLoopAddSource(_loop, _interruptSource, kCFRunLoopDefaultMode);
        }
        if (!_interruptSource) {
            LOG(base::logWARNING) << "No interrupt pipe: SIGINT takes effect when a slice ends.";
        }
        CFRunLoopSourceContext context = {0, this, 0, 0, 0, 0, 0, 0, 0, performPosted};
        _postSource = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
        CFRunLoopAddSource(_loop, _postSource, kCFRunLoopDefaultMode);
    }

    /// Drains the pipe and arms the one-shot callback again.
    static void interrupted(CFFileDescriptorRef descriptor, CFOptionFlags, void*) {
        char buffer[64];
        while (::read(gInterruptPipe[0], buffer, sizeof buffer) > 0) {
        }
        CFFileDescriptorEnableCallBacks(descriptor, kCFFileDescriptorReadCallBack);
    }

    /// Runs the oldest queued call: one per slice, as for any other source.
    /// The run loop unsignals the source before it performs it, so signalling
    /// it again leaves the next call to the next slice. Nothing the call
    /// throws crosses CoreFoundation's frames: PostedCalls logs it.
    static void performPosted(void* info) {
        MainLoopSources* const self = static_cast<MainLoopSources*>(info);
        self->_calls.runOne();
        if (!self->_calls.empty())
            CFRunLoopSourceSignal(self->_postSource);
    }

    static boost::once_flag _once;
    static MainLoopSources* _instance;

    CFRunLoopRef _loop;
    CFFileDescriptorRef _interruptDescriptor;
    CFRunLoopSourceRef _interruptSource;
    CFRunLoopSourceRef _postSource;
    PostedCalls _calls;
};

boost::once_flag MainLoopSources::_once = BOOST_ONCE_INIT;
MainLoopSources* MainLoopSources::_instance = 0;

} // namespace

// Every callback the slice runs is a handled source, so the slice returns
// after it: a timer the callback armed is seen by the caller's next timeout.
// kNoTimeout becomes a wait of years, which CoreFoundation takes as for ever.
void RunLoop::runOnce(double timeoutSeconds) {
    gLoopThread.enter();
    MainLoopSources::instance();
    CFTimeInterval const kLongestWait = 1.0e8;
    CFRunLoopRunInMode(kCFRunLoopDefaultMode,
                       timeoutSeconds < kLongestWait ? timeoutSeconds : kLongestWait, true);
}

void RunLoop::interrupt() {
    int const fd = gInterruptPipe[1];
    if (fd < 0)
        return;
    int const savedErrno = errno;
    char const byte = 0;
    ssize_t const written = ::write(fd, &byte, 1);
    static_cast<void>(written); // a full pipe already holds a pending interrupt
    errno = savedErrno;
}

void RunLoop::post(std::function<void()> call) {
    MainLoopSources::instance().post(std::move(call));
}

void RunLoop::runPosted() {
    MainLoopSources::instance().runAllPosted();
}

bool RunLoop::isLoopThread() {
    return gLoopThread.isCurrent();
}

} // namespace hid
