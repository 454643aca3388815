#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace hid {

/// The UTF-8 bytes of `string`, of any length; empty for an empty string or
/// one that does not convert.
std::string toStdString(CFStringRef string);

/// A new CFString made from the UTF-8 bytes of `string`; for an empty string
/// the constant empty CFString. The caller releases the result (CFRelease
/// leaves the constant alone). Null when the bytes are not valid UTF-8 or
/// memory runs out.
CFStringRef createCFString(std::string const& string);

} // namespace hid
