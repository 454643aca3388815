// The stand-in's object model and its one world. Internal to the stand-in.
#pragma once

#include "StandIn/World.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDManager.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace standin {

/// The type ids CFGetTypeID reports.
enum class Kind : CFTypeID {
    String = 7,
    Dictionary = 18,
    Array = 19,
    Number = 22,
    RunLoop = 43,
    RunLoopSource = 46,
    FileDescriptor = 52,
    HIDDevice = 100,
    HIDManager = 101,
};

char const* kindName(Kind kind);

/// Every stand-in CF object. An object whose count drops to zero is
/// finalised and marked dead but kept until reset(), so that any later use of
/// it is noticed instead of touching freed memory.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    /// Releases what the object holds; runs once, at the last release, under
    /// the world's mutex.
    virtual void finalize() {}

    Kind kind;
    long refs = 1;
    bool immortal = false;
    bool dead = false;
};

using Schedule = std::pair<CFRunLoopRef, std::string>;

} // namespace standin

struct StandInCFString : standin::Object {
    static constexpr standin::Kind kKind = standin::Kind::String;
    StandInCFString() : Object(kKind) {}
    std::u16string units; ///< what CFStringGetLength counts
    std::string utf8;
};

struct StandInCFNumber : standin::Object {
    static constexpr standin::Kind kKind = standin::Kind::Number;
    StandInCFNumber() : Object(kKind) {}
    bool isReal = false;
    long long integer = 0;
    double real = 0;
    CFNumberType type = kCFNumberSInt32Type;
};

struct StandInCFDictionary : standin::Object {
    static constexpr standin::Kind kKind = standin::Kind::Dictionary;
    StandInCFDictionary() : Object(kKind) {}
    void finalize() override;
    CFDictionaryKeyCallBacks keyCallBacks{};
    CFDictionaryValueCallBacks valueCallBacks{};
    std::vector<std::pair<const void*, const void*>> entries;
};

struct StandInCFArray : standin::Object {
    static constexpr standin::Kind kKind = standin::Kind::Array;
    StandInCFArray() : Object(kKind) {}
    void finalize() override;
    CFArrayCallBacks callBacks{};
    std::vector<const void*> values;
};

struct StandInCFRunLoopSource : standin::Object {
    static constexpr standin::Kind kKind = standin::Kind::RunLoopSource;
    StandInCFRunLoopSource() : Object(kKind) {}
    void finalize() override;
    CFRunLoopSourceContext context{};
    CFFileDescriptorRef descriptor = nullptr; ///< set for a file-descriptor source
    bool signalled = false;
    unsigned long long signalSeq = 0;
    bool valid = true;
};

struct StandInCFFileDescriptor : standin::Object {
    static constexpr standin::Kind kKind = standin::Kind::FileDescriptor;
    StandInCFFileDescriptor() : Object(kKind) {}
    void finalize() override;
    int fd = -1;
    bool closeOnInvalidate = false;
    CFFileDescriptorCallBack callout = nullptr;
    CFFileDescriptorContext context{};
    CFOptionFlags enabled = 0;
    bool valid = true;
};

/// One per thread, created on first use and never freed.
struct StandInCFRunLoop : standin::Object {
    static constexpr standin::Kind kKind = standin::Kind::RunLoop;
    StandInCFRunLoop() : Object(kKind) {}
    std::thread::id thread;
    int wake[2] = {-1, -1}; ///< CFRunLoopWakeUp writes a byte, the waiting loop polls it
    std::vector<std::pair<CFRunLoopSourceRef, std::string>> sources;
};

struct StandInIOHIDDevice : standin::Object {
    static constexpr standin::Kind kKind = standin::Kind::HIDDevice;
    StandInIOHIDDevice() : Object(kKind) {}
    void finalize() override;
    std::map<std::string, CFTypeRef> properties; ///< retained values
    bool attached = true;                        ///< false once unplugged
    bool plugged = false;                        ///< in the world's list
    bool open = false;                           ///< one flag, as IOKit's device interface
    IOReturn openResult = kIOReturnSuccess;
    /// At most one: IOKit schedules a device in one run loop and mode at a
    /// time, and scheduling it again moves it.
    std::vector<standin::Schedule> scheduled;
    /// The buffer of the last registration with a callback: IOKit keeps
    /// writing every report into it while the device is open.
    uint8_t* buffer = nullptr;
    CFIndex bufferSize = 0;
    /// The registered callbacks in registration order, each with the hash
    /// IOKit files it under (see IOHIDDeviceRegisterInputReportCallback).
    std::vector<std::pair<IOHIDReportCallback, void*>> callbacks;
    std::vector<std::size_t> callbackHashes;
    std::deque<IOReturn> setReportResults;
    std::deque<std::pair<IOReturn, standin::Bytes>> getReportScripts;
};

