// Stand-in for the IOKit HID keys and constants (see CoreFoundation/CFBase.h).
#pragma once

#include <IOKit/IOTypes.h>

// Defines the HID property names and report constants; the names are plain literals rather than
// CFString objects, because CFSTR pastes its argument between string literals and cannot take a
// variable.
#define kIOHIDVendorIDKey "VendorID"
#define kIOHIDProductIDKey "ProductID"
#define kIOHIDManufacturerKey "Manufacturer"
#define kIOHIDProductKey "Product"
#define kIOHIDSerialNumberKey "SerialNumber"
#define kIOHIDLocationIDKey "LocationID"
#define kIOHIDMaxInputReportSizeKey "MaxInputReportSize"
#define kIOHIDDeviceUsagePageKey "DeviceUsagePage"
#define kIOHIDDeviceUsageKey "DeviceUsage"
#define kIOHIDDeviceUsagePairsKey "DeviceUsagePairs"
#define kIOHIDPrimaryUsagePageKey "PrimaryUsagePage"
#define kIOHIDPrimaryUsageKey "PrimaryUsage"
#define kIOHIDMaxOutputReportSizeKey "MaxOutputReportSize"

typedef enum IOHIDReportType {
    kIOHIDReportTypeInput = 0,
    kIOHIDReportTypeOutput,
    kIOHIDReportTypeFeature,
    // Equals 3, the number of report types above, and is not itself a type to pass.
    kIOHIDReportTypeCount
} IOHIDReportType;

typedef uint32_t IOHIDOptionsType;
enum { kIOHIDOptionsTypeNone = 0x00, kIOHIDOptionsTypeSeizeDevice = 0x01 };
