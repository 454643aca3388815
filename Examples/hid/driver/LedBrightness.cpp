#include "driver/LedBrightness.h"

namespace powermate {

hid::uint8_t ledBrightness(float level) {
    // Written so that a NaN fails both comparisons and ends up at 0.
    float clamped = 0.0f;
    if (level > 1.0f)
        clamped = 1.0f;
    else if (level > 0.0f)
        clamped = level;
    return static_cast<hid::uint8_t>(static_cast<int>(clamped * 255.0f));
}

} // namespace powermate
