// Stand-in for CFDictionary (see CFBase.h).
#pragma once

#include <CoreFoundation/CFBase.h>

// Declares a dictionary of untyped pointers whose key and value callbacks, chosen at creation,
// decide how references are held and when two keys count as the same.
STANDIN_EXTERN_C_BEGIN

typedef const struct StandInCFDictionary* CFDictionaryRef;
typedef struct StandInCFDictionary* CFMutableDictionaryRef;

typedef const void* (*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void* value1, const void* value2);
typedef CFHashCode (*CFDictionaryHashCallBack)(const void* value);

// With a null equal, keys match only by address; retain and release may be null too, and the
// dictionary then holds keys it does not own.
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;

typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;

/// Retain and release through CFRetain/CFRelease, compare with CFEqual.
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CFTypeID CFDictionaryGetTypeID(void);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
// Replacing a value keeps the key object already stored, so only the values' references change.
void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value);
// Returns a borrowed pointer, which the caller must not release, or NULL for an absent key; a
// stored NULL value looks the same.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);

STANDIN_EXTERN_C_END
