#pragma once

namespace hid {

/// Prints a backend's error line, "! HID error <code in hex> in <function>:
/// <text>", on standard output and flushes it, so that it is seen at once also
/// when standard output is a file or a pipe. Shared by every backend.
/// Thread-safe: one call writes one whole line.
void printHidError(unsigned code, char const* function, char const* text);

} // namespace hid
