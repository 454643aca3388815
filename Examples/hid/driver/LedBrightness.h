#pragma once

#include "hid/Types.h"

namespace powermate {

/// Converts the level of an LED command (0.0 off to 1.0 full) to the
/// PowerMate's brightness byte: the level is clamped to 0.0..1.0 (a NaN counts
/// as 0.0), multiplied by 255 in single precision and truncated toward zero.
/// So 1.0 gives 255, 0.5 gives 127, 0.0 gives 0, 1.5 gives 255 and -0.5 gives 0.
hid::uint8_t ledBrightness(float level);

} // namespace powermate
