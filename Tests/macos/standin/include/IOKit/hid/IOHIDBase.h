// Stand-in for the IOKit HID base types (see CoreFoundation/CFBase.h).
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOTypes.h>
#include <IOKit/hid/IOHIDKeys.h>

// Declares the opaque device and manager handles and the two callback shapes that the HID calls
// share.
STANDIN_EXTERN_C_BEGIN
STANDIN_ASSUME_NONNULL_BEGIN

typedef struct StandInIOHIDDevice* IOHIDDeviceRef;
typedef struct StandInIOHIDManager* IOHIDManagerRef;

// Reports arrive in the buffer the client registered, which the next report overwrites, so a
// callback that needs the bytes later must copy them.
typedef void (*IOHIDReportCallback)(void* STANDIN_NULLABLE context, IOReturn result,
                                    void* STANDIN_NULLABLE sender, IOHIDReportType type,
                                    uint32_t reportID, uint8_t* report, CFIndex reportLength);
typedef void (*IOHIDDeviceCallback)(void* STANDIN_NULLABLE context, IOReturn result,
                                    void* STANDIN_NULLABLE sender, IOHIDDeviceRef device);

STANDIN_ASSUME_NONNULL_END
STANDIN_EXTERN_C_END
