/*
 * Turns the single argument of an LED command into a setting, or gives the reason it cannot be
 * used. The argument count is checked first, then the type against what the command takes. Floats
 * are converted to the command's own scale, while integers are passed on as received, even when
 * out of range. A second function supplies the matching usage text for each command.
 */
#include "osc/LedArguments.h"

#include "driver/LedBrightness.h"

#include <cmath>

namespace dialwire {

using powermate::LedSetting;

namespace {

using Command = CommandAddress::Command;
using What = LedSetting::What;

char const kMissing[] = "missing argument";
char const kTooMany[] = "too many arguments";
char const kWrongType[] = "wrong argument type";

/// An f truncated toward zero into a long, NaN as 0, clamped to +-2^30 (far
/// beyond every range, which applyTo() clamps to).
long truncated(float value) {
    // Must precede the clamp: fmin and fmax return the other operand when one is NaN, so a NaN
    // would come out as 2^30.
    if (std::isnan(value))
        return 0;
    // 2^30 is exact as a float and fits a 32-bit long, so the cast below is defined even for an
    // infinity.
    float const limit = 1073741824.0f;
    return static_cast<long>(std::fmax(-limit, std::fmin(limit, value)));
}

} // namespace

long pulseSpeed(float level) {
    float clamped = 0.0f; // a NaN fails both comparisons and stays at 0
    if (level > 1.0f)
        clamped = 1.0f;
    else if (level > 0.0f)
        clamped = level;
    // The fraction is dropped, not rounded: 0.25 gives 127.5 and so 127.
    return static_cast<long>(clamped * 510.0f);
}

char const* readLedArguments(Command command, osc::ReceivedMessage const& message,
                             LedSetting& setting) {
    // Counting first ensures that ArgumentsBegin() below refers to an argument that exists.
    if (message.ArgumentCount() == 0)
        return kMissing;
    if (message.ArgumentCount() > 1)
        return kTooMany;
    osc::ReceivedMessageArgument const argument = *message.ArgumentsBegin();
    bool const isFloat = argument.IsFloat();
    bool const isInt = argument.IsInt32();
    // Filled in apart from `setting` and copied over only at the end, so that an early return
    // cannot leave the caller with half a setting.
    LedSetting read;
    switch (command) {
    case Command::Led:
        if (!isFloat && !isInt)
            return kWrongType;
        read.what = What::Brightness;
        read.value = isFloat ? long(powermate::ledBrightness(argument.AsFloatUnchecked()))
                             : long(argument.AsInt32Unchecked());
        break;
    case Command::LedPulse:
        if (!isFloat && !isInt)
            return kWrongType;
        read.what = What::PulseSpeed;
        read.value =
            isFloat ? pulseSpeed(argument.AsFloatUnchecked()) : long(argument.AsInt32Unchecked());
        break;
    case Command::LedPulseTable:
        if (!isFloat && !isInt)
            return kWrongType;
        read.what = What::PulseTable;
        read.value =
            isFloat ? truncated(argument.AsFloatUnchecked()) : long(argument.AsInt32Unchecked());
        break;
    case Command::LedPulseAsleep:
    case Command::LedPulseAwake: {
        bool on = false;
        if (argument.IsBool())
            on = argument.AsBoolUnchecked();
        else if (isInt)
            on = argument.AsInt32Unchecked() != 0;
        else if (isFloat) {
            float const value = argument.AsFloatUnchecked();
            // A NaN compares unequal to 0, so without the isnan test it would switch the setting
            // on.
            on = !std::isnan(value) && value != 0.0f;
        } else
            return kWrongType;
        read.what = command == Command::LedPulseAsleep ? What::PulseAsleep : What::PulseAwake;
        read.value = on ? 1 : 0;
        break;
    }
    // Neither is an LED command, so even a single argument of any type is refused.
    case Command::None:
    case Command::RotationReset:
        return kWrongType;
    }
    setting = read;
    return nullptr;
}

char const* ledArgumentsUsage(Command command) {
    switch (command) {
    case Command::Led:
        return "f 0.0 to 1.0 or i 0 to 255";
    case Command::LedPulse:
        return "f 0.0 to 1.0 or i 0 to 510";
    case Command::LedPulseTable:
        return "i 0 to 2";
    case Command::LedPulseAsleep:
    case Command::LedPulseAwake:
        return "T or F, or 1 or 0";
    case Command::None:
    case Command::RotationReset:
        break;
    }
    return "no arguments";
}

} // namespace dialwire
