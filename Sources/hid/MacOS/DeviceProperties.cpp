#include "hid/MacOS/DeviceProperties.h"

#include "hid/MacOS/StringConversion.h"

#include <IOKit/hid/IOHIDKeys.h>

namespace hid {

template <> unsigned short getProperty<unsigned short>(IOHIDDeviceRef device, CFStringRef key) {
    CFTypeRef const property = IOHIDDeviceGetProperty(device, key);
    if (!property || CFGetTypeID(property) != CFNumberGetTypeID())
        return 0;
    // Read through a 64-bit type: a signed 16-bit read would turn every value
    // from 0x8000 up (vendor 0x8086, for one) into a failed conversion.
    SInt64 value = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(property), kCFNumberSInt64Type, &value))
        return 0;
    if (value < 0 || value > 0xFFFF)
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
