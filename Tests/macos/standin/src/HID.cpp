// The stand-in's IOKit HID devices and managers.
#include "Objects.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

using namespace standin;

namespace {

std::string modeText(World& w, CFStringRef mode, char const* function) {
    StandInCFString* m = w.as<StandInCFString>(mode, function);
    return m ? m->utf8 : std::string();
}

Call deviceCall(char const* function, StandInIOHIDDevice* device) {
    Call call;
    call.function = function;
    call.object = device;
    return call;
}

/// Records a scheduling call of `function` on `object`; returns it.
Call scheduleCall(World& w, char const* function, const void* object, CFRunLoopRef runLoop,
                  CFStringRef runLoopMode) {
    Call call;
    call.function = function;
    call.object = object;
    call.loop = runLoop;
    call.modeObject = runLoopMode;
    call.mode = modeText(w, runLoopMode, function);
    w.record(call);
    return call;
}

void schedule(World& w, std::vector<Schedule>& schedules, char const* function, const void* object,
              CFRunLoopRef runLoop, CFStringRef runLoopMode) {
    Call const call = scheduleCall(w, function, object, runLoop, runLoopMode);
    if (!w.as<StandInCFRunLoop>(runLoop, function) || !runLoopMode)
        return;
    if (!isScheduledOn(schedules, runLoop, call.mode))
        schedules.emplace_back(runLoop, call.mode);
    w.wakeAll();
}

/// True when the object was scheduled on (runLoop, runLoopMode); an error
/// otherwise (IOKit ignores such a call).
bool unschedule(World& w, std::vector<Schedule>& schedules, char const* function,
                const void* object, CFRunLoopRef runLoop, CFStringRef runLoopMode) {
    Call const call = scheduleCall(w, function, object, runLoop, runLoopMode);
    if (!w.as<StandInCFRunLoop>(runLoop, function) || !runLoopMode)
        return false;
    std::vector<Schedule>::iterator it =
        std::find(schedules.begin(), schedules.end(), Schedule(runLoop, call.mode));
    if (it == schedules.end()) {
        w.error(std::string(function) + ": not scheduled on that run loop in mode \"" + call.mode +
                "\"");
        return false;
    }
    return true;
}

void releaseMatching(World& w, StandInIOHIDManager* manager) {
    std::vector<CFDictionaryRef> held;
    held.swap(manager->matching);
    for (CFDictionaryRef dictionary : held)
        w.release(w.find(dictionary, "IOHIDManager"), "IOHIDManager");
}

/// Whether one of the device's "DeviceUsagePairs" holds both the page and
/// the usage asked for (null: any).
bool hasUsagePair(World& w, CFArrayRef pairs, CFTypeRef page, CFTypeRef usage) {
    StandInCFArray const* array = w.as<StandInCFArray>(pairs, "IOHIDManager matching");
    if (!array)
        return false;
    for (const void* value : array->values) {
        CFDictionaryRef const pair = static_cast<CFDictionaryRef>(value);
        CFTypeRef const pairPage = CFDictionaryGetValue(pair, CFSTR(kIOHIDDeviceUsagePageKey));
        CFTypeRef const pairUsage = CFDictionaryGetValue(pair, CFSTR(kIOHIDDeviceUsageKey));
        if ((!page || (pairPage && CFEqual(page, pairPage))) &&
            (!usage || (pairUsage && CFEqual(usage, pairUsage))))
            return true;
    }
    return false;
}

/// Whether every key of `dictionary` is a property of `device` with an equal
/// value. As IOKit, "DeviceUsagePage" and "DeviceUsage" are matched against
/// any one of the device's "DeviceUsagePairs" when it has them (IOHIDFamily,
/// IOHIDDevice's matching of a property table).
bool dictionaryMatches(World& w, StandInCFDictionary const* dictionary,
                       StandInIOHIDDevice* device) {
    std::map<std::string, CFTypeRef>::const_iterator const pairs =
        device->properties.find(kIOHIDDeviceUsagePairsKey);
    CFTypeRef page = nullptr;
    CFTypeRef usage = nullptr;
    for (std::pair<const void*, const void*> const& entry : dictionary->entries) {
        StandInCFString* key = w.as<StandInCFString>(entry.first, "IOHIDManager matching");
        if (!key)
            return false;
        if (pairs != device->properties.end() && key->utf8 == kIOHIDDeviceUsagePageKey) {
            page = entry.second;
            continue;
        }
        if (pairs != device->properties.end() && key->utf8 == kIOHIDDeviceUsageKey) {
            usage = entry.second;
            continue;
        }
        std::map<std::string, CFTypeRef>::const_iterator it = device->properties.find(key->utf8);
        if (it == device->properties.end() || !CFEqual(it->second, entry.second))
            return false;
    }
    return (!page && !usage) ||
           hasUsagePair(w, static_cast<CFArrayRef>(pairs->second), page, usage);
}

/// Replaces the manager's matching with `dictionaries` (retained here); none
/// matches every device.
void setMatching(World& w, StandInIOHIDManager* manager,
                 std::vector<StandInCFDictionary*> const& dictionaries) {
    for (StandInCFDictionary* dictionary : dictionaries)
        w.retain(dictionary);
    releaseMatching(w, manager);
    manager->matchingSet = true;
    manager->matching.assign(dictionaries.begin(), dictionaries.end());
}

/// The live manager `manager`, after recording the call of `function` on it
/// with `context`; null when it is none.
StandInIOHIDManager* managerCall(World& w, IOHIDManagerRef manager, char const* function,
                                 const void* context) {
    StandInIOHIDManager* m = w.as<StandInIOHIDManager>(manager, function);
    if (!m)
        return nullptr;
    Call call;
    call.function = function;
    call.object = m;
    call.context = context;
    w.record(call);
    return m;
}

/// The hash of a report-callback registration's bytes.
std::size_t registrationHash(void* context, IOHIDReportCallback callback,
                             StandInIOHIDDevice* device) {
    struct {
        void* context;
        IOHIDReportCallback callback;
        void* callbackWithTimeStamp;
        void* device;
    } info = {context, callback, nullptr, device};
    unsigned char bytes[sizeof info];
    std::memcpy(bytes, &info, sizeof info);
    return std::hash<std::string>()(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
}

void dropMatched(World& w, StandInIOHIDManager* manager) {
    std::vector<IOHIDDeviceRef> matched;
    matched.swap(manager->matched);
    manager->initialResults.clear();
    for (IOHIDDeviceRef device : matched)
        w.release(device, "IOHIDManager");
}

/// What unscheduling does to a manager, as IOKit: its devices are
/// unscheduled, the first enumeration's pending callbacks and the arrival and
/// removal notifications go; the device set stays.
void unscheduleManager(World& w, StandInIOHIDManager* manager) {
    for (IOHIDDeviceRef device : manager->matched)
        static_cast<StandInIOHIDDevice*>(device)->scheduled.clear();
    manager->scheduled.clear();
    manager->initialPending = false;
    manager->notifying = false;
    w.purge([manager](Event const& event) { return event.manager == manager; });
}

/// The plugged devices that `manager`'s matching takes.
std::vector<StandInIOHIDDevice*> pluggedMatches(World& w, StandInIOHIDManager* manager) {
    std::vector<StandInIOHIDDevice*> found;
    for (StandInIOHIDDevice* device : w.plugged)
        if (w.matches(manager, device))
            found.push_back(device);
    return found;
}

/// As IOKit's new matching: the device set is emptied (it stays, so what is
/// found now is not an initial enumeration once the set existed), the
/// notifications are set up again and the plugged devices that match are
/// taken in.
void enumerate(World& w, StandInIOHIDManager* manager) {
    dropMatched(w, manager);
    manager->notifying = manager->matchingSet;
    if (manager->matchingSet)
        w.addDevices(manager, pluggedMatches(w, manager));
}

} // namespace

void StandInIOHIDDevice::finalize() {
    World& w = World::get();
    std::map<std::string, CFTypeRef> held;
    held.swap(properties);
    for (std::pair<std::string const, CFTypeRef> const& property : held)
        w.release(w.find(property.second, "IOHIDDevice"), "IOHIDDevice");
    w.devices.erase(std::remove(w.devices.begin(), w.devices.end(), this), w.devices.end());
}

void StandInIOHIDManager::finalize() {
    World& w = World::get();
    StandInIOHIDManager* self = this;
    w.purge([self](Event const& event) { return event.manager == self; });
    dropMatched(w, this);
    releaseMatching(w, this);
    w.managers.erase(std::remove(w.managers.begin(), w.managers.end(), this), w.managers.end());
}

namespace standin {

bool World::matches(StandInIOHIDManager* manager, StandInIOHIDDevice* device) {
    if (!manager->matchingSet)
        return false;
    if (manager->matching.empty())
        return true;
    for (CFDictionaryRef dictionary : manager->matching)
        if (dictionaryMatches(*this, static_cast<StandInCFDictionary const*>(dictionary), device))
            return true;
    return false;
}

IOReturn World::open(StandInIOHIDDevice* device) {
    if (!device->attached)
        return kIOReturnNotAttached;
    if (device->open)
        return kIOReturnSuccess;
    // A device another program has seized fails with kIOReturnExclusiveAccess
    // and is marked open all the same, so that IOKit opens it for us once it
    // is let go: it is to be closed like one that opened.
    if (device->openResult == kIOReturnExclusiveAccess)
        device->open = true;
    if (device->openResult != kIOReturnSuccess)
        return device->openResult;
    device->open = true;
    return kIOReturnSuccess;
}

void World::schedule(StandInIOHIDDevice* device, CFRunLoopRef loop, std::string const& mode) {
    device->scheduled.assign(1, Schedule(loop, mode));
    wakeAll();
}

void World::addDevices(StandInIOHIDManager* manager,
                       std::vector<StandInIOHIDDevice*> const& found) {
    bool initial = false;
    for (StandInIOHIDDevice* device : found) {
        if (!manager->deviceSet) {
            manager->deviceSet = true;
            initial = true;
        }
        retain(device);
        manager->matched.push_back(device);
        IOReturn result = kIOReturnSuccess;
        if (manager->open) {
            Call call;
            call.function = "IOHIDDeviceOpen";
            call.object = device;
            record(call);
            result = open(device);
            if (initial)
                manager->initialResults[device] = result;
        }
        // As IOKit: the manager schedules what it matches where it is scheduled.
        if (!manager->scheduled.empty()) {
            schedule(device, manager->scheduled.front().first, manager->scheduled.front().second);
            if (!initial && manager->matchingCallback) {
                retain(device);
                queue(Event{Event::Matched, 0, manager, device, {}, result});
            }
        }
    }
    if (initial) {
        manager->initialPending = true;
        if (!manager->scheduled.empty())
            queueInitialEnumeration(manager);
    }
}

// IOKit signals a run-loop source of the manager's for the first
// enumeration; unscheduling the manager frees it, and it is never made again
// while the device set exists (IOKitUser, IOHIDManager.c).
void World::queueInitialEnumeration(StandInIOHIDManager* manager) {
    manager->initialPending = false;
    for (IOHIDDeviceRef device : manager->matched) {
        std::map<IOHIDDeviceRef, IOReturn>::const_iterator it =
            manager->initialResults.find(device);
        retain(static_cast<StandInIOHIDDevice*>(device));
        queue(Event{Event::Matched,
                    0,
                    manager,
                    device,
                    {},
                    it == manager->initialResults.end() ? kIOReturnSuccess : it->second});
    }
    manager->initialResults.clear();
}

} // namespace standin

extern "C" {

// --- IOHIDDevice --------------------------------------------------------------

CFTypeID IOHIDDeviceGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::HIDDevice);
}

CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* d = w.as<StandInIOHIDDevice>(device, "IOHIDDeviceGetProperty");
    StandInCFString* k = w.as<StandInCFString>(key, "IOHIDDeviceGetProperty");
    if (!d || !k)
        return nullptr;
    Call call = deviceCall("IOHIDDeviceGetProperty", d);
    call.mode = k->utf8;
    w.record(call);
    std::map<std::string, CFTypeRef>::const_iterator it = d->properties.find(k->utf8);
    return it == d->properties.end() ? nullptr : it->second;
}

IOReturn IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits /*options*/) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* d = w.as<StandInIOHIDDevice>(device, "IOHIDDeviceOpen");
    if (!d)
        return kIOReturnBadArgument;
    w.record(deviceCall("IOHIDDeviceOpen", d));
    return w.open(d);
}

IOReturn IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits /*options*/) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* d = w.as<StandInIOHIDDevice>(device, "IOHIDDeviceClose");
    if (!d)
        return kIOReturnBadArgument;
    w.record(deviceCall("IOHIDDeviceClose", d));
    if (!d->open)
        return kIOReturnNotOpen;
    d->open = false;
    return kIOReturnSuccess;
}

void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                    CFStringRef runLoopMode) {
    World& w = World::get();
    Lock lock(w.mutex);
    char const* const function = "IOHIDDeviceScheduleWithRunLoop";
    StandInIOHIDDevice* d = w.as<StandInIOHIDDevice>(device, function);
    if (!d)
        return;
    Call call = scheduleCall(w, function, d, runLoop, runLoopMode);
    if (w.as<StandInCFRunLoop>(runLoop, function) && runLoopMode)
        w.schedule(d, runLoop, call.mode); // from wherever it was, the manager's mode too
}

void IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                      CFStringRef runLoopMode) {
    World& w = World::get();
    Lock lock(w.mutex);
    char const* const function = "IOHIDDeviceUnscheduleFromRunLoop";
    StandInIOHIDDevice* d = w.as<StandInIOHIDDevice>(device, function);
    if (!d)
        return;
    scheduleCall(w, function, d, runLoop, runLoopMode);
    // As IOKit today: the arguments are not compared with where the device
    // is scheduled; it leaves wherever it is (older IOKits ignored a call
    // whose loop or mode differed).
    d->scheduled.clear();
}

void IOHIDDeviceRegisterInputReportCallback(IOHIDDeviceRef device, uint8_t* report,
                                            CFIndex reportLength, IOHIDReportCallback callback,
                                            void* context) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* d =
        w.as<StandInIOHIDDevice>(device, "IOHIDDeviceRegisterInputReportCallback");
    if (!d)
        return;
    Call call = deviceCall("IOHIDDeviceRegisterInputReportCallback", d);
    call.buffer = report;
    call.length = reportLength;
    call.callback = callback != nullptr;
    call.context = context;
    w.record(call);
    if (!report)
        w.error("IOHIDDeviceRegisterInputReportCallback: NULL report buffer (declared non-null)");
    // IOKit files each registration in a CFSet of CFData holding {context,
    // callback, callback with time stamp, device}: equal when the contexts
    // are, but hashed over all the bytes. A lookup finds an entry only under
    // the same hash, so a NULL callback, meant to remove, misses the entry
    // made with a callback; and a callback registered again with the same
    // context is not added twice (IOKitUser, IOHIDDevice.c).
    std::size_t const hash = registrationHash(context, callback, d);
    std::size_t found = d->callbacks.size();
    for (std::size_t i = 0; i < d->callbacks.size(); ++i)
        if (d->callbacks[i].second == context && d->callbackHashes[i] == hash)
            found = i;
    if (!callback) {
        if (found != d->callbacks.size()) {
            d->callbacks.erase(d->callbacks.begin() + static_cast<long>(found));
            d->callbackHashes.erase(d->callbackHashes.begin() + static_cast<long>(found));
        }
        return;
    }
    d->buffer = report;
    d->bufferSize = reportLength;
    if (found == d->callbacks.size()) {
        d->callbacks.emplace_back(callback, context);
        d->callbackHashes.push_back(hash);
    }
}

