#pragma once

#include "hid/Types.h"

#include <atomic>
#include <cstdint>

namespace powermate {

/// A signed 32-bit running sum that one thread adds to while another may reset
/// it, without a lock.
///
/// The sum is kept as an unsigned 32-bit atomic, so every add() and reset() is
/// one indivisible operation: a reset is never torn and never undone by a
/// concurrent add(). Past the signed 32-bit range the sum wraps around (two's
/// complement: 2147483647 + 1 gives -2147483648); nothing overflows.
///
/// All operations are thread-safe and lock-free; none allocates.
class RotationAccumulator {
public:
    /// Adds `delta` and returns the new sum.
    hid::int32_t add(hid::int32_t delta) {
        std::uint32_t const step = static_cast<std::uint32_t>(delta);
        return toSigned(_sum.fetch_add(step, std::memory_order_relaxed) + step);
    }

    /// Sets the sum to 0.
    void reset() { _sum.store(0, std::memory_order_relaxed); }

    hid::int32_t value() const { return toSigned(_sum.load(std::memory_order_relaxed)); }

private:
    // The two's-complement reading of `bits`, spelt out so that it is defined
    // for every value (a plain cast is implementation-defined before C++20).
    static hid::int32_t toSigned(std::uint32_t bits) {
        if (bits <= 0x7FFFFFFFu)
            return static_cast<hid::int32_t>(bits);
        return static_cast<hid::int32_t>(bits - 0x80000000u) + INT32_MIN;
    }

    // Only this one location is shared, so relaxed ordering is enough: the
    // read-modify-write of add() and the store of reset() are totally ordered.
    std::atomic<std::uint32_t> _sum{0};
};

} // namespace powermate
