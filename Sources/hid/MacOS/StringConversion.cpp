/*
 * Converts between CFString and std::string in both directions, with UTF-8 as the byte form.
 * Reading a CFString takes two passes over the same range, one to measure and one to copy.
 */
#include "hid/MacOS/StringConversion.h"

#include <vector>

namespace hid {

std::string toStdString(CFStringRef string) {
    CFIndex const length = CFStringGetLength(string);
    if (length == 0)
        return std::string();
    CFRange const whole = CFRangeMake(0, length);
    CFIndex byteCount = 0;
    // Without a buffer the call only measures: it stores the bytes needed, which can exceed
    // `length`, as "ü" is one UTF-16 unit but two UTF-8 bytes.
    if (CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false, 0, 0, &byteCount) == 0 ||
        byteCount == 0)
        return std::string();
    std::vector<UInt8> buffer(static_cast<std::size_t>(byteCount) + 1, 0);
    if (CFStringGetBytes(string, whole, kCFStringEncodingUTF8, 0, false, buffer.data(), byteCount,
                         0) == 0)
        return std::string();
    return std::string(reinterpret_cast<char const*>(buffer.data()),
                       static_cast<std::size_t>(byteCount));
}

CFStringRef createCFString(std::string const& string) {
    if (string.empty())
        return CFSTR("");
    return CFStringCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<UInt8 const*>(string.data()),
        static_cast<CFIndex>(string.size()), kCFStringEncodingUTF8, false);
}

} // namespace hid
