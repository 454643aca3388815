// The stand-in's CoreFoundation objects: reference counting, strings, numbers
// and dictionaries.
#include "Objects.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace standin {

// Implements the reference-counted objects and the CoreFoundation calls that create, read and
// compare them. Calls that touch an object take the world's mutex and look the pointer up through
// World, which records an error text for an unknown or dead one. The creation calls that tests can
// make fail ask shouldFail before they build anything. The last release marks an object dead but
// leaves it registered, so that later use is noticed. Containers run their callbacks with the
// mutex held, and the standard callbacks enter CFRetain or CFRelease again, so the mutex must be
// re-entrant.
char const* kindName(Kind kind) {
    switch (kind) {
    case Kind::String:
        return "CFString";
    case Kind::Dictionary:
        return "CFDictionary";
    case Kind::Array:
        return "CFArray";
    case Kind::Number:
        return "CFNumber";
    case Kind::RunLoop:
        return "CFRunLoop";
    case Kind::RunLoopSource:
        return "CFRunLoopSource";
    case Kind::FileDescriptor:
        return "CFFileDescriptor";
    case Kind::HIDDevice:
        return "IOHIDDevice";
    case Kind::HIDManager:
        return "IOHIDManager";
    }
    return "?";
}

World& World::get() {
    // Never destroyed: objects may be released during static destruction.
    static World* world = new World;
    return *world;
}

// Turns a client pointer into a live object, or null after noting an error that names the calling
// function. The pointer serves only as a map key, so a foreign address is never dereferenced. With
// nullAllowed, a null pointer yields null without an error.
Object* World::find(const void* p, char const* function, bool nullAllowed) {
    if (!p) {
        if (!nullAllowed)
            error(std::string(function) + ": NULL object");
        return nullptr;
    }
    std::unordered_map<const void*, Object*>::const_iterator it = objects.find(p);
    if (it == objects.end()) {
        error(std::string(function) + ": not a stand-in object");
        return nullptr;
    }
    if (it->second->dead) {
        error(std::string(function) + ": " + kindName(it->second->kind) +
              " used after its last release");
        return nullptr;
    }
    return it->second;
}

void World::retain(Object* object) {
    if (object && !object->immortal)
        ++object->refs;
}

// Drops one reference; the step from 1 to 0 ends the object's life and lets finalize release what
// it holds. Immortal objects are left alone. CFRelease passes on only what find accepts, so there
// find reports a dead object, and the message here serves callers that come with an Object
// directly.
void World::release(Object* object, char const* function) {
    if (!object || object->immortal)
        return;
    if (object->dead || object->refs <= 0) {
        error(std::string(function) + ": " + kindName(object->kind) + " released once too often");
        return;
    }
    if (--object->refs == 0) {
        // Marked dead before finalize, whose callbacks can re-enter the world: a container that
        // holds itself is then reported rather than finalized twice.
        object->dead = true;
        --live;
        object->finalize();
    }
}

void World::error(std::string const& text) {
    errors.push_back(text);
}

void World::record(Call call) {
    call.thread = std::this_thread::get_id();
    calls.push_back(std::move(call));
}

// A pending failure counts down the calls still to succeed. With a stored count of 2, the first
// two calls return false and lower it to 0, the third erases the entry and returns true, and the
// fourth succeeds again. Asking uses up a step, so an API call must ask just once.
bool World::shouldFail(char const* function) {
    std::map<std::string, int>::iterator it = failures.find(function);
    if (it == failures.end())
        return false;
    if (it->second > 0) {
        --it->second;
        return false;
    }
    failures.erase(it);
    return true;
}

