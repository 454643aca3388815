#pragma once

#include "driver/LedSetting.h"
#include "osc/CommandAddress.h"

#include <osc/OscReceivedElements.h>

namespace dialwire {

/// Reads the one argument of an LED command into the setting it asks for:
/// - Led: f, the level 0.0 to 1.0 (see ledBrightness()), or i 0 to 255;
/// - LedPulse: f 0.0 to 1.0 onto the speed 0 to 510 (0.5 the normal speed,
///   see pulseSpeed()), or i 0 to 510; 0 stops pulsing;
/// - LedPulseTable: i 0 to 2 (an f is truncated toward zero);
/// - LedPulseAsleep, LedPulseAwake: T or F, or a number, 0 off and any other
///   on (a NaN is off).
/// Values out of range are clamped when the setting is applied; a NaN level
/// counts as 0. Returns null on success, otherwise why the message cannot be
/// used: "missing argument", "too many arguments" or "wrong argument type"
/// (static texts), leaving `setting` alone. `command` must be one of those
/// above. Pure; allocates nothing; never throws.
char const* readLedArguments(CommandAddress::Command command, osc::ReceivedMessage const& message,
                             powermate::LedSetting& setting);

/// What an LED command takes, for the record of one that was refused:
/// "f 0.0 to 1.0 or i 0 to 255" for Led, and so on. A static text.
char const* ledArgumentsUsage(CommandAddress::Command command);

/// Converts a pulse speed level (0.0 to 1.0, clamped; a NaN counts as 0.0)
/// to the knob's speed 0 to 510: multiplied by 510 in single precision and
/// truncated toward zero, so 0.5 gives 255, the normal speed.
long pulseSpeed(float level);

} // namespace dialwire
