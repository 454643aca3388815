/*
 * Applies one LED command to a stored LED state, changing just the part it names and sending
 * nothing itself.
 */
#include "driver/LedSetting.h"

#include <algorithm>

namespace powermate {

void LedSetting::applyTo(hid::LedState& state) const {
    switch (what) {
    case What::Brightness:
        // Clamped as a long before the cast narrows it: 300 becomes 255, where the cast alone
        // would wrap it to 44.
        state.brightness = static_cast<hid::uint8_t>(std::clamp(value, 0L, 255L));
        break;
    case What::PulseSpeed: {
        long const speed = std::clamp(value, 0L, long(hid::LedState::kMaxPulseSpeed));
        state.pulseAwake = speed > 0;
        if (speed > 0)
            state.pulseSpeed = static_cast<hid::uint16_t>(speed);
        break;
    }
    case What::PulseTable:
        state.pulseTable =
            static_cast<hid::uint8_t>(std::clamp(value, 0L, long(hid::LedState::kMaxPulseTable)));
        break;
    case What::PulseAsleep:
        state.pulseAsleep = value != 0;
        break;
    case What::PulseAwake:
        state.pulseAwake = value != 0;
        break;
    }
}

} // namespace powermate
