// Stand-in for IOHIDDevice (see CoreFoundation/CFBase.h). As in the SDK, every
// pointer that is not marked nullable is declared non-null.
#pragma once

#include <IOKit/hid/IOHIDBase.h>

STANDIN_EXTERN_C_BEGIN
STANDIN_ASSUME_NONNULL_BEGIN

CFTypeID IOHIDDeviceGetTypeID(void);
/// The property object, not retained for the caller, or NULL.
CFTypeRef STANDIN_NULLABLE IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key)
    STANDIN_NONNULL_ARGS(1, 2);
/// One open flag per device: opening an open device succeeds and changes
/// nothing; one close closes it, whoever opened it.
IOReturn IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits options) STANDIN_NONNULL_ARGS(1);
/// kIOReturnNotOpen for a device that is not open.
IOReturn IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits options) STANDIN_NONNULL_ARGS(1);
void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                    CFStringRef runLoopMode) STANDIN_NONNULL_ARGS(1, 2, 3);
void IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                      CFStringRef runLoopMode) STANDIN_NONNULL_ARGS(1, 2, 3);
/// With a callback: adds it for `context`, or replaces the one registered
/// for `context`, and makes `report` the buffer every later report of the
/// open device is written into. With a NULL callback: removes only the
/// registration made with the same `context`; the buffer stays in use.
void IOHIDDeviceRegisterInputReportCallback(IOHIDDeviceRef device, uint8_t* report,
                                            CFIndex reportLength,
                                            IOHIDReportCallback STANDIN_NULLABLE callback,
                                            void* STANDIN_NULLABLE context)
    STANDIN_NONNULL_ARGS(1, 2);
IOReturn IOHIDDeviceSetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              const uint8_t* report, CFIndex reportLength)
    STANDIN_NONNULL_ARGS(1, 4);
IOReturn IOHIDDeviceGetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              uint8_t* report, CFIndex* pReportLength)
    STANDIN_NONNULL_ARGS(1, 4, 5);

STANDIN_ASSUME_NONNULL_END
STANDIN_EXTERN_C_END
