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

// The IOKit HID headers declare every pointer they do not mark nullable
// non-null (CF_ASSUME_NONNULL_BEGIN). Clang takes the same region here; the
// functions also carry the nonnull attribute, so that with GCC too a literal
// NULL is a -Wnonnull warning, an error under -Werror, as on a Mac. The
// stand-in's own sources leave the attribute out (STANDIN_IMPLEMENTATION), so
// that the compiler keeps the checks with which they report a NULL.
#if defined(__clang__)
#define STANDIN_ASSUME_NONNULL_BEGIN _Pragma("clang assume_nonnull begin")
#define STANDIN_ASSUME_NONNULL_END _Pragma("clang assume_nonnull end")
#define STANDIN_NULLABLE _Nullable
#else
#define STANDIN_ASSUME_NONNULL_BEGIN
#define STANDIN_ASSUME_NONNULL_END
#define STANDIN_NULLABLE
#endif
#if defined(STANDIN_IMPLEMENTATION)
#define STANDIN_NONNULL_ARGS(...)
#else
#define STANDIN_NONNULL_ARGS(...) __attribute__((nonnull(__VA_ARGS__)))
#endif

STANDIN_EXTERN_C_BEGIN

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
// As the SDK has them, not <stdint.h>'s (long on 64-bit Linux).
typedef unsigned long long UInt64;
typedef signed long long SInt64;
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
