#include "hid/ErrorLine.h"

#include <cstdio>

namespace hid {

void printHidError(unsigned code, char const* function, char const* text) {
    std::printf("! HID error %x in %s: %s\n", code, function, text);
    std::fflush(stdout);
}

} // namespace hid