namespace {

// Strict UTF-8 to UTF-16 conversion: false for stray or missing continuation bytes, overlong
// forms, surrogates and values above 0x10FFFF. On failure, out may already hold the characters
// before the bad one. For E2 82 AC, the first byte gives cp 0x02 and two extra bytes, the second
// makes it 0x82 and the third 0x20AC.
bool decodeUtf8(std::string const& in, std::u16string& out) {
    std::size_t i = 0;
    while (i < in.size()) {
        unsigned char const c = static_cast<unsigned char>(in[i]);
        unsigned long cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // The last continuation byte is at i + extra, so this must come before the loop reads it:
        // a lone E2 has 0 + 2 >= 1 and is refused.
        if (i + extra >= in.size() && extra > 0)
            return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char const cc = static_cast<unsigned char>(in[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest value that needs each number of continuation bytes. C0 80 decodes to 0,
        // below 0x80, and is refused as overlong.
        static unsigned long const minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Values beyond 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits
        // 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return true;
}

// Writes one to four bytes and returns how many, so out needs room for four. 0x20AC takes the
// three-byte branch and becomes E2 82 AC.
int encodeUtf8(unsigned long cp, UInt8* out) {
    if (cp < 0x80) {
        out[0] = static_cast<UInt8>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<UInt8>(0xC0 | (cp >> 6));
        out[1] = static_cast<UInt8>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<UInt8>(0xE0 | (cp >> 12));
        out[1] = static_cast<UInt8>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<UInt8>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<UInt8>(0xF0 | (cp >> 18));
    out[1] = static_cast<UInt8>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<UInt8>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<UInt8>(0x80 | (cp & 0x3F));
    return 4;
}

// Writes the number as a T even when the conversion loses something, and returns whether it was
// exact: integer 300 read as SInt8 stores 44, real 2.5 read as SInt32 stores 2, and both return
// false.
template <typename T> Boolean storeAs(StandInCFNumber const* number, void* out) {
    T value;
    bool exact;
    if constexpr (std::is_integral_v<T>) {
        if (number->isReal) {
            double const d = number->real;
            bool const inRange = d >= static_cast<double>(std::numeric_limits<T>::min()) &&
                                 d <= static_cast<double>(std::numeric_limits<T>::max());
            // NaN compares false with both limits, so it stores 0 and counts as inexact.
            value = inRange ? static_cast<T>(d) : T(0);
            exact = inRange && static_cast<double>(value) == d;
        } else {
            value = static_cast<T>(number->integer);
            exact = static_cast<long long>(value) == number->integer;
        }
    } else {
        if (number->isReal) {
            value = static_cast<T>(number->real);
            // NaN never equals itself, so it needs its own test to count as exact.
            exact = static_cast<double>(value) == number->real || std::isnan(number->real);
        } else {
            value = static_cast<T>(number->integer);
            exact = static_cast<double>(value) == static_cast<double>(number->integer);
        }
    }
    *static_cast<T*>(out) = value;
    return exact;
}

// The fixed-width type CoreFoundation stores a value of `type` as (long and
// CFIndex are 64 bits wide on every Mac).
CFNumberType canonicalType(CFNumberType type) {
    switch (type) {
    case kCFNumberCharType:
        return kCFNumberSInt8Type;
    case kCFNumberShortType:
        return kCFNumberSInt16Type;
    case kCFNumberIntType:
        return kCFNumberSInt32Type;
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return kCFNumberSInt64Type;
    case kCFNumberFloatType:
        return kCFNumberFloat32Type;
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return kCFNumberFloat64Type;
    default:
        return type;
    }
}

// `value` as a variable of the integer `type` holds it (0xFA130000 is
// negative as SInt32).
long long heldAs(CFNumberType type, long long value) {
    // canonicalType folds the aliases first, so Int and SInt32 both wrap at 32 bits: 0xFA130000
    // becomes -99418112. Real and 64-bit types reach the default and keep the value.
    switch (canonicalType(type)) {
    case kCFNumberSInt8Type:
        return static_cast<SInt8>(value);
    case kCFNumberSInt16Type:
        return static_cast<SInt16>(value);
    case kCFNumberSInt32Type:
        return static_cast<SInt32>(value);
    default:
        return value;
    }
}

// Reads the client's variable as a T, so the pointer must lead to one. Integers are widened to
// long long; floating-point values set isReal, which tells storeAs and CFEqual which field to
// read.
template <typename T> void loadFrom(const void* in, StandInCFNumber* number) {
    T const value = *static_cast<T const*>(in);
    if constexpr (std::is_integral_v<T>) {
        number->integer = static_cast<long long>(value);
    } else {
        number->isReal = true;
        number->real = static_cast<double>(value);
    }
}

// This and the next two adapters give the standard callback tables their ownership and equality
// rules. They go through the public calls, so the references a container takes and drops also
// appear in the recorded calls.
const void* typeRetain(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
void typeRelease(CFAllocatorRef, const void* value) {
    CFRelease(value);
}
Boolean typeEqual(const void* a, const void* b) {
    return CFEqual(a, b);
}
CFHashCode typeHash(const void* value) {
    return reinterpret_cast<CFHashCode>(value);
}

// Without an equal callback, keys match by address only; with typeEqual, two distinct CFString
// objects holding the same text are one key.
bool keysEqual(StandInCFDictionary const* dict, const void* a, const void* b) {
    return dict->keyCallBacks.equal ? dict->keyCallBacks.equal(a, b) != 0 : a == b;
}

} // namespace

// Returns null for invalid UTF-8. Both forms are kept: units for lengths and ranges, utf8 for
// comparison.
StandInCFString* makeString(std::string const& utf8) {
    std::u16string units;
    if (!decodeUtf8(utf8, units))
        return nullptr;
    StandInCFString* string = new StandInCFString;
    string->units = std::move(units);
    string->utf8 = utf8;
    return World::get().adopt(string);
}

StandInCFNumber* makeInteger(long long value, CFNumberType type) {
    StandInCFNumber* number = new StandInCFNumber;
    number->integer = heldAs(type, value);
    number->type = type;
    return World::get().adopt(number);
}

StandInCFNumber* makeReal(double value) {
    StandInCFNumber* number = new StandInCFNumber;
    number->isReal = true;
    number->real = value;
    number->type = kCFNumberFloat64Type;
    return World::get().adopt(number);
}

} // namespace standin

using namespace standin;

void StandInCFDictionary::finalize() {
    std::vector<std::pair<const void*, const void*>> held;
    // Swapped out first, so a release callback that comes back to this dictionary cannot disturb
    // the loop.
    held.swap(entries);
    for (std::pair<const void*, const void*> const& entry : held) {
        if (keyCallBacks.release)
            keyCallBacks.release(kCFAllocatorDefault, entry.first);
        if (valueCallBacks.release)
            valueCallBacks.release(kCFAllocatorDefault, entry.second);
    }
}

// Releases once for each append, in insertion order, so a value appended twice is released twice.
void StandInCFArray::finalize() {
    std::vector<const void*> held;
    held.swap(values);
    for (const void* value : held)
        if (callBacks.release)
            callBacks.release(kCFAllocatorDefault, value);
}

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,       typeRetain, typeRelease,
                                                                nullptr, typeEqual,  typeHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, typeRetain, typeRelease,
                                                                    nullptr, typeEqual};
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, typeRetain, typeRelease, nullptr, typeEqual};

// Returns the Kind number, as the GetTypeID functions do, so the results can be compared; 0 for a
// pointer that find refuses.
CFTypeID CFGetTypeID(CFTypeRef cf) {
    World& w = World::get();
    Lock lock(w.mutex);
    Object* object = w.find(cf, "CFGetTypeID");
    return object ? static_cast<CFTypeID>(object->kind) : 0;
}

// Recorded before the lookup, so a retain of a bad pointer still shows among the calls beside its
// error. cf is returned unchanged in either case.
CFTypeRef CFRetain(CFTypeRef cf) {
    World& w = World::get();
    Lock lock(w.mutex);
    Call call;
    call.function = "CFRetain";
    call.object = cf;
    w.record(call);
    w.retain(w.find(cf, "CFRetain"));
    return cf;
}

void CFRelease(CFTypeRef cf) {
    World& w = World::get();
    Lock lock(w.mutex);
    Call call;
    call.function = "CFRelease";
    call.object = cf;
    w.record(call);
    if (Object* object = w.find(cf, "CFRelease"))
        w.release(object, "CFRelease");
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
    World& w = World::get();
    Lock lock(w.mutex);
    Object* object = w.find(cf, "CFGetRetainCount");
    return object ? object->refs : 0;
}

// Strings compare by their bytes and numbers by value, whatever type they were created with; other
// kinds are equal only to themselves.
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    World& w = World::get();
    Lock lock(w.mutex);
    Object* a = w.find(cf1, "CFEqual");
    Object* b = w.find(cf2, "CFEqual");
    if (!a || !b)
        return false;
    if (a == b)
        return true;
    if (a->kind != b->kind)
        return false;
    if (a->kind == Kind::String)
        return static_cast<StandInCFString*>(a)->utf8 == static_cast<StandInCFString*>(b)->utf8;
    if (a->kind == Kind::Number) {
        StandInCFNumber const* x = static_cast<StandInCFNumber*>(a);
        StandInCFNumber const* y = static_cast<StandInCFNumber*>(b);
        if (!x->isReal && !y->isReal)
            return x->integer == y->integer;
        // One real operand is enough to compare as doubles, so integer 3 equals real 3.0, while
        // two integers are compared exactly above.
        double const dx = x->isReal ? x->real : static_cast<double>(x->integer);
        double const dy = y->isReal ? y->real : static_cast<double>(y->integer);
        return dx == dy;
    }
    return false;
}

// --- CFString -----------------------------------------------------------------

CFTypeID CFStringGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::String);
}