IOReturn IOHIDDeviceSetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              const uint8_t* report, CFIndex reportLength) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* d = w.as<StandInIOHIDDevice>(device, "IOHIDDeviceSetReport");
    if (!d)
        return kIOReturnBadArgument;
    if (!report)
        w.error("IOHIDDeviceSetReport: NULL report (declared non-null)");
    Call call = deviceCall("IOHIDDeviceSetReport", d);
    call.reportType = reportType;
    call.reportID = reportID;
    call.length = reportLength;
    if (report && reportLength > 0)
        call.bytes.assign(report, report + reportLength);
    w.record(call);
    if (!d->attached)
        return kIOReturnNotAttached;
    if (!d->open)
        return kIOReturnNotOpen;
    if (d->setReportResults.empty())
        return kIOReturnSuccess;
    IOReturn const result = d->setReportResults.front();
    d->setReportResults.pop_front();
    return result;
}

IOReturn IOHIDDeviceGetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              uint8_t* report, CFIndex* pReportLength) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* d = w.as<StandInIOHIDDevice>(device, "IOHIDDeviceGetReport");
    if (!d || !pReportLength)
        return kIOReturnBadArgument;
    if (!report)
        w.error("IOHIDDeviceGetReport: NULL report buffer (declared non-null)");
    Call call = deviceCall("IOHIDDeviceGetReport", d);
    call.reportType = reportType;
    call.reportID = reportID;
    call.length = *pReportLength;
    call.buffer = report;
    w.record(call);
    if (!d->attached)
        return kIOReturnNotAttached;
    if (!d->open)
        return kIOReturnNotOpen;
    if (d->getReportScripts.empty()) {
        *pReportLength = 0;
        return kIOReturnSuccess;
    }
    std::pair<IOReturn, Bytes> const script = d->getReportScripts.front();
    d->getReportScripts.pop_front();
    CFIndex const n = std::min<CFIndex>(*pReportLength, static_cast<CFIndex>(script.second.size()));
    if (n > 0)
        std::memcpy(report, script.second.data(), static_cast<std::size_t>(n));
    *pReportLength = n;
    return script.first;
}

