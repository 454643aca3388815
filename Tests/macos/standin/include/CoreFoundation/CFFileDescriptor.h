// Stand-in for CFFileDescriptor (see CFBase.h).
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFRunLoop.h>

// Declares a wrapper that reports the readiness of a native file descriptor through a run loop.
// The usual order is to create the object, enable the wanted callback types, make a run-loop
// source from it and add that source to a loop. Since callbacks are one-shot, a client that wants
// further events enables them again after each callout.
STANDIN_EXTERN_C_BEGIN

typedef int CFFileDescriptorNativeDescriptor;
typedef struct StandInCFFileDescriptor* CFFileDescriptorRef;

// Bit flags, so both can be passed together as callBackTypes: 1 | 2 = 3.
enum { kCFFileDescriptorReadCallBack = 1UL << 0, kCFFileDescriptorWriteCallBack = 1UL << 1 };

typedef void (*CFFileDescriptorCallBack)(CFFileDescriptorRef f, CFOptionFlags callBackTypes,
                                         void* info);

// info comes back as the last argument of the callout.
typedef struct {
    CFIndex version;
    void* info;
    void* (*retain)(void* info);
    void (*release)(void* info);
    CFStringRef (*copyDescription)(void* info);
} CFFileDescriptorContext;

CFTypeID CFFileDescriptorGetTypeID(void);
CFFileDescriptorRef CFFileDescriptorCreate(CFAllocatorRef allocator,
                                           CFFileDescriptorNativeDescriptor fd,
                                           Boolean closeOnInvalidate,
                                           CFFileDescriptorCallBack callout,
                                           const CFFileDescriptorContext* context);
CFFileDescriptorNativeDescriptor CFFileDescriptorGetNativeDescriptor(CFFileDescriptorRef f);
/// Callbacks are one-shot: each fires once, then must be enabled again.
void CFFileDescriptorEnableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
void CFFileDescriptorDisableCallBacks(CFFileDescriptorRef f, CFOptionFlags callBackTypes);
void CFFileDescriptorInvalidate(CFFileDescriptorRef f);
CFRunLoopSourceRef CFFileDescriptorCreateRunLoopSource(CFAllocatorRef allocator,
                                                       CFFileDescriptorRef f, CFIndex order);

STANDIN_EXTERN_C_END