CFIndex CFStringGetLength(CFStringRef theString) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFString* s = w.as<StandInCFString>(theString, "CFStringGetLength");
    return s ? static_cast<CFIndex>(s->units.size()) : 0;
}

// Returns the UTF-16 units converted, while usedBufLen counts bytes. With a null buffer nothing is
// written and maxBufLen is ignored, so a first call can measure the space needed. For an "a" and a
// euro sign with maxBufLen 3, the "a" takes 1 byte, the euro sign would need 1 + 3 > 3, and the
// result is 1 unit and 1 byte.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 /*lossByte*/, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen) {
    World& w = World::get();
    Lock lock(w.mutex);
    if (usedBufLen)
        *usedBufLen = 0;
    StandInCFString* s = w.as<StandInCFString>(theString, "CFStringGetBytes");
    if (!s)
        return 0;
    if (encoding != kCFStringEncodingUTF8 || isExternalRepresentation) {
        w.error("CFStringGetBytes: only UTF-8 without external representation is simulated");
        return 0;
    }
    CFIndex const size = static_cast<CFIndex>(s->units.size());
    if (range.location < 0 || range.length < 0 || range.location + range.length > size) {
        w.error("CFStringGetBytes: range outside the string");
        return 0;
    }
    CFIndex converted = 0;
    CFIndex used = 0;
    CFIndex i = range.location;
    CFIndex const end = range.location + range.length;
    while (i < end) {
        unsigned long cp = s->units[i];
        CFIndex units = 1;
        // A high surrogate takes the next unit with it if that lies inside the range, and both
        // count as converted: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < end) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s->units[i + 1] - 0xDC00);
            units = 2;
        }
        UInt8 bytes[4];
        int const n = encodeUtf8(cp, bytes);
        if (buffer) {
            // Stops before a character that does not fit whole, so the buffer never ends in a
            // partial UTF-8 sequence.
            if (used + n > maxBufLen)
                break;
            for (int k = 0; k < n; ++k)
                buffer[used + k] = bytes[k];
        }
        used += n;
        converted += units;
        i += units;
    }
    if (usedBufLen)
        *usedBufLen = used;
    return converted;
}