// --- IOHIDManager -------------------------------------------------------------

CFTypeID IOHIDManagerGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::HIDManager);
}

IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef /*allocator*/, IOOptionBits /*options*/) {
    World& w = World::get();
    Lock lock(w.mutex);
    Call call;
    call.function = "IOHIDManagerCreate";
    if (w.failManagerCreate) {
        w.record(call);
        return nullptr;
    }
    StandInIOHIDManager* manager = w.adopt(new StandInIOHIDManager);
    w.managers.push_back(manager);
    call.object = manager;
    w.record(call);
    return manager;
}

IOReturn IOHIDManagerOpen(IOHIDManagerRef manager, IOOptionBits /*options*/) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDManager* m = managerCall(w, manager, "IOHIDManagerOpen", nullptr);
    if (!m)
        return kIOReturnBadArgument;
    if (m->open)
        return kIOReturnSuccess;
    // As IOKit: the manager is open whatever its devices' opens return, and
    // returns the first failure among the devices of its set.
    m->open = true;
    IOReturn first = kIOReturnSuccess;
    for (IOHIDDeviceRef device : m->matched) {
        StandInIOHIDDevice* d = static_cast<StandInIOHIDDevice*>(device);
        w.record(deviceCall("IOHIDDeviceOpen", d));
        IOReturn const result = w.open(d);
        if (first == kIOReturnSuccess)
            first = result;
    }
    return first;
}

IOReturn IOHIDManagerClose(IOHIDManagerRef manager, IOOptionBits /*options*/) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDManager* m = managerCall(w, manager, "IOHIDManagerClose", nullptr);
    if (!m)
        return kIOReturnBadArgument;
    // As IOKit: a scheduled manager is unscheduled first; every device of
    // its set is closed, whoever opened it, and the set stays.
    if (!m->scheduled.empty())
        unscheduleManager(w, m);
    if (!m->open)
        return kIOReturnNotOpen;
    m->open = false;
    for (IOHIDDeviceRef device : m->matched) {
        StandInIOHIDDevice* d = static_cast<StandInIOHIDDevice*>(device);
        w.record(deviceCall("IOHIDDeviceClose", d));
        d->open = false;
    }
    return kIOReturnSuccess;
}

void IOHIDManagerSetDeviceMatching(IOHIDManagerRef manager, CFDictionaryRef matching) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDManager* m = managerCall(w, manager, "IOHIDManagerSetDeviceMatching", matching);
    if (!m)
        return;
    StandInCFDictionary* dict =
        w.as<StandInCFDictionary>(matching, "IOHIDManagerSetDeviceMatching", true);
    if (matching && !dict)
        return;
    setMatching(
        w, m, dict ? std::vector<StandInCFDictionary*>{dict} : std::vector<StandInCFDictionary*>());
    enumerate(w, m);
}

