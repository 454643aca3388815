#pragma once

// Readers for the properties of an IOKit HID device. Missing or mistyped
// properties are no error: numbers read as 0 and strings as empty. Nothing is
// cached; each call asks IOKit.

#include <IOKit/hid/IOHIDDevice.h>

#include <string>

namespace hid {

/// The numeric property `key` of `device`.
template <typename T> T getProperty(IOHIDDeviceRef device, CFStringRef key);

/// As an unsigned 16-bit value: the property's value when it is a CFNumber
/// holding an integer from 0 to 0xFFFF, otherwise 0.
template <> unsigned short getProperty<unsigned short>(IOHIDDeviceRef device, CFStringRef key);

unsigned short getVendorID(IOHIDDeviceRef device);           ///< "VendorID"
unsigned short getProductID(IOHIDDeviceRef device);          ///< "ProductID"
unsigned short getMaxInputReportSize(IOHIDDeviceRef device); ///< "MaxInputReportSize"

/// "LocationID", the USB port path the device is plugged into, as ioreg and
/// System Information show it: "0x" and eight lowercase hex digits
/// ("0x14200000"). Empty unless it is a CFNumber holding an integer from 0 to
/// 0xFFFFFFFF; a signed 32-bit CFNumber, which is how IOKit hands over a
/// 32-bit property, is read as unsigned (0xFA130000 arrives negative).
std::string getLocationID(IOHIDDeviceRef device);

/// The string property `key` of `device` in UTF-8; empty unless it is a CFString.
std::string getStringProperty(IOHIDDeviceRef device, CFStringRef key);

/// One DEBUG record of what a real Mac has yet to confirm of `device`: its
/// top-level collections ("PrimaryUsagePage"/"PrimaryUsage" and each pair of
/// "DeviceUsagePairs", which IOKit matches the usage against), its report
/// sizes ("MaxInputReportSize", "MaxOutputReportSize": one byte more than
/// the knob's 2-byte report would mean a report ID in front) and the CFNumber
/// type of "LocationID". Reads nothing when DEBUG is off.
void logOpenProperties(IOHIDDeviceRef device);

std::string getManufacturer(IOHIDDeviceRef device); ///< "Manufacturer"
std::string getProduct(IOHIDDeviceRef device);      ///< "Product"
std::string getSerialNumber(IOHIDDeviceRef device); ///< "SerialNumber"

} // namespace hid