// The call is recorded when it succeeds, is scripted to fail or meets invalid UTF-8, the last two
// with a null object; arguments outside what is simulated only add an error.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef /*alloc*/, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    World& w = World::get();
    Lock lock(w.mutex);
    Call call;
    call.function = "CFStringCreateWithBytes";
    call.length = numBytes;
    if (w.shouldFail("CFStringCreateWithBytes")) {
        w.record(call);
        return nullptr;
    }
    if (encoding != kCFStringEncodingUTF8 || isExternalRepresentation || numBytes < 0 ||
        (numBytes > 0 && !bytes)) {
        w.error("CFStringCreateWithBytes: only UTF-8 bytes without external representation are "
                "simulated");
        return nullptr;
    }
    StandInCFString* s = makeString(
        numBytes ? std::string(reinterpret_cast<char const*>(bytes), numBytes) : std::string());
    call.object = s;
    w.record(call);
    return s;
}

// Constants are found by content, so two CFSTR uses of the same literal give the same pointer. The
// caller does not own it, and being immortal it survives any number of releases.
CFStringRef StandInCFStringMakeConstant(const char* cStr) {
    World& w = World::get();
    Lock lock(w.mutex);
    std::map<std::string, StandInCFString*>::iterator it = w.constants.find(cStr);
    if (it != w.constants.end())
        return it->second;
    StandInCFString* s = new StandInCFString;
    s->immortal = true;
    std::u16string units;
    if (!decodeUtf8(cStr, units))
        w.error("CFSTR: literal is not UTF-8");
    s->units = units;
    s->utf8 = cStr;
    w.adopt(s);
    w.constants[cStr] = s;
    return s;
}

