// The test-facing side of the simulated HID world.
#include "Objects.h"

#include <algorithm>

namespace standin {

namespace {

// Turns a public device reference into the world's own object. The caller's name goes along to
// w.as, and callers must test the result for null before they use it.
StandInIOHIDDevice* deviceOf(World& w, IOHIDDeviceRef device, char const* function) {
    return w.as<StandInIOHIDDevice>(device, function);
}

// Hands back a new object whose one reference goes to the caller. A type outside the listed ones
// falls through the switch to nullptr, which createDevice records as an error.
CFTypeRef makeValue(Properties::Value const& value) {
    switch (value.type) {
    case Properties::Value::Integer:
        return makeInteger(value.integer, value.numberType);
    case Properties::Value::Real:
        return makeReal(value.real);
    case Properties::Value::String:
        return makeString(value.text);
    case Properties::Value::Dictionary:
        return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
    case Properties::Value::UsagePairs: {
        CFMutableArrayRef const array =
            CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        for (std::pair<long long, long long> const& pair : value.pairs) {
            CFMutableDictionaryRef const dictionary =
                CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                          &kCFTypeDictionaryValueCallBacks);
            CFNumberRef const page = makeInteger(pair.first, kCFNumberSInt32Type);
            CFNumberRef const usage = makeInteger(pair.second, kCFNumberSInt32Type);
            CFDictionarySetValue(dictionary, CFSTR(kIOHIDDeviceUsagePageKey), page);
            CFDictionarySetValue(dictionary, CFSTR(kIOHIDDeviceUsageKey), usage);
            // The dictionary retains what is put into it, so the local references are given up
            // here, and the dictionary's own once the array holds it. Without these releases each
            // pair would leave three objects alive and upset liveObjects().
            CFRelease(page);
            CFRelease(usage);
            CFArrayAppendValue(array, dictionary);
            CFRelease(dictionary);
        }
        return array;
    }
    }
    return nullptr;
}

} // namespace

// A second call for the same key replaces the whole value, its kind included, so a test can start
// from a ready-made set and alter one property. The type decides the width of the number that
// makeValue builds later.
Properties& Properties::number(std::string const& key, long long value, CFNumberType type) {
    values[key] = Value{Value::Integer, value, type, 0, {}, {}};
    return *this;
}

Properties& Properties::real(std::string const& key, double value) {
    values[key] = Value{Value::Real, 0, kCFNumberFloat64Type, value, {}, {}};
    return *this;
}

Properties& Properties::string(std::string const& key, std::string const& utf8) {
    values[key] = Value{Value::String, 0, kCFNumberSInt32Type, 0, utf8, {}};
    return *this;
}

Properties& Properties::dictionary(std::string const& key) {
    values[key] = Value{Value::Dictionary, 0, kCFNumberSInt32Type, 0, {}, {}};
    return *this;
}

// The first pair doubles as the primary usage: {{12, 1}, {1, 6}} sets primary page 12 and primary
// usage 1. A primary that differs has to be set after this call, or it is overwritten. An empty
// list stores an empty array and leaves earlier primary keys as they were.
Properties& Properties::usagePairs(std::vector<std::pair<long long, long long>> const& pairs) {
    Value value{Value::UsagePairs, 0, kCFNumberSInt32Type, 0, {}, pairs};
    values[kIOHIDDeviceUsagePairsKey] = value;
    if (!pairs.empty()) {
        number(kIOHIDPrimaryUsagePageKey, pairs.front().first);
        number(kIOHIDPrimaryUsageKey, pairs.front().second);
    }
    return *this;
}

Properties& Properties::remove(std::string const& key) {
    values.erase(key);
    return *this;
}

Properties powerMate(std::string const& serial) {
    Properties properties;
    properties.number(kIOHIDVendorIDKey, 0x077D)
        .number(kIOHIDProductIDKey, 0x0410)
        .string(kIOHIDManufacturerKey, "Griffin Technology, Inc.")
        .string(kIOHIDProductKey, "Griffin PowerMate")
        .string(kIOHIDSerialNumberKey, serial)
        .number(kIOHIDMaxInputReportSizeKey, 6)
        .usagePairs({{0x0C, 0x01}});
    return properties;
}

// Has the same usage pair as powerMate() but other vendor and product numbers, so matching on
// usage alone takes in both, while matching on those numbers tells them apart. It has no serial
// number or manufacturer, which exercises lookups of absent properties.
Properties mediaKeys() {
    Properties properties;
    properties.number(kIOHIDVendorIDKey, 0x05AC)
        .number(kIOHIDProductIDKey, 0x0250)
        .string(kIOHIDProductKey, "Keyboard Media Keys")
        .number(kIOHIDMaxInputReportSizeKey, 2)
        .usagePairs({{0x0C, 0x01}});
    return properties;
}

