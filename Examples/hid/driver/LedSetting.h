#pragma once

#include "hid/LedState.h"

namespace powermate {

/// One LED command: which part of the LED's state it sets, and to what.
/// Values beyond a setting's range are clamped when applied.
struct LedSetting {
    enum class What {
        Brightness,  ///< 0 to 255
        PulseSpeed,  ///< 0 to 510, 255 the normal speed; 0 stops pulsing
        PulseTable,  ///< 0 to 2
        PulseAsleep, ///< 0 off, anything else on
        PulseAwake,  ///< 0 off, anything else on
    };

    What what = What::Brightness;
    long value = 0;

    /// Sets the part of `state` this setting names. A pulse speed above 0
    /// also turns pulsing while awake on; a speed of 0 turns it off and keeps
    /// the speed given before, for a later "pulse while awake" on.
    void applyTo(hid::LedState& state) const;
};

} // namespace powermate