// --- CFNumber -----------------------------------------------------------------

CFTypeID CFNumberGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::Number);
}

CFNumberRef CFNumberCreate(CFAllocatorRef /*allocator*/, CFNumberType theType,
                           const void* valuePtr) {
    World& w = World::get();
    Lock lock(w.mutex);
    Call call;
    call.function = "CFNumberCreate";
    if (w.shouldFail("CFNumberCreate")) {
        w.record(call);
        return nullptr;
    }
    if (!valuePtr) {
        w.error("CFNumberCreate: NULL value");
        return nullptr;
    }
    // Starts as integer 0 of the requested type; loadFrom then fills in the value, and an unknown
    // type leaves the 0 in place beside the error.
    StandInCFNumber* number = makeInteger(0, theType);
    switch (theType) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        loadFrom<SInt8>(valuePtr, number);
        break;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        loadFrom<SInt16>(valuePtr, number);
        break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        loadFrom<SInt32>(valuePtr, number);
        break;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        loadFrom<SInt64>(valuePtr, number);
        break;
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        loadFrom<long>(valuePtr, number);
        break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        loadFrom<Float32>(valuePtr, number);
        break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        loadFrom<Float64>(valuePtr, number);
        break;
    default:
        w.error("CFNumberCreate: unknown number type");
        break;
    }
    call.object = number;
    w.record(call);
    return number;
}

// theType describes the caller's variable and need not match the type the number was created with.
// False can mean that an inexact value was stored all the same, or that nothing was written: a bad
// number, a null valuePtr or an unknown type.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFNumber* n = w.as<StandInCFNumber>(number, "CFNumberGetValue");
    if (!n || !valuePtr)
        return false;
    switch (theType) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return storeAs<SInt8>(n, valuePtr);
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return storeAs<SInt16>(n, valuePtr);
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return storeAs<SInt32>(n, valuePtr);
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        return storeAs<SInt64>(n, valuePtr);
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return storeAs<long>(n, valuePtr);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return storeAs<Float32>(n, valuePtr);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return storeAs<Float64>(n, valuePtr);
    default:
        w.error("CFNumberGetValue: unknown number type");
        return false;
    }
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFNumber* n = w.as<StandInCFNumber>(number, "CFNumberGetType");
    return n ? canonicalType(n->type) : kCFNumberSInt32Type;
}

// --- CFDictionary -------------------------------------------------------------

CFTypeID CFDictionaryGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::Dictionary);
}

