// Stand-in for IOHIDManager (see CoreFoundation/CFBase.h). As in the SDK, every
// pointer that is not marked nullable is declared non-null.
#pragma once

#include <IOKit/hid/IOHIDBase.h>
#include <IOKit/hid/IOHIDDevice.h>

STANDIN_EXTERN_C_BEGIN
STANDIN_ASSUME_NONNULL_BEGIN

CFTypeID IOHIDManagerGetTypeID(void);
/// Never NULL in the SDK's declaration, although it may fail.
IOHIDManagerRef IOHIDManagerCreate(CFAllocatorRef STANDIN_NULLABLE allocator, IOOptionBits options);
/// Opens every device matched so far and each one matched later; returns the
/// first failure of those opens (the manager is open all the same).
IOReturn IOHIDManagerOpen(IOHIDManagerRef manager, IOOptionBits options) STANDIN_NONNULL_ARGS(1);
IOReturn IOHIDManagerClose(IOHIDManagerRef manager, IOOptionBits options) STANDIN_NONNULL_ARGS(1);
/// NULL matches every device; without any matching set, none is matched.
void IOHIDManagerSetDeviceMatching(IOHIDManagerRef manager,
                                   CFDictionaryRef STANDIN_NULLABLE matching)
    STANDIN_NONNULL_ARGS(1);
/// A device matches when one of the dictionaries matches it; NULL matches
/// every device.
void IOHIDManagerSetDeviceMatchingMultiple(IOHIDManagerRef manager,
                                           CFArrayRef STANDIN_NULLABLE multiple)
    STANDIN_NONNULL_ARGS(1);
/// The callback gets kIOReturnSuccess for the devices present when the
/// manager opens, and the result of the manager's open for later ones.
void IOHIDManagerRegisterDeviceMatchingCallback(IOHIDManagerRef manager,
                                                IOHIDDeviceCallback STANDIN_NULLABLE callback,
                                                void* STANDIN_NULLABLE context)
    STANDIN_NONNULL_ARGS(1);
void IOHIDManagerRegisterDeviceRemovalCallback(IOHIDManagerRef manager,
                                               IOHIDDeviceCallback STANDIN_NULLABLE callback,
                                               void* STANDIN_NULLABLE context)
    STANDIN_NONNULL_ARGS(1);
void IOHIDManagerScheduleWithRunLoop(IOHIDManagerRef manager, CFRunLoopRef runLoop,
                                     CFStringRef runLoopMode) STANDIN_NONNULL_ARGS(1, 2, 3);
void IOHIDManagerUnscheduleFromRunLoop(IOHIDManagerRef manager, CFRunLoopRef runLoop,
                                       CFStringRef runLoopMode) STANDIN_NONNULL_ARGS(1, 2, 3);

STANDIN_ASSUME_NONNULL_END
STANDIN_EXTERN_C_END
