// The stand-in's run loops: one per thread, with version-0 and
// file-descriptor sources, and the delivery of the simulated IOKit events.
// CFRunLoopRunInMode handles one ready source at a time and otherwise waits
// in poll() for its real timeout, a wake-up or a readable descriptor.
#include "Objects.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace standin;

namespace {

// Static initialisation runs on the main thread.
std::thread::id const gMainThread = std::this_thread::get_id();

// The ends of a loop's wake pipe stay -1 when pipe() failed, hence the check before writing.
void writeByte(int fd) {
    if (fd < 0)
        return;
    char const byte = 1;
    ssize_t const n = ::write(fd, &byte, 1);
    static_cast<void>(n); // a full pipe already holds a wake-up
}

// Empties the pipe, so that any number of pending wake-ups counts as one. It relies on the read
// end being non-blocking, as loopFor() sets it: on a blocking descriptor the read after the last
// byte would hang.
void drain(int fd) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

StandInIOHIDDevice* deviceOf(IOHIDDeviceRef ref) {
    return static_cast<StandInIOHIDDevice*>(ref);
}

// Decides whether running `mode` has any point. A source counts by being added, whether or not it
// is signalled or readable.
bool modeHasSources(World& w, StandInCFRunLoop* loop, std::string const& mode) {
    for (std::pair<CFRunLoopSourceRef, std::string> const& entry : loop->sources)
        if (entry.second == mode)
            return true;
    // Scheduled devices and managers count as well, because their events arrive through the
    // world's queue and not through an entry in loop->sources.
    for (StandInIOHIDDevice* device : w.devices)
        if (isScheduledOn(device->scheduled, loop, mode))
            return true;
    for (StandInIOHIDManager* manager : w.managers)
        if (isScheduledOn(manager->scheduled, loop, mode))
            return true;
    return false;
}

/// One source taken for handling, with what the call needs once the world's
/// mutex is let go. The objects it names are retained until finish().
struct Delivery {
    enum Type { Version0, Descriptor, Matching, Removal, Report } type = Version0;
    // The type decides which of these are set: source for Version0, descriptor for Descriptor,
    // device and manager for Matching and Removal, device alone for Report.
    StandInCFRunLoopSource* source = nullptr;
    StandInCFFileDescriptor* descriptor = nullptr;
    StandInIOHIDDevice* device = nullptr;
    StandInIOHIDManager* manager = nullptr;
    IOHIDDeviceCallback deviceCallback = nullptr;
    IOReturn result = kIOReturnSuccess;
    std::vector<std::pair<IOHIDReportCallback, void*>> reportCallbacks;
    void* context = nullptr;
    uint8_t* buffer = nullptr;
    CFIndex length = 0;
    std::function<void()> before;
    std::function<void()> after;

    // CFRunLoopRunInMode lets go of its lock around this call, so it works from what the delivery
    // copied or retained and does not consult the world.
    void invoke() {
        switch (type) {
        case Version0:
            if (source->context.perform)
                source->context.perform(source->context.info);
            break;
        case Descriptor:
            descriptor->callout(descriptor, kCFFileDescriptorReadCallBack,
                                descriptor->context.info);
            break;
        case Matching:
        case Removal:
            if (deviceCallback)
                deviceCallback(context, result, manager, device);
            break;
        case Report:
            if (before)
                before();
            // Every registered callback gets the same buffer and length, in registration order.
            // The list is a copy, so a callback that registers or unregisters others does not
            // disturb this loop.
            for (std::pair<IOHIDReportCallback, void*> const& registered : reportCallbacks)
                registered.first(registered.second, kIOReturnSuccess, device, kIOHIDReportTypeInput,
                                 0, buffer, length);
            if (after)
                after();
            break;
        }
    }

