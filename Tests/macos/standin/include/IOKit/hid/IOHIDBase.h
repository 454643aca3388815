// Stand-in for the IOKit HID base types (see CoreFoundation/CFBase.h).
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOTypes.h>
#include <IOKit/hid/IOHIDKeys.h>

STANDIN_EXTERN_C_BEGIN

typedef struct StandInIOHIDDevice* IOHIDDeviceRef;
typedef struct StandInIOHIDManager* IOHIDManagerRef;

typedef void (*IOHIDReportCallback)(void* context, IOReturn result, void* sender,
                                    IOHIDReportType type, uint32_t reportID, uint8_t* report,
                                    CFIndex reportLength);
typedef void (*IOHIDDeviceCallback)(void* context, IOReturn result, void* sender,
                                    IOHIDDeviceRef device);

STANDIN_EXTERN_C_END