// Makes a device that no manager is told about; plug() does that. The reference from adopt goes to
// the caller. plug() calls this with the lock already held, so the mutex must let one thread lock
// it twice.
IOHIDDeviceRef createDevice(Properties const& properties) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* device = w.adopt(new StandInIOHIDDevice);
    // Each made object is stored without a further retain: its creation reference now belongs to
    // the device's property table.
    for (std::pair<std::string const, Properties::Value> const& value : properties.values)
        if (CFTypeRef object = makeValue(value.second))
            device->properties[value.first] = object;
        else
            w.error("createDevice: property " + value.first + " could not be made");
    w.devices.push_back(device);
    return device;
}

IOHIDDeviceRef plug(Properties const& properties, IOReturn openResult) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* device = createDevice(properties); // the world's reference
    // The open result and the plugged state are set before any manager takes the device in, so
    // whatever addDevices does already sees them.
    device->openResult = openResult;
    device->plugged = true;
    w.plugged.push_back(device);
    // As IOKit: every manager whose arrival notifications are set up takes
    // it in, open or not.
    for (StandInIOHIDManager* manager : w.managers)
        if (manager->notifying && w.matches(manager, device))
            w.addDevices(manager, {device});
    return device;
}

// Takes the device from every manager that matched it and drops the world's reference. With one
// notifying manager and no other holder, the count goes from 2 to 1, and that last reference
// travels with the queued removal.
void unplug(IOHIDDeviceRef device) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* d = deviceOf(w, device, "unplug");
    // A second unplug of the same device ends here, before any reference is released twice.
    if (!d || !d->plugged) {
        w.error("unplug: device is not plugged in");
        return;
    }
    d->attached = false;
    d->plugged = false;
    // Reports still waiting are dropped first, so none is delivered for a device that has gone.
    // Other events for it stay queued.
    w.purge([d](Event const& event) { return event.type == Event::Report && event.device == d; });
    for (StandInIOHIDManager* manager : w.managers) {
        std::vector<IOHIDDeviceRef>::iterator it =
            std::find(manager->matched.begin(), manager->matched.end(), d);
        if (it == manager->matched.end())
            continue;
        manager->matched.erase(it);
        // The manager's reference passes to the removal event, if it still
        // gets removals.
        if (manager->notifying)
            w.queue(Event{Event::Removed, 0, manager, d, {}});
        else
            w.release(d, "unplug");
    }
    w.plugged.erase(std::remove(w.plugged.begin(), w.plugged.end(), d), w.plugged.end());
    // Must come last: this may be the final reference, and d is not to be touched afterwards.
    w.release(d, "unplug");
}

// True means the report was queued, not that a callback has run. False means nothing was queued,
// because the device is detached, closed, without a report buffer or seized elsewhere.
bool sendInputReport(IOHIDDeviceRef device, Bytes const& report) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDDevice* d = deviceOf(w, device, "sendInputReport");
    // A device seized by another program is open for us but sends us nothing.
    if (!d || !d->attached || !d->open || !d->buffer || d->openResult == kIOReturnExclusiveAccess)
        return false;
    // The queued event holds a reference of its own, so the device outlives a release by its user
    // while the report waits.
    w.retain(d);
    w.queue(Event{Event::Report, 0, nullptr, d, report});
    return true;
}

// Also acts on a device that is already open: with kIOReturnExclusiveAccess, sendInputReport
// refuses from then on, and another result lets reports through again.
void setOpenResult(IOHIDDeviceRef device, IOReturn result) {
    World& w = World::get();
    Lock lock(w.mutex);
    if (StandInIOHIDDevice* d = deviceOf(w, device, "setOpenResult"))
        d->openResult = result;
}

// Results are appended, so several calls line up a sequence in the order they were made.
void scriptSetReport(IOHIDDeviceRef device, IOReturn result) {
    World& w = World::get();
    Lock lock(w.mutex);
    if (StandInIOHIDDevice* d = deviceOf(w, device, "scriptSetReport"))
        d->setReportResults.push_back(result);
}

void scriptGetReport(IOHIDDeviceRef device, IOReturn result, Bytes const& bytes) {
    World& w = World::get();
    Lock lock(w.mutex);
    if (StandInIOHIDDevice* d = deviceOf(w, device, "scriptGetReport"))
        d->getReportScripts.emplace_back(result, bytes);
}

void failManagerCreate(bool fail) {
    World& w = World::get();
    Lock lock(w.mutex);
    w.failManagerCreate = fail;
}

