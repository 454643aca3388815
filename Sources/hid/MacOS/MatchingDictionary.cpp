#include "hid/MacOS/MatchingDictionary.h"

#include <IOKit/hid/IOHIDKeys.h>

#include <cstdio>

namespace hid {

namespace {
char const kSignature[] =
    "CFMutableDictionaryRef hid::createDeviceMatchingDictionary(hid::uint32_t, hid::uint32_t)";
}

CFMutableDictionaryRef createDeviceMatchingDictionary(uint32_t usagePage, uint32_t usage) {
    CFMutableDictionaryRef const dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!dictionary) {
        std::fprintf(stderr, "%s: CFDictionaryCreateMutable failed.", kSignature);
        return 0;
    }
    if (usagePage == 0)
        return dictionary;

    CFNumberRef const pageNumber =
        CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &usagePage);
    if (!pageNumber) {
        std::fprintf(stderr, "%s: CFNumberCreate(usage page) failed.", kSignature);
        return dictionary;
    }
    CFDictionarySetValue(dictionary, CFSTR(kIOHIDDeviceUsagePageKey), pageNumber);
    CFRelease(pageNumber);
    if (usage == 0)
        return dictionary;

    CFNumberRef const usageNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &usage);
    if (!usageNumber) {
        std::fprintf(stderr, "%s: CFNumberCreate(usage) failed.", kSignature);
        return dictionary;
    }
    CFDictionarySetValue(dictionary, CFSTR(kIOHIDDeviceUsageKey), usageNumber);
    CFRelease(usageNumber);
    return dictionary;
}

} // namespace hid