    // Needs the world's mutex again, since a last release runs the object's finalize(). It pairs
    // with the references that takeEvent() and takeReady() put into the delivery.
    void finish(World& w) {
        w.release(source, "CFRunLoopRunInMode");
        w.release(descriptor, "CFRunLoopRunInMode");
        w.release(device, "CFRunLoopRunInMode");
        w.release(manager, "CFRunLoopRunInMode");
    }
};

/// Takes the first event deliverable on (loop, mode), dropping on the way the
/// reports that can no longer be delivered anywhere.
bool takeEvent(World& w, StandInCFRunLoop* loop, std::string const& mode, unsigned long long before,
               Delivery& d) {
    // The queue is ordered by seq, because World::queue() numbers events as it appends them.
    // Events and source signals draw from the same counter, which makes their numbers comparable.
    // With a source signalled at 5 and deliverable events at 4 and 7, event 4 goes first, then the
    // source, then event 7.
    for (std::deque<Event>::iterator it = w.events.begin(); it != w.events.end();) {
        if (it->seq > before)
            return false;
        StandInIOHIDDevice* device = deviceOf(it->device);
        if (it->type == Event::Report) {
            // A report needs an open device and a registered buffer at delivery time, not just
            // when it was queued. The event is copied before the erase because its device
            // reference must still be released afterwards.
            if (!device->open || !device->buffer) {
                Event dropped = *it;
                it = w.events.erase(it);
                w.release(deviceOf(dropped.device), "event");
                continue;
            }
            // The report stays queued, since another loop or mode may be the one the device is
            // scheduled on.
            if (!isScheduledOn(device->scheduled, loop, mode)) {
                ++it;
                continue;
            }
            Call call;
            call.function = "deliver InputReport";
            call.object = device;
            call.loop = loop;
            call.mode = mode;
            w.record(call);
            // A report longer than the registered buffer is cut to fit: 64 bytes into a buffer of
            // 8 copies 8, and the callbacks are told a length of 8.
            std::size_t const n = std::min<std::size_t>(
                it->bytes.size(), static_cast<std::size_t>(device->bufferSize));
            if (n)
                std::memcpy(device->buffer, it->bytes.data(), n);
            d.type = Delivery::Report;
            d.device = device; // the event's reference passes to the delivery
            d.reportCallbacks = device->callbacks;
            d.buffer = device->buffer;
            d.length = static_cast<CFIndex>(n);
            d.before = w.beforeReport;
            d.after = w.afterReport;
            w.events.erase(it);
            return true;
        }
        StandInIOHIDManager* manager = static_cast<StandInIOHIDManager*>(it->manager);
        // Matching and removal events follow the manager's schedule, not the device's, and wait in
        // the queue until the manager's loop runs the right mode.
        if (!isScheduledOn(manager->scheduled, loop, mode)) {
            ++it;
            continue;
        }
        bool const matching = it->type == Event::Matched;
        Call call;
        call.function = matching ? "deliver DeviceMatching" : "deliver DeviceRemoval";
        call.object = manager;
        call.loop = loop;
        call.mode = mode;
        call.context = matching ? manager->matchingContext : manager->removalContext;
        w.record(call);
        d.type = matching ? Delivery::Matching : Delivery::Removal;
        d.device = device;
        d.manager = manager;
        // The event held no reference to its manager, so one is taken here to keep it alive during
        // the callback. The device needs none, as the event's own reference moves to the delivery.
        w.retain(manager);
        // The callback and its context are read now and not when the event was queued, so a later
        // registration applies to events already waiting. With no callback set the event is still
        // used up, and invoke() calls nothing.
        d.deviceCallback = matching ? manager->matchingCallback : manager->removalCallback;
        d.context = matching ? manager->matchingContext : manager->removalContext;
        d.result = it->result;
        w.events.erase(it);
        return true;
    }
    return false;
}

// Picks at most one thing to handle, under the world's mutex: events older than the earliest
// signalled source, then that source, then a readable descriptor. Descriptors therefore get a turn
// only when no event or signal is ready for this mode.
bool takeReady(World& w, StandInCFRunLoop* loop, std::string const& mode, Delivery& d) {
    StandInCFRunLoopSource* signalled = nullptr;
    for (std::pair<CFRunLoopSourceRef, std::string> const& entry : loop->sources) {
        StandInCFRunLoopSource* source = static_cast<StandInCFRunLoopSource*>(entry.first);
        if (entry.second == mode && source->valid && source->signalled &&
            (!signalled || source->signalSeq < signalled->signalSeq))
            signalled = source;
    }
    // Without a signalled source the limit is the largest unsigned value, so no event is held
    // back.
    if (takeEvent(w, loop, mode, signalled ? signalled->signalSeq : ~0ull, d))
        return true;
    if (signalled) {
        // Cleared before perform runs, so that a signal raised from within perform is registered
        // as a new one and handled on a later pass.
        signalled->signalled = false;
        d.type = Delivery::Version0;
        d.source = signalled;
        w.retain(signalled);
        return true;
    }
    for (std::pair<CFRunLoopSourceRef, std::string> const& entry : loop->sources) {
        StandInCFRunLoopSource* source = static_cast<StandInCFRunLoopSource*>(entry.first);
        StandInCFFileDescriptor* descriptor =
            static_cast<StandInCFFileDescriptor*>(source->descriptor);
        if (entry.second != mode || !source->valid || !descriptor || !descriptor->valid ||
            !(descriptor->enabled & kCFFileDescriptorReadCallBack))
            continue;
        pollfd p = {descriptor->fd, POLLIN, 0};
        // The zero timeout makes this a check and not a wait. POLLHUP counts as ready so that the
        // callout gets to see the end of a closed pipe.
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP))) {
            // Read callbacks are one-shot, as in CoreFoundation: the callout has to enable them
            // again to be called for further data.
            descriptor->enabled &= ~static_cast<CFOptionFlags>(kCFFileDescriptorReadCallBack);
            d.type = Delivery::Descriptor;
            d.descriptor = descriptor;
            w.retain(descriptor);
            return true;
        }
    }
    return false;
}

