#include "hid/MacOS/DeviceProperties.h"

#include "hid/MacOS/StringConversion.h"

#include <IOKit/hid/IOHIDKeys.h>

#include <cstdio>

namespace hid {

namespace {

/// The property `key` of `device` as an integer read through a 64-bit type,
/// in `value`, and the CFNumber it came from; null when it is missing, not a
/// CFNumber or not an integer.
CFNumberRef getInteger(IOHIDDeviceRef device, CFStringRef key, SInt64& value) {
    CFTypeRef const property = IOHIDDeviceGetProperty(device, key);
    if (!property || CFGetTypeID(property) != CFNumberGetTypeID())
        return 0;
    // Read through a 64-bit type: a narrower signed read would turn every
    // value from its sign bit up (vendor 0x8086, for one) into a failed
    // conversion.
    CFNumberRef const number = static_cast<CFNumberRef>(property);
    if (!CFNumberGetValue(number, kCFNumberSInt64Type, &value))
        return 0;
    return number;
}

} // namespace

template <> unsigned short getProperty<unsigned short>(IOHIDDeviceRef device, CFStringRef key) {
    SInt64 value = 0;
    if (!getInteger(device, key, value) || value < 0 || value > 0xFFFF)
        return 0;
    return static_cast<unsigned short>(value);
}

unsigned short getVendorID(IOHIDDeviceRef device) {
    return getProperty<unsigned short>(device, CFSTR(kIOHIDVendorIDKey));
}

unsigned short getProductID(IOHIDDeviceRef device) {
    return getProperty<unsigned short>(device, CFSTR(kIOHIDProductIDKey));
}

unsigned short getMaxInputReportSize(IOHIDDeviceRef device) {
    return getProperty<unsigned short>(device, CFSTR(kIOHIDMaxInputReportSizeKey));
}

std::string getLocationID(IOHIDDeviceRef device) {
    SInt64 value = 0;
    CFNumberRef const number = getInteger(device, CFSTR(kIOHIDLocationIDKey), value);
    if (!number)
        return std::string();
    // IOKit gives a 32-bit property as a signed 32-bit CFNumber: locations
    // from 0x80000000 up arrive negative.
    if (value < 0 && CFNumberGetType(number) == kCFNumberSInt32Type)
        value += SInt64(1) << 32;
    if (value < 0 || value > 0xFFFFFFFF)
        return std::string();
    char text[sizeof "0x00000000"];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

std::string getStringProperty(IOHIDDeviceRef device, CFStringRef key) {
    CFTypeRef const property = IOHIDDeviceGetProperty(device, key);
    if (!property || CFGetTypeID(property) != CFStringGetTypeID())
        return std::string();
    return toStdString(static_cast<CFStringRef>(property));
}

std::string getManufacturer(IOHIDDeviceRef device) {
    return getStringProperty(device, CFSTR(kIOHIDManufacturerKey));
}

std::string getProduct(IOHIDDeviceRef device) {
    return getStringProperty(device, CFSTR(kIOHIDProductKey));
}

std::string getSerialNumber(IOHIDDeviceRef device) {
    return getStringProperty(device, CFSTR(kIOHIDSerialNumberKey));
}

} // namespace hid
