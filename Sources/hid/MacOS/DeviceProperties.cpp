#include "hid/MacOS/DeviceProperties.h"

#include "hid/MacOS/StringConversion.h"

#include "base/Log.h"
#include "base/LogEscape.h"

#include <IOKit/hid/IOHIDKeys.h>

#include <cstdio>
#include <sstream>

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

/// "0x" and four hex digits of the integer property `key` of `dictionary`,
/// or "none".
std::string usageIn(CFDictionaryRef dictionary, CFStringRef key) {
    CFTypeRef const value = CFDictionaryGetValue(dictionary, key);
    SInt64 number = 0;
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number))
        return "none";
    char text[24];
    std::snprintf(text, sizeof text, "0x%04llx", static_cast<unsigned long long>(number));
    return text;
}

/// The pairs of "DeviceUsagePairs" as "(page,usage)" each, or "none".
std::string usagePairs(IOHIDDeviceRef device) {
    CFTypeRef const property = IOHIDDeviceGetProperty(device, CFSTR(kIOHIDDeviceUsagePairsKey));
    if (!property || CFGetTypeID(property) != CFArrayGetTypeID())
        return "none";
    CFArrayRef const pairs = static_cast<CFArrayRef>(property);
    std::string text;
    for (CFIndex i = 0; i < CFArrayGetCount(pairs); ++i) {
        CFTypeRef const pair = CFArrayGetValueAtIndex(pairs, i);
        if (!pair || CFGetTypeID(pair) != CFDictionaryGetTypeID())
            continue;
        CFDictionaryRef const dictionary = static_cast<CFDictionaryRef>(pair);
        text += "(" + usageIn(dictionary, CFSTR(kIOHIDDeviceUsagePageKey)) + "," +
                usageIn(dictionary, CFSTR(kIOHIDDeviceUsageKey)) + ")";
    }
    return text.empty() ? "none" : text;
}

/// The integer property `key` in decimal, or "none".
std::string integerText(IOHIDDeviceRef device, CFStringRef key) {
    SInt64 value = 0;
    return getInteger(device, key, value) ? std::to_string(value) : std::string("none");
}

/// A usage property `key`: "0x" and four hex digits, or "none".
std::string usageText(IOHIDDeviceRef device, CFStringRef key) {
    SInt64 value = 0;
    if (!getInteger(device, key, value))
        return "none";
    char text[24];
    std::snprintf(text, sizeof text, "0x%04llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

void logOpenProperties(IOHIDDeviceRef device) {
    LOG(base::logDEBUG) << [device] {
        std::ostringstream record;
        SInt64 location = 0;
        CFNumberRef const locationNumber = getInteger(device, CFSTR(kIOHIDLocationIDKey), location);
        record << "Opening \"" << base::escapeForLog(getProduct(device))
               << "\": PrimaryUsagePage=" << usageText(device, CFSTR(kIOHIDPrimaryUsagePageKey))
               << " PrimaryUsage=" << usageText(device, CFSTR(kIOHIDPrimaryUsageKey))
               << " DeviceUsagePairs=" << usagePairs(device)
               << " MaxInputReportSize=" << integerText(device, CFSTR(kIOHIDMaxInputReportSizeKey))
               << " MaxOutputReportSize="
               << integerText(device, CFSTR(kIOHIDMaxOutputReportSizeKey)) << " LocationID=";
        if (locationNumber)
            record << getLocationID(device) << " (CFNumber type "
                   << static_cast<long>(CFNumberGetType(locationNumber)) << ")";
        else
            record << "none";
        return record.str();
    }();
}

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