// A source may sit in several loops and modes, and each entry owns one reference. The caller must
// hold a reference of its own, or the release here could be the last while the search is still
// going on.
void removeFromLoops(World& w, StandInCFRunLoopSource* source) {
    for (std::pair<std::thread::id const, StandInCFRunLoop*>& entry : w.loops) {
        std::vector<std::pair<CFRunLoopSourceRef, std::string>>& sources = entry.second->sources;
        for (std::size_t i = 0; i < sources.size();) {
            // After an erase the next entry has moved to index i, so i advances only when nothing
            // was removed.
            if (sources[i].first == source) {
                sources.erase(sources.begin() + static_cast<long>(i));
                w.release(source, "CFRunLoopSourceInvalidate");
            } else {
                ++i;
            }
        }
    }
}

} // namespace

namespace standin {

// Must be called with the mutex held. The loop is created for the thread asked about, not the
// calling one, so CFRunLoopGetMain works from any thread even before the main thread has used its
// loop.
StandInCFRunLoop* World::loopFor(std::thread::id thread) {
    std::map<std::thread::id, StandInCFRunLoop*>::iterator it = loops.find(thread);
    if (it != loops.end())
        return it->second;
    StandInCFRunLoop* loop = new StandInCFRunLoop;
    // Has to be set before adopt(), which adds every object that is not immortal to the live
    // count.
    loop->immortal = true;
    loop->thread = thread;
    // pipe() and fcntl() rather than Linux's pipe2, so that the stand-in
    // builds on macOS too.
    if (::pipe(loop->wake) != 0)
        error(std::string("CFRunLoop: pipe failed: ") + std::strerror(errno));
    // Non-blocking mode lets drain() stop at an empty pipe and keeps writeByte() from blocking on
    // a full one. Close-on-exec keeps both ends out of programs the process starts.
    for (int fd : loop->wake)
        if (fd >= 0) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    adopt(loop);
    loops[thread] = loop;
    return loop;
}

// Wakes every loop instead of working out which one is concerned; a loop with nothing to do looks
// again and goes back to waiting.
void World::wakeAll() {
    for (std::pair<std::thread::id const, StandInCFRunLoop*> const& entry : loops)
        writeByte(entry.second->wake[1]);
}

// Takes no reference itself: the caller hands over one on event.device, which is released when the
// event is dropped or its delivery finishes. Numbering and appending together keep the queue
// sorted, as takeEvent() requires.
void World::queue(Event event) {
    event.seq = ++seq;
    events.push_back(std::move(event));
    wakeAll();
}

bool isScheduledOn(std::vector<Schedule> const& schedules, CFRunLoopRef loop,
                   std::string const& mode) {
    for (Schedule const& schedule : schedules)
        if (schedule.first == loop && schedule.second == mode)
            return true;
    return false;
}

} // namespace standin

