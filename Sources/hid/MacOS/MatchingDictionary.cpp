/*
 * Builds the criteria by which IOKit's HID manager picks devices: an array with one dictionary per
 * id pair, filled with the usage keys first and then the vendor and product ids. A missing key
 * would widen the match, so one pair that fails makes the whole array fail. On failure the partly
 * built objects are released here; on success the caller holds the one reference left.
 */
#include "hid/MacOS/MatchingDictionary.h"

#include <IOKit/hid/IOHIDKeys.h>

#include <cstdio>

namespace hid {

namespace {

char const kSignature[] =
    "CFMutableDictionaryRef hid::createDeviceMatchingDictionary(hid::uint32_t, hid::uint32_t)";

/// Sets `key` to a new number holding `value`; false when the number cannot be made.
bool setNumber(CFMutableDictionaryRef dictionary, CFStringRef key, uint32_t value) {
    // Reads the four bytes as a signed int: a value from 0x80000000 up would be stored as
    // negative.
    CFNumberRef const number = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value);
    if (!number)
        return false;
    CFDictionarySetValue(dictionary, key, number);
    // The dictionary's kCFType callbacks retained the number, so this drops only the reference
    // from CFNumberCreate.
    CFRelease(number);
    return true;
}

/// The dictionary for one (vendor id, product id) pair, or null.
CFMutableDictionaryRef createPairDictionary(DeviceIDMatcher const& matcher,
                                            DeviceIDMatcher::ID const& id) {
    CFMutableDictionaryRef const dictionary =
        createDeviceMatchingDictionary(matcher.usagePage(), matcher.usage());
    if (!dictionary)
        return 0;
    // createDeviceMatchingDictionary leaves out a usage key it cannot make
    // (and says so); without it the dictionary would match more than the knob.
    CFIndex const usageKeys =
        (matcher.usagePage() != 0) + (matcher.usagePage() != 0 && matcher.usage() != 0);
    // The count must be compared before the ids go in. With page and usage both nonzero it has to
    // be 2; had the usage number failed it would be 1, and the pair is given up. With page 0 it
    // has to be 0, whatever the usage.
    if (CFDictionaryGetCount(dictionary) == usageKeys &&
        setNumber(dictionary, CFSTR(kIOHIDVendorIDKey), id.first) &&
        setNumber(dictionary, CFSTR(kIOHIDProductIDKey), id.second))
        return dictionary;
    CFRelease(dictionary);
    return 0;
}

} // namespace

CFMutableDictionaryRef createDeviceMatchingDictionary(uint32_t usagePage, uint32_t usage) {
    CFMutableDictionaryRef const dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!dictionary) {
        std::fprintf(stderr, "%s: CFDictionaryCreateMutable failed.", kSignature);
        return 0;
    }
    if (usagePage == 0)
        return dictionary;

    if (!setNumber(dictionary, CFSTR(kIOHIDDeviceUsagePageKey), usagePage)) {
        std::fprintf(stderr, "%s: CFNumberCreate(usage page) failed.", kSignature);
        return dictionary;
    }
    if (usage == 0)
        return dictionary;
    if (!setNumber(dictionary, CFSTR(kIOHIDDeviceUsageKey), usage))
        std::fprintf(stderr, "%s: CFNumberCreate(usage) failed.", kSignature);
    return dictionary;
}

CFArrayRef createDeviceMatchingArray(DeviceIDMatcher const& matcher) {
    CFMutableArrayRef const array =
        CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    if (!array)
        return 0;
    for (DeviceIDMatcher::ID const& id : matcher.ids()) {
        CFMutableDictionaryRef const dictionary = createPairDictionary(matcher, id);
        if (!dictionary) {
            // Also drops the dictionaries already appended, which the array alone still holds.
            CFRelease(array);
            return 0;
        }
        CFArrayAppendValue(array, dictionary);
        CFRelease(dictionary);
    }
    return array;
}

} // namespace hid
