// Stand-in for IOHIDDevice (see CoreFoundation/CFBase.h). The platform
// declares the report buffers non-null; the stand-in reports a NULL one.
#pragma once

#include <IOKit/hid/IOHIDBase.h>

STANDIN_EXTERN_C_BEGIN

CFTypeID IOHIDDeviceGetTypeID(void);
/// The property object, not retained for the caller, or NULL.
CFTypeRef IOHIDDeviceGetProperty(IOHIDDeviceRef device, CFStringRef key);
IOReturn IOHIDDeviceOpen(IOHIDDeviceRef device, IOOptionBits options);
IOReturn IOHIDDeviceClose(IOHIDDeviceRef device, IOOptionBits options);
void IOHIDDeviceScheduleWithRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                    CFStringRef runLoopMode);
void IOHIDDeviceUnscheduleFromRunLoop(IOHIDDeviceRef device, CFRunLoopRef runLoop,
                                      CFStringRef runLoopMode);
void IOHIDDeviceRegisterInputReportCallback(IOHIDDeviceRef device, uint8_t* report,
                                            CFIndex reportLength, IOHIDReportCallback callback,
                                            void* context);
IOReturn IOHIDDeviceSetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              const uint8_t* report, CFIndex reportLength);
IOReturn IOHIDDeviceGetReport(IOHIDDeviceRef device, IOHIDReportType reportType, CFIndex reportID,
                              uint8_t* report, CFIndex* pReportLength);

STANDIN_EXTERN_C_END