void StandInCFRunLoopSource::finalize() {
    World& w = World::get();
    if (context.release && context.info)
        context.release(context.info);
    // Gives back the reference taken in CFFileDescriptorCreateRunLoopSource.
    w.release(static_cast<StandInCFFileDescriptor*>(descriptor), "CFRelease");
    descriptor = nullptr;
}

void StandInCFFileDescriptor::finalize() {
    // An invalidated descriptor was already closed if it had to be. Closing the number again could
    // hit an unrelated file that has since been given it.
    if (valid && closeOnInvalidate)
        ::close(fd);
    valid = false;
    if (context.release && context.info)
        context.release(context.info);
}

extern "C" {

const CFRunLoopMode kCFRunLoopDefaultMode = StandInCFStringMakeConstant("kCFRunLoopDefaultMode");

CFTypeID CFRunLoopGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::RunLoop);
}

CFRunLoopRef CFRunLoopGetCurrent(void) {
    World& w = World::get();
    Lock lock(w.mutex);
    return w.loopFor(std::this_thread::get_id());
}

CFRunLoopRef CFRunLoopGetMain(void) {
    World& w = World::get();
    Lock lock(w.mutex);
    return w.loopFor(gMainThread);
}

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled) {
    using Clock = std::chrono::steady_clock;
    // Negative times count as zero. Even then a ready source is handled, because the deadline is
    // looked at only after takeReady() finds nothing.
    Clock::time_point const deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(seconds, 0.0)));
    World& w = World::get();
    std::unique_lock<std::recursive_mutex> lock(w.mutex);
    StandInCFString* m = w.as<StandInCFString>(mode, "CFRunLoopRunInMode");
    if (!m)
        return kCFRunLoopRunFinished;
    // Copied because the mutex is released during callbacks and waits, when the caller's mode
    // string could be released.
    std::string const modeName = m->utf8;
    StandInCFRunLoop* loop = w.loopFor(std::this_thread::get_id());
    for (;;) {
        // As on the platform, a mode with nothing in it returns at once.
        if (!modeHasSources(w, loop, modeName))
            return kCFRunLoopRunFinished;
        Delivery d;
        if (takeReady(w, loop, modeName, d)) {
            // Callbacks run without this lock, so other threads can use the API meanwhile. The
            // mutex is taken again before finish(), which may finalise objects.
            lock.unlock();
            d.invoke();
            lock.lock();
            d.finish(w);
            if (returnAfterSourceHandled)
                return kCFRunLoopRunHandledSource;
            continue;
        }
        Clock::time_point const now = Clock::now();
        if (now >= deadline)
            return kCFRunLoopRunTimedOut;
        // The set is rebuilt for each wait, as sources and enabled callbacks may have changed
        // while the mutex was free. The wake pipe is part of it, so that a change made during the
        // wait can end it.
        std::vector<pollfd> fds;
        fds.push_back(pollfd{loop->wake[0], POLLIN, 0});
        for (std::pair<CFRunLoopSourceRef, std::string> const& entry : loop->sources) {
            StandInCFRunLoopSource* source = static_cast<StandInCFRunLoopSource*>(entry.first);
            StandInCFFileDescriptor* descriptor =
                static_cast<StandInCFFileDescriptor*>(source->descriptor);
            if (entry.second == modeName && descriptor && descriptor->valid &&
                (descriptor->enabled & kCFFileDescriptorReadCallBack))
                fds.push_back(pollfd{descriptor->fd, POLLIN, 0});
        }
        // Rounded up, so that 2.3 ms left becomes 3. Rounding down would turn the last fraction of
        // a millisecond into zero-timeout polls in a busy loop.
        int const timeoutMs = static_cast<int>(
            std::ceil(std::chrono::duration<double, std::milli>(deadline - now).count()));
        lock.unlock();
        ::poll(fds.data(), fds.size(), std::max(timeoutMs, 1)); // EINTR: look again
        // Drained before the state is examined again. A byte written after this point stays in the
        // pipe and ends the next poll at once, so no wake-up gets lost in between.
        drain(loop->wake[0]);
        lock.lock();
    }
}

