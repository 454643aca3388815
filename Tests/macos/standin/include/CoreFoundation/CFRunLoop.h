// Stand-in for CFRunLoop (see CFBase.h).
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFDate.h>

// Declares the run loop and its version-0 sources, through which work is handed to the thread
// running a loop. A source is created with a context, added to a loop for a mode, and performed
// while that loop runs in that mode. From another thread, signal the source first and then wake
// the loop: as in CoreFoundation, signalling alone does not wake a loop that is asleep.
STANDIN_EXTERN_C_BEGIN

typedef struct StandInCFRunLoop* CFRunLoopRef;
typedef struct StandInCFRunLoopSource* CFRunLoopSourceRef;
typedef CFStringRef CFRunLoopMode;

// As the SDK's CF_ENUM: an enum type of its own.
enum CFRunLoopRunResult : SInt32 {
    kCFRunLoopRunFinished = 1,
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4
};

extern const CFRunLoopMode kCFRunLoopDefaultMode;

// info is the pointer perform receives, so what it points to must live as long as the source can
// still be performed, unless retain and release keep it alive.
typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
    Boolean (*equal)(const void* info1, const void* info2);
    CFHashCode (*hash)(const void* info);
    void (*schedule)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
    void (*cancel)(void* info, CFRunLoopRef rl, CFRunLoopMode mode);
    void (*perform)(void* info);
} CFRunLoopSourceContext;

CFTypeID CFRunLoopGetTypeID(void);
CFRunLoopRef CFRunLoopGetCurrent(void);
CFRunLoopRef CFRunLoopGetMain(void);
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds,
                                      Boolean returnAfterSourceHandled);
/// Thread-safe.
void CFRunLoopWakeUp(CFRunLoopRef rl);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);

CFTypeID CFRunLoopSourceGetTypeID(void);
/// A version-0 source; its perform callback runs in the loop after CFRunLoopSourceSignal.
CFRunLoopSourceRef CFRunLoopSourceCreate(CFAllocatorRef allocator, CFIndex order,
                                         CFRunLoopSourceContext* context);
/// Thread-safe.
void CFRunLoopSourceSignal(CFRunLoopSourceRef source);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);

STANDIN_EXTERN_C_END
