#pragma once

#include <cstddef>
#include <string>

namespace base {

/// The most UTF-16 code units a USB string descriptor holds.
constexpr std::size_t kUsbStringUnits = 126;

/// `text` from outside the program (a device's manufacturer, product or serial
/// number), made safe to write into one log record: a newline becomes "\n";
/// every other byte below 0x20, 0x7f, a byte that is not part of well-formed
/// UTF-8, and each byte of a C1 control (U+0080 to U+009F) becomes "\xNN"
/// (lower-case hex). Everything else, UTF-8 included, is kept as it stands.
/// Only the first `maxUnits` UTF-16 code units' worth of `text` is kept (a
/// character beyond U+FFFF counts two, a byte that is not UTF-8 one), so that
/// a string longer than any USB string can be is cut. Pure; allocates the result.
std::string escapeForLog(std::string const& text, std::size_t maxUnits = kUsbStringUnits);

} // namespace base