void IOHIDManagerSetDeviceMatchingMultiple(IOHIDManagerRef manager, CFArrayRef multiple) {
    World& w = World::get();
    Lock lock(w.mutex);
    char const* const function = "IOHIDManagerSetDeviceMatchingMultiple";
    StandInIOHIDManager* m = managerCall(w, manager, function, multiple);
    if (!m)
        return;
    StandInCFArray* array = w.as<StandInCFArray>(multiple, function, true);
    if (multiple && !array)
        return;
    if (!array) {
        setMatching(w, m, std::vector<StandInCFDictionary*>());
        enumerate(w, m);
        return;
    }
    // As IOKit: what is not a dictionary is skipped, and an empty array
    // matches nothing.
    std::vector<StandInCFDictionary*> dictionaries;
    for (const void* value : array->values) {
        Object* object = w.find(value, function);
        if (object && object->kind == Kind::Dictionary)
            dictionaries.push_back(static_cast<StandInCFDictionary*>(object));
    }
    setMatching(w, m, dictionaries);
    if (dictionaries.empty())
        m->matchingSet = false;
    enumerate(w, m);
}

namespace {

// Both manager callbacks are registered the same way: recorded, then stored
// in the given members.
void registerManagerCallback(IOHIDManagerRef manager, char const* function,
                             IOHIDDeviceCallback callback, void* context,
                             IOHIDDeviceCallback StandInIOHIDManager::*callbackMember,
                             void* StandInIOHIDManager::*contextMember) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDManager* m = w.as<StandInIOHIDManager>(manager, function);
    if (!m)
        return;
    Call call;
    call.function = function;
    call.object = m;
    call.callback = callback != nullptr;
    call.context = context;
    w.record(call);
    m->*callbackMember = callback;
    m->*contextMember = context;
}

} // namespace

void IOHIDManagerRegisterDeviceMatchingCallback(IOHIDManagerRef manager,
                                                IOHIDDeviceCallback callback, void* context) {
    registerManagerCallback(manager, "IOHIDManagerRegisterDeviceMatchingCallback", callback,
                            context, &StandInIOHIDManager::matchingCallback,
                            &StandInIOHIDManager::matchingContext);
}

void IOHIDManagerRegisterDeviceRemovalCallback(IOHIDManagerRef manager,
                                               IOHIDDeviceCallback callback, void* context) {
    registerManagerCallback(manager, "IOHIDManagerRegisterDeviceRemovalCallback", callback, context,
                            &StandInIOHIDManager::removalCallback,
                            &StandInIOHIDManager::removalContext);
}

void IOHIDManagerScheduleWithRunLoop(IOHIDManagerRef manager, CFRunLoopRef runLoop,
                                     CFStringRef runLoopMode) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDManager* m = w.as<StandInIOHIDManager>(manager, "IOHIDManagerScheduleWithRunLoop");
    if (!m)
        return;
    schedule(w, m->scheduled, "IOHIDManagerScheduleWithRunLoop", m, runLoop, runLoopMode);
    if (m->scheduled.empty())
        return;
    // As IOKit: and every device of its set; the first enumeration's
    // callbacks, if still to come, follow.
    for (IOHIDDeviceRef device : m->matched)
        w.schedule(static_cast<StandInIOHIDDevice*>(device), m->scheduled.back().first,
                   m->scheduled.back().second);
    if (m->initialPending)
        w.queueInitialEnumeration(m);
}

void IOHIDManagerUnscheduleFromRunLoop(IOHIDManagerRef manager, CFRunLoopRef runLoop,
                                       CFStringRef runLoopMode) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDManager* m =
        w.as<StandInIOHIDManager>(manager, "IOHIDManagerUnscheduleFromRunLoop");
    if (!m)
        return;
    if (unschedule(w, m->scheduled, "IOHIDManagerUnscheduleFromRunLoop", m, runLoop, runLoopMode))
        unscheduleManager(w, m);
}

} // extern "C"
