#pragma once

#include "hid/Types.h"

namespace powermate {

/// How the PowerMate's steps become rotation values; the defaults are the
/// driver's behaviour without options.
struct Turning {
    static constexpr hid::int32_t kDefaultResolution = 100;
    static constexpr hid::int32_t kMaxResolution = 1000000;
    /// With acceleration, a report of n steps counts n × min(n, kMaxFactor).
    static constexpr hid::int32_t kMaxFactor = 4;

    /// Steps per 1.0 of rotation (1 to kMaxResolution); also the steps from
    /// 0 to either end of the bounded rotation and once round the cyclic one.
    hid::int32_t resolution = kDefaultResolution;
    /// Fast turns count more: see accelerated().
    bool acceleration = false;
    /// The cyclic rotation is the absolute one modulo 1 (from 0 up to, not
    /// including, 1.0), so that it never drifts from it. Without, it wraps as
    /// it always did: a turn past 1.0 lands on 0.0 and one below 0.0 on the
    /// last step below 1.0, the overshoot dropped.
    bool exactCyclic = false;

    /// The steps a report of `steps` counts: with acceleration the curve
    /// steps × min(|steps|, kMaxFactor) (1 → 1, 2 → 4, 3 → 9, 4 → 16, 5 → 20,
    /// the sign kept), otherwise `steps`. The PowerMate reports the steps
    /// since its last report, every 8 ms while turning, so a fast turn gives
    /// reports of several steps.
    hid::int32_t counted(hid::int32_t steps) const {
        if (!acceleration)
            return steps;
        hid::int32_t const size = steps < 0 ? -steps : steps;
        return steps * (size < kMaxFactor ? size : kMaxFactor);
    }
};

} // namespace powermate
