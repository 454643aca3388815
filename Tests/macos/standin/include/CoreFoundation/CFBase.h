// Stand-in for CoreFoundation's base types, written for the Linux test build
// of the macOS backend. Declares only what the backend and its tests use, with
// the signatures of Apple's public documentation.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#define STANDIN_EXTERN_C_BEGIN extern "C" {
#define STANDIN_EXTERN_C_END }
#else
#define STANDIN_EXTERN_C_BEGIN
#define STANDIN_EXTERN_C_END
#endif

STANDIN_EXTERN_C_BEGIN

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;

typedef const void* CFTypeRef;
typedef const struct StandInCFString* CFStringRef;
typedef const struct StandInCFAllocator* CFAllocatorRef;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    CFRange range;
    range.location = location;
    range.length = length;
    return range;
}

/// The default allocator: NULL, as on the platform.
extern const CFAllocatorRef kCFAllocatorDefault;

CFTypeID CFGetTypeID(CFTypeRef cf);
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);

STANDIN_EXTERN_C_END
