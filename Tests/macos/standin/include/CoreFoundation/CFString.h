// Stand-in for CFString (see CFBase.h).
#pragma once

#include <CoreFoundation/CFBase.h>

STANDIN_EXTERN_C_BEGIN

typedef UInt32 CFStringEncoding;
enum { kCFStringEncodingUTF8 = 0x08000100 };

CFTypeID CFStringGetTypeID(void);
/// The length in UTF-16 code units.
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen);
/// NULL when the bytes are not valid in `encoding` (only UTF-8 is supported).
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);

/// Backs CFSTR: one immortal string per distinct literal, which retain and
/// release leave alone, as the platform's constant strings.
CFStringRef StandInCFStringMakeConstant(const char* cStr);

#define CFSTR(cStr) StandInCFStringMakeConstant("" cStr "")

STANDIN_EXTERN_C_END