// capacity is only recorded and sets no limit. The callback tables are copied into the dictionary,
// so the caller's need not outlive the call.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef /*allocator*/, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    World& w = World::get();
    Lock lock(w.mutex);
    Call call;
    call.function = "CFDictionaryCreateMutable";
    call.length = capacity;
    if (w.shouldFail("CFDictionaryCreateMutable")) {
        w.record(call);
        return nullptr;
    }
    StandInCFDictionary* dict = new StandInCFDictionary;
    if (keyCallBacks)
        dict->keyCallBacks = *keyCallBacks;
    if (valueCallBacks)
        dict->valueCallBacks = *valueCallBacks;
    w.adopt(dict);
    call.object = dict;
    w.record(call);
    return dict;
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFDictionary* dict = w.as<StandInCFDictionary>(theDict, "CFDictionarySetValue");
    if (!dict)
        return;
    Call call;
    call.function = "CFDictionarySetValue";
    call.object = dict;
    w.record(call);
    // The new value is retained before the old one is released: if the same object is set again
    // and the dictionary holds its last reference, the reverse order would finalize it while it is
    // still stored.
    if (dict->valueCallBacks.retain)
        dict->valueCallBacks.retain(kCFAllocatorDefault, value);
    for (std::pair<const void*, const void*>& entry : dict->entries) {
        // For a key already present, the stored key object stays and the new one is not retained,
        // which keeps one retain per stored key for finalize to undo.
        if (keysEqual(dict, entry.first, key)) {
            const void* old = entry.second;
            entry.second = value;
            if (dict->valueCallBacks.release)
                dict->valueCallBacks.release(kCFAllocatorDefault, old);
            return;
        }
    }
    if (dict->keyCallBacks.retain)
        dict->keyCallBacks.retain(kCFAllocatorDefault, key);
    dict->entries.emplace_back(key, value);
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFDictionary* dict = w.as<StandInCFDictionary>(theDict, "CFDictionaryGetValue");
    if (!dict)
        return nullptr;
    for (std::pair<const void*, const void*> const& entry : dict->entries)
        if (keysEqual(dict, entry.first, key))
            return entry.second;
    return nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFDictionary* dict = w.as<StandInCFDictionary>(theDict, "CFDictionaryGetCount");
    return dict ? static_cast<CFIndex>(dict->entries.size()) : 0;
}

// --- CFArray ------------------------------------------------------------------

CFTypeID CFArrayGetTypeID(void) {
    return static_cast<CFTypeID>(Kind::Array);
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef /*allocator*/, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks) {
    World& w = World::get();
    Lock lock(w.mutex);
    Call call;
    call.function = "CFArrayCreateMutable";
    call.length = capacity;
    if (w.shouldFail("CFArrayCreateMutable")) {
        w.record(call);
        return nullptr;
    }
    StandInCFArray* array = new StandInCFArray;
    if (callBacks)
        array->callBacks = *callBacks;
    w.adopt(array);
    call.object = array;
    w.record(call);
    return array;
}

// Duplicates are allowed, and each append takes its own reference if the table has a retain
// callback.
void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFArray* array = w.as<StandInCFArray>(theArray, "CFArrayAppendValue");
    if (!array)
        return;
    Call call;
    call.function = "CFArrayAppendValue";
    call.object = array;
    w.record(call);
    if (array->callBacks.retain)
        array->callBacks.retain(kCFAllocatorDefault, value);
    array->values.push_back(value);
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFArray* array = w.as<StandInCFArray>(theArray, "CFArrayGetCount");
    return array ? static_cast<CFIndex>(array->values.size()) : 0;
}

// An index from 0 to count - 1 gives a borrowed element; with 3 values, 3 and -1 each add an error
// and return null.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    World& w = World::get();
    Lock lock(w.mutex);
    StandInCFArray* array = w.as<StandInCFArray>(theArray, "CFArrayGetValueAtIndex");
    if (!array)
        return nullptr;
    if (idx < 0 || idx >= static_cast<CFIndex>(array->values.size())) {
        w.error("CFArrayGetValueAtIndex: index outside the array");
        return nullptr;
    }
    return array->values[static_cast<std::size_t>(idx)];
}

} // extern "C"
