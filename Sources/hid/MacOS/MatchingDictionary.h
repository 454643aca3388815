#pragma once

#include "hid/DeviceIDMatcher.h"
#include "hid/Types.h"

#include <CoreFoundation/CoreFoundation.h>

namespace hid {

/// A new matching dictionary for IOKit's HID manager: empty (every device)
/// when `usagePage` is 0, "DeviceUsagePage" alone when `usage` is 0, else
/// both. The caller releases it. Null when the dictionary cannot be made; a
/// number that cannot be made leaves its key out. Each failure prints one
/// message, without a line end, to standard error.
CFMutableDictionaryRef createDeviceMatchingDictionary(uint32_t usagePage, uint32_t usage);

/// A new array for IOHIDManagerSetDeviceMatchingMultiple, with one matching
/// dictionary per (vendor id, product id) pair of `matcher`, each holding the
/// pair and the matcher's usage page and usage, so that IOKit matches, and
/// opens, no other device. The caller releases it. Null when any part cannot
/// be made: a dictionary with a key missing would match other devices.
CFArrayRef createDeviceMatchingArray(DeviceIDMatcher const& matcher);

} // namespace hid