// The byte stays in the pipe until the loop reads it, so a wake-up sent before the loop starts
// waiting still takes effect.
void CFRunLoopWakeUp(CFRunLoopRef rl) {
    World& w = World::get();
    Lock lock(w.mutex);
    if (StandInCFRunLoop* loop = w.as<StandInCFRunLoop>(rl, "CFRunLoopWakeUp"))
        writeByte(loop->wake[1]);
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFRunLoop* loop = w.as<StandInCFRunLoop>(rl, "CFRunLoopAddSource");
    StandInCFRunLoopSource* s = w.as<StandInCFRunLoopSource>(source, "CFRunLoopAddSource");
    StandInCFString* m = w.as<StandInCFString>(mode, "CFRunLoopAddSource");
    if (!loop || !s || !m)
        return;
    // Adding the same source to the same mode again changes nothing, whereas a second mode gets
    // its own entry and its own reference.
    for (std::pair<CFRunLoopSourceRef, std::string> const& entry : loop->sources)
        if (entry.first == s && entry.second == m->utf8)
            return;
    w.retain(s);
    loop->sources.emplace_back(s, m->utf8);
    if (s->context.schedule)
        s->context.schedule(s->context.info, loop, mode);
    // A loop already waiting has to rebuild its poll set to include a descriptor that comes with
    // the new source.
    writeByte(loop->wake[1]);
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFRunLoop* loop = w.as<StandInCFRunLoop>(rl, "CFRunLoopRemoveSource");
    StandInCFRunLoopSource* s = w.as<StandInCFRunLoopSource>(source, "CFRunLoopRemoveSource");
    StandInCFString* m = w.as<StandInCFString>(mode, "CFRunLoopRemoveSource");
    if (!loop || !s || !m)
        return;
    for (std::size_t i = 0; i < loop->sources.size(); ++i) {
        if (loop->sources[i].first == s && loop->sources[i].second == m->utf8) {
            loop->sources.erase(loop->sources.begin() + static_cast<long>(i));
            if (s->context.cancel)
                s->context.cancel(s->context.info, loop, mode);
            // Released last, because cancel still needs the source's context. Returning after one
            // match is enough, since CFRunLoopAddSource admits no duplicates.
            w.release(s, "CFRunLoopRemoveSource");
            return;
        }
    }
}

CFTypeID CFRunLoopSourceGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::RunLoopSource);
}

CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef /*allocator*/, CFIndex /*order*/,
                                         CFRunLoopSourceContext* context) {
    World& w = World::get();
    Lock lock(w.mutex);
    if (!context || context->version != 0) {
        w.error("CFRunLoopSourceCreate: only version-0 contexts are simulated");
        return nullptr;
    }
    StandInCFRunLoopSource* source = new StandInCFRunLoopSource;
    source->context = *context;
    // The value that retain returns replaces info, so perform and release later receive that one
    // and not the caller's pointer.
    if (source->context.retain && source->context.info)
        source->context.info = const_cast<void*>(source->context.retain(source->context.info));
    return w.adopt(source);
}