// Keeps one entry per function name: a later call replaces the earlier skip and does not add to
// it. reset() removes them all.
void failCall(std::string const& function, int skip) {
    World& w = World::get();
    Lock lock(w.mutex);
    w.failures[function] = skip;
}

// Returns a copy made under the lock, so calls logged later by other threads do not change it.
std::vector<Call> calls() {
    World& w = World::get();
    Lock lock(w.mutex);
    return w.calls;
}

// Compares addresses only and never looks into the object, so it can be asked about one already
// released.
std::vector<std::string> callNames(const void* object) {
    World& w = World::get();
    Lock lock(w.mutex);
    std::vector<std::string> names;
    for (Call const& call : w.calls)
        if (call.object == object)
            names.push_back(call.function);
    return names;
}

void clearCalls() {
    World& w = World::get();
    Lock lock(w.mutex);
    w.calls.clear();
}

// For something that is not a device the result keeps its default values. The buffer is the
// registered pointer itself, not a copy of its bytes.
DeviceState deviceState(IOHIDDeviceRef device) {
    World& w = World::get();
    Lock lock(w.mutex);
    DeviceState state;
    if (StandInIOHIDDevice* d = deviceOf(w, device, "deviceState")) {
        state.open = d->open;
        state.plugged = d->plugged;
        for (std::pair<IOHIDReportCallback, void*> const& registered : d->callbacks)
            state.contexts.push_back(registered.second);
        state.buffer = d->buffer;
        state.bufferSize = d->bufferSize;
        state.scheduled = d->scheduled;
    }
    return state;
}

std::vector<IOHIDManagerRef> managers() {
    World& w = World::get();
    Lock lock(w.mutex);
    return std::vector<IOHIDManagerRef>(w.managers.begin(), w.managers.end());
}

// Only the pointers are copied, with no retain, so they are good for no longer than the
// dictionaries are held elsewhere.
std::vector<CFDictionaryRef> managerMatching(IOHIDManagerRef manager) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDManager* m = w.as<StandInIOHIDManager>(manager, "managerMatching");
    return m ? m->matching : std::vector<CFDictionaryRef>();
}

bool managerIsOpen(IOHIDManagerRef manager) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDManager* m = w.as<StandInIOHIDManager>(manager, "managerIsOpen");
    return m && m->open;
}

std::vector<std::pair<CFRunLoopRef, std::string>> managerScheduled(IOHIDManagerRef manager) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInIOHIDManager* m = w.as<StandInIOHIDManager>(manager, "managerScheduled");
    return m ? m->scheduled : std::vector<Schedule>();
}

long liveObjects() {
    World& w = World::get();
    Lock lock(w.mutex);
    return w.live;
}

// Released objects stay in the table, marked dead, until reset(). That is why an address can be
// looked up after its last release and gives 0, as an unknown one does.
long retainCount(CFTypeRef object) {
    World& w = World::get();
    Lock lock(w.mutex);
    std::unordered_map<const void*, Object*>::const_iterator it = w.objects.find(object);
    return it == w.objects.end() || it->second->dead ? 0 : it->second->refs;
}

std::vector<std::string> errors() {
    World& w = World::get();
    Lock lock(w.mutex);
    return w.errors;
}

// An empty result can mean an empty string or an object that is not a string.
std::string text(CFStringRef string) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFString* s = w.as<StandInCFString>(string, "text");
    return s ? s->utf8 : std::string();
}

void setReportCallbackHooks(std::function<void()> before, std::function<void()> after) {
    World& w = World::get();
    Lock lock(w.mutex);
    w.beforeReport = std::move(before);
    w.afterReport = std::move(after);
}

// Errors are cleared after the releases, so those the releases record vanish too: read errors()
// first. Objects still referenced survive, and a leak goes on showing in liveObjects().
void reset() {
    World& w = World::get();
    Lock lock(w.mutex);
    w.purge([](Event const&) { return true; });
    std::vector<StandInIOHIDDevice*> plugged;
    // The list is emptied before the first release, so it never holds a device whose reference has
    // been given up.
    plugged.swap(w.plugged);
    for (StandInIOHIDDevice* device : plugged) {
        device->plugged = false;
        device->attached = false;
        w.release(device, "reset");
    }
    w.failures.clear();
    w.failManagerCreate = false;
    w.beforeReport = nullptr;
    w.afterReport = nullptr;
    w.calls.clear();
    w.errors.clear();
    for (std::unordered_map<const void*, Object*>::iterator it = w.objects.begin();
         it != w.objects.end();) {
        // Dead objects are freed only now. Until this point their addresses could not be reused,
        // which kept stale references distinguishable from new objects.
        if (it->second->dead) {
            delete it->second;
            it = w.objects.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace standin
