// Stand-in for CFArray (see CFBase.h).
#pragma once

#include <CoreFoundation/CFBase.h>

// Declares an array of untyped pointers that is filled by appending and read by count and index,
// with the callbacks passed at creation deciding whether it owns references to its values.
STANDIN_EXTERN_C_BEGIN

typedef const struct StandInCFArray* CFArrayRef;
typedef struct StandInCFArray* CFMutableArrayRef;

typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);

// CFArrayCreateMutable copies this table, so it need not outlive the call; a null retain or
// release leaves the stored pointers uncounted.
typedef struct {
    CFIndex version;
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;

/// Retain and release through CFRetain/CFRelease, compare with CFEqual.
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

CFTypeID CFArrayGetTypeID(void);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks);
void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value);
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

STANDIN_EXTERN_C_END