void CFRunLoopSourceSignal(CFRunLoopSourceRef source) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFRunLoopSource* s = w.as<StandInCFRunLoopSource>(source, "CFRunLoopSourceSignal");
    // Repeated signals before handling merge into one and keep the first number, and with it the
    // place in the order. No loop is woken here: a waiting one notices the signal only after
    // CFRunLoopWakeUp or another wake-up.
    if (s && !s->signalled) {
        s->signalled = true;
        s->signalSeq = ++w.seq;
    }
}

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFRunLoopSource* s = w.as<StandInCFRunLoopSource>(source, "CFRunLoopSourceInvalidate");
    if (!s)
        return;
    s->valid = false;
    // The loops may hold the last references, so this temporary one keeps the source from being
    // finalised in the middle of the removal.
    w.retain(s);
    removeFromLoops(w, s);
    w.release(s, "CFRunLoopSourceInvalidate");
}

// --- CFFileDescriptor ---------------------------------------------------------

CFTypeID CFFileDescriptorGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::FileDescriptor);
}

CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef /*allocator*/,
                                           CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate,
                                           CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context) {
    World& w = World::get();
    Lock lock(w.mutex);
    if (fd < 0 || !callout) {
        w.error("CFFileDescriptorCreate: needs a descriptor and a callout");
        return nullptr;
    }
    StandInCFFileDescriptor* descriptor = new StandInCFFileDescriptor;
    descriptor->fd = fd;
    descriptor->closeOnInvalidate = closeOnInvalidate;
    descriptor->callout = callout;
    if (context) {
        descriptor->context = *context;
        if (descriptor->context.retain && descriptor->context.info)
            descriptor->context.info = descriptor->context.retain(descriptor->context.info);
    }
    return w.adopt(descriptor);
}

CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFFileDescriptor* descriptor =
        w.as<StandInCFFileDescriptor>(f, "CFFileDescriptorGetNativeDescriptor");
    return descriptor ? descriptor->fd : -1;
}

// A new descriptor starts with no callbacks enabled, so this call is needed before the first
// callout as well as after each one.
void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
    World& w = World::get();
    Lock lock(w.mutex);
    if (StandInCFFileDescriptor* descriptor =
            w.as<StandInCFFileDescriptor>(f, "CFFileDescriptorEnableCallBacks")) {
        descriptor->enabled |= callBackTypes;
        w.wakeAll(); // a waiting loop rebuilds its poll set
    }
}

// Needs no wake-up: if the loop's poll still returns for this descriptor, takeReady() checks the
// flag again and skips it.
void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes) {
    World& w = World::get();
    Lock lock(w.mutex);
    if (StandInCFFileDescriptor* descriptor =
            w.as<StandInCFFileDescriptor>(f, "CFFileDescriptorDisableCallBacks"))
        descriptor->enabled &= ~callBackTypes;
}

void CFFileDescriptorInvalidate(CFFileDescriptorRef f) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFFileDescriptor* descriptor =
        w.as<StandInCFFileDescriptor>(f, "CFFileDescriptorInvalidate");
    // A second call does nothing, so the native descriptor is closed at most once.
    if (!descriptor || !descriptor->valid)
        return;
    if (descriptor->closeOnInvalidate)
        ::close(descriptor->fd);
    descriptor->valid = false;
}

CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef /*allocator*/,
                                                       CFFileDescriptorRef f, CFIndex /*order*/) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFFileDescriptor* descriptor =
        w.as<StandInCFFileDescriptor>(f, "CFFileDescriptorCreateRunLoopSource");
    if (!descriptor)
        return nullptr;
    StandInCFRunLoopSource* source = new StandInCFRunLoopSource;
    source->descriptor = descriptor;
    // The source keeps the descriptor alive on its own, so the caller may release its reference
    // once the source exists.
    w.retain(descriptor);
    return w.adopt(source);
}

} // extern "C"
