#pragma once

#include "driver/Turning.h"

#include <cstddef>
#include <string>

namespace dialwire {

/// How the bridge shapes what it sends and which addresses it takes; the
/// defaults are the tool's output without options.
struct OutputOptions {
    enum class ButtonType { Bool, Int, Float };

    static constexpr char const* kDefaultPrefix = "/powermate";

    /// What every address sent and accepted begins with (knob N of several:
    /// "<prefix>/N"); an OSC address without a trailing '/'.
    std::string prefix = kDefaultPrefix;
    /// Each message of a report as a datagram of its own, in order, instead
    /// of one bundle.
    bool messages = false;
    /// The button's argument: T/F, int32 1/0 or float32 1.0/0.0.
    ButtonType buttonType = ButtonType::Bool;
    /// A turn while the button is held goes to "<prefix>/pressed/increment"
    /// and ".../decrement" (the rotations stay), and cancels the long press.
    bool pressTurn = false;
    /// At most this many bundles per second per knob (0: no limit); see
    /// PowerMateKnob.
    unsigned maxRate = 0;
    /// --resolution, --acceleration, --exact-cyclic: how steps become values.
    powermate::Turning turning;

    /// Whether `prefix` is an OSC address the bridge can use: a leading '/',
    /// no trailing '/', no empty part, no space or control character and none
    /// of "#*,?[]{}".
    static bool isValidPrefix(std::string const& prefix);
    /// The longest prefix taken: with it the largest bundle (every control,
    /// a knob number up to 9999) still fits OscSender's packet.
    static constexpr std::size_t kMaxPrefixLength = 128;
};

} // namespace dialwire