struct StandInIOHIDManager : standin::Object {
    static constexpr standin::Kind kKind = standin::Kind::HIDManager;
    StandInIOHIDManager() : Object(kKind) {}
    void finalize() override;
    bool matchingSet = false;              ///< no device matches before matching is set
    std::vector<CFDictionaryRef> matching; ///< retained; empty with matchingSet: every device
    IOHIDDeviceCallback matchingCallback = nullptr;
    void* matchingContext = nullptr;
    IOHIDDeviceCallback removalCallback = nullptr;
    void* removalContext = nullptr;
    std::vector<standin::Schedule> scheduled;
    bool open = false;
    /// IOKit's device set, retained: filled when matching is set and by
    /// arrivals, emptied only by new matching (and the manager's release).
    std::vector<IOHIDDeviceRef> matched;
    bool deviceSet = false;      ///< the set exists: later finds are not initial
    bool initialPending = false; ///< the first enumeration's callbacks are still to come
    bool notifying = false;      ///< arrival and removal notifications are set up
    std::map<IOHIDDeviceRef, IOReturn> initialResults; ///< opens made while enumerating
};

namespace standin {

/// A platform event waiting for a run loop to deliver it.
struct Event {
    enum Type { Matched, Removed, Report } type;
    unsigned long long seq = 0;
    IOHIDManagerRef manager = nullptr; ///< not retained: a released manager drops its events
    IOHIDDeviceRef device = nullptr;   ///< retained
    Bytes bytes;
    IOReturn result = kIOReturnSuccess; ///< what a matching callback is given
};

class World {
public:
    static World& get();

    std::recursive_mutex mutex;

    /// Registers a new object (count 1); counted unless immortal.
    template <typename T> T* adopt(T* object) {
        objects[static_cast<const void*>(object)] = object;
        if (!object->immortal)
            ++live;
        return object;
    }
    /// The live object `p` of type T, or null after recording why (`function`
    /// names the caller). A null `p` is an error unless `nullAllowed`.
    template <typename T> T* as(const void* p, char const* function, bool nullAllowed = false) {
        Object* object = find(p, function, nullAllowed);
        if (!object)
            return nullptr;
        if (object->kind != T::kKind) {
            error(std::string(function) + ": a " + kindName(object->kind) + " where a " +
                  kindName(T::kKind) + " is expected");
            return nullptr;
        }
        return static_cast<T*>(object);
    }
    Object* find(const void* p, char const* function, bool nullAllowed = false);

    void retain(Object* object);
    void release(Object* object, char const* function);

    void error(std::string const& text);
    void record(Call call);
    /// True when the scripted failure of `function` is due now.
    bool shouldFail(char const* function);

    StandInCFRunLoop* loopFor(std::thread::id thread);
    std::thread::id mainThread;

    /// Whether `device` matches `manager`'s dictionaries.
    bool matches(StandInIOHIDManager* manager, StandInIOHIDDevice* device);
    /// IOHIDDeviceOpen's effect, also for the opens a manager makes.
    IOReturn open(StandInIOHIDDevice* device);
    /// `manager` takes `found` into its device set, as IOKit's arrival
    /// handler does: retains each, opens it if the manager is open and
    /// schedules it where the manager is. The first devices the set ever
    /// gets are the initial enumeration, whose matching callbacks come once
    /// the manager is scheduled (and never when it is unscheduled first);
    /// a later one's callback is queued at once, with the result of its open.
    void addDevices(StandInIOHIDManager* manager, std::vector<StandInIOHIDDevice*> const& found);
    /// Queues the initial enumeration's matching callbacks of `manager`.
    void queueInitialEnumeration(StandInIOHIDManager* manager);
    /// Schedules `device` on (loop, mode), where it was scheduled before or not.
    void schedule(StandInIOHIDDevice* device, CFRunLoopRef loop, std::string const& mode);
    void queue(Event event);
    /// Drops queued events for which `drop` is true, releasing their devices.
    template <typename Pred> void purge(Pred drop) {
        for (std::deque<Event>::iterator it = events.begin(); it != events.end();) {
            if (drop(*it)) {
                Event event = *it;
                it = events.erase(it);
                release(event.device, "event");
            } else {
                ++it;
            }
        }
    }
    void wakeAll();

    std::unordered_map<const void*, Object*> objects;
    long live = 0;
    std::vector<std::string> errors;
    std::vector<Call> calls;
    std::map<std::string, StandInCFString*> constants;
    std::map<std::thread::id, StandInCFRunLoop*> loops;
    std::vector<StandInIOHIDDevice*> devices;   ///< live devices
    std::vector<StandInIOHIDManager*> managers; ///< live managers
    std::vector<StandInIOHIDDevice*> plugged;   ///< the world's references
    std::deque<Event> events;
    unsigned long long seq = 0;
    std::map<std::string, int> failures; ///< function -> successful calls left before one fails
    bool failManagerCreate = false;
    std::function<void()> beforeReport;
    std::function<void()> afterReport;

private:
    World() = default;
};

using Lock = std::lock_guard<std::recursive_mutex>;

/// Makes a counted CFString from UTF-8; null for invalid UTF-8.
StandInCFString* makeString(std::string const& utf8);
StandInCFNumber* makeInteger(long long value, CFNumberType type);
StandInCFNumber* makeReal(double value);
bool isScheduledOn(std::vector<Schedule> const& schedules, CFRunLoopRef loop,
                   std::string const& mode);

} // namespace standin
