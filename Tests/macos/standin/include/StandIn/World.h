// The simulated HID world behind the IOKit/CoreFoundation stand-in: what the
// tests drive (devices plugged and unplugged, input reports, scripted results
// and failures) and what they inspect (the calls made, reference counts and
// the protocol errors the stand-in noticed).
//
// Threading: every function here and every stand-in API function may be
// called from any thread; the world serialises on one mutex, which it never
// holds while it calls back into client code.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/hid/IOHIDManager.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace standin {

using Bytes = std::vector<std::uint8_t>;

/// The properties a simulated device reports through IOHIDDeviceGetProperty.
class Properties {
public:
    struct Value {
        enum Type { Integer, Real, String, Dictionary, UsagePairs } type;
        long long integer;
        CFNumberType numberType;
        double real;
        std::string text;
        std::vector<std::pair<long long, long long>> pairs;
    };

    /// A CFNumber of `type` (SInt32 as IOKit uses for ids, sizes and the
    /// location), holding `value` as a variable of that type would: as
    /// SInt32, 0xFA130000 is negative, as IOKit hands that location over.
    Properties& number(std::string const& key, long long value,
                       CFNumberType type = kCFNumberSInt32Type);
    /// A floating-point CFNumber.
    Properties& real(std::string const& key, double value);
    /// A CFString made from UTF-8 bytes.
    Properties& string(std::string const& key, std::string const& utf8);
    /// An empty CFDictionary: a property of neither expected type.
    Properties& dictionary(std::string const& key);
    /// The top-level collections as IOKit lists them: "DeviceUsagePairs", an
    /// array of dictionaries of "DeviceUsagePage" and "DeviceUsage", and the
    /// first pair as "PrimaryUsagePage" and "PrimaryUsage". A matching
    /// dictionary's usage page and usage match any one pair, as in IOKit.
    Properties& usagePairs(std::vector<std::pair<long long, long long>> const& pairs);
    Properties& remove(std::string const& key);

    std::map<std::string, Value> values;
};

/// A Griffin PowerMate: vendor 0x077D, product 0x0410, one collection of the
/// consumer page (0x0C) and consumer control (0x01), maximum input report
/// size 6.
Properties powerMate(std::string const& serial = "PM-0001");
/// A keyboard's media keys: the consumer-control usage with other ids.
Properties mediaKeys();

/// A new device that is not plugged in; the caller owns it (CFRelease).
IOHIDDeviceRef createDevice(Properties const& properties);
/// Plugs in a new device whose every open returns `openResult`
/// (kIOReturnExclusiveAccess: seized by another program, marked open all the
/// same and sending nothing, as IOKit does); the world holds it until
/// unplug() or reset(). Every manager whose matching is set and that is not
/// unscheduled since takes it in (opens it if open). Returns the world's
/// (borrowed) reference.
IOHIDDeviceRef plug(Properties const& properties, IOReturn openResult = kIOReturnSuccess);
/// Unplugs: queues a removal for every open manager that matched it, then
/// drops the world's reference. Later opens and reports fail with
/// kIOReturnNotAttached.
void unplug(IOHIDDeviceRef device);

/// Queues an input report, delivered by the run loop that runs the mode the
/// device is scheduled in (a device is in one run loop and mode at a time, and
/// a manager schedules what it matches where the manager is scheduled):
/// as IOKit does, the bytes are written into the buffer of the last
/// registration with a callback, then every registered callback is called.
/// False, and dropped, when the device is not open, is seized by another
/// program or no buffer was ever registered.
bool sendInputReport(IOHIDDeviceRef device, Bytes const& report);

/// The result of every later IOHIDDeviceOpen of `device` (success by default).
void setOpenResult(IOHIDDeviceRef device, IOReturn result);
/// The result of the next IOHIDDeviceSetReport of `device`; queued in order.
void scriptSetReport(IOHIDDeviceRef device, IOReturn result);
/// The result and the bytes of the next IOHIDDeviceGetReport of `device`.
void scriptGetReport(IOHIDDeviceRef device, IOReturn result, Bytes const& bytes);

/// Makes IOHIDManagerCreate return NULL while set.
void failManagerCreate(bool fail);
/// Makes a later call of `function` (CFDictionaryCreateMutable, CFNumberCreate,
/// CFArrayCreateMutable or CFStringCreateWithBytes) return NULL: the one after
/// `skip` successful calls.
void failCall(std::string const& function, int skip = 0);

/// One call the backend made into the stand-in.
struct Call {
    std::string function;
    const void* object = nullptr; ///< the device, manager or CF object acted on
    std::string mode;             ///< the run-loop mode's text, if any
    const void* modeObject = nullptr;
    CFRunLoopRef loop = nullptr;
    std::thread::id thread;
    int reportType = -1;
    long reportID = -1;
    Bytes bytes;           ///< SetReport's bytes
    long length = -1;      ///< buffer or report length passed
    bool callback = false; ///< a non-null callback was registered
    const void* context = nullptr;
    const void* buffer = nullptr;
};
std::vector<Call> calls();
/// The functions called on `object`, in order.
std::vector<std::string> callNames(const void* object);
void clearCalls();

/// What the stand-in knows of a device.
struct DeviceState {
    bool open = false;
    bool plugged = false;
    std::vector<const void*> contexts; ///< of the registered report callbacks
    const void* buffer = nullptr;      ///< what IOKit writes reports into
    long bufferSize = 0;
    std::vector<std::pair<CFRunLoopRef, std::string>> scheduled;
};
DeviceState deviceState(IOHIDDeviceRef device);

/// The managers created and not yet released, oldest first.
std::vector<IOHIDManagerRef> managers();
/// The matching dictionaries set on `manager` (borrowed), in order.
std::vector<CFDictionaryRef> managerMatching(IOHIDManagerRef manager);
bool managerIsOpen(IOHIDManagerRef manager);
std::vector<std::pair<CFRunLoopRef, std::string>> managerScheduled(IOHIDManagerRef manager);

/// Counted objects alive (created and not yet released for the last time);
/// constant strings and run loops are not counted.
long liveObjects();
/// The retain count of a live object; 0 for a released one.
long retainCount(CFTypeRef object);
/// Protocol errors noticed so far: over-releases, use of released objects,
/// unscheduling what was not scheduled, and the like.
std::vector<std::string> errors();

/// The text of a stand-in CFString.
std::string text(CFStringRef string);

/// Called just before and just after each input-report callback, on the
/// delivering thread (e.g. to count allocations made by the callback only).
void setReportCallbackHooks(std::function<void()> before, std::function<void()> after);

/// Unplugs every device without events, drops queued events, scripts, calls
/// and errors, and frees the objects released so far. Objects still alive
/// (a leak, or the run loop's own sources) stay alive.
void reset();

} // namespace standin
