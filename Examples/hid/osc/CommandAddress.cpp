/*
 * Sorts a received address into a command for every knob, a command for one knob, a refusal with
 * its reason, or an address that is not ours. The prefix is stripped first and the remainder
 * compared as a whole with the known commands. Only when that fails and knobs are numbered is a
 * knob number read, and the same comparison then runs on what follows it.
 */
#include "osc/CommandAddress.h"

#include <climits>
#include <cstring>

namespace dialwire {

namespace {

/// The command that `rest` names ("/led", "/rotation/reset"), or None.
CommandAddress::Command commandOf(char const* rest) {
    if (std::strcmp(rest, "/led") == 0)
        return CommandAddress::Command::Led;
    if (std::strcmp(rest, "/rotation/reset") == 0)
        return CommandAddress::Command::RotationReset;
    if (std::strcmp(rest, "/led/pulse") == 0)
        return CommandAddress::Command::LedPulse;
    if (std::strcmp(rest, "/led/pulse/table") == 0)
        return CommandAddress::Command::LedPulseTable;
    if (std::strcmp(rest, "/led/pulse/asleep") == 0)
        return CommandAddress::Command::LedPulseAsleep;
    if (std::strcmp(rest, "/led/pulse/awake") == 0)
        return CommandAddress::Command::LedPulseAwake;
    return CommandAddress::Command::None;
}

CommandAddress refused(char const* why) {
    CommandAddress result;
    result.refusal = why;
    result.ours = true;
    return result;
}

} // namespace

CommandAddress parseCommandAddress(char const* address, bool numbered, char const* prefix) {
    CommandAddress result;
    std::size_t const prefixLength = std::strlen(prefix);
    if (std::strncmp(address, prefix, prefixLength) != 0)
        return result;
    char const* rest = address + prefixLength;
    if (*rest != '\0' && *rest != '/')
        return result; // "/powermatex": not ours
    result.ours = true;
    result.command = commandOf(rest);
    // Without numbering, an unknown remainder leaves here with `ours` set but no refusal text.
    if (result.command != CommandAddress::Command::None || !numbered)
        return result;

    if (std::strpbrk(rest, "*?[]{}!,") != nullptr)
        return refused("OSC patterns are not expanded; name one knob (/powermate/N/...) or "
                       "every knob (/powermate/...)");
    // The end test comes first because rest[1] would lie past the terminator when nothing follows
    // the prefix.
    if (*rest == '\0' || rest[1] < '0' || rest[1] > '9')
        return refused("neither a command for every knob (/powermate/led, "
                       "/powermate/rotation/reset) nor one for knob N (/powermate/N/...)");
    if (rest[1] == '0')
        return refused("knob numbers start at 1 and have no leading zero");
    long number = 0;
    // Steps over the slash, then gathers digits: "/12/led" gives 12 and leaves `rest` at "/led"
    // for commandOf().
    for (++rest; *rest >= '0' && *rest <= '9'; ++rest)
        if ((number = number * 10 + (*rest - '0')) > INT_MAX)
            return refused("the knob number is out of range");
    if (*rest != '/' && *rest != '\0')
        return refused("the knob number is not a decimal number");
    result.command = commandOf(rest);
    if (result.command == CommandAddress::Command::None)
        return refused("no such command for a knob (/powermate/N/led, "
                       "/powermate/N/rotation/reset)");
    result.knob = static_cast<int>(number);
    return result;
}

} // namespace dialwire
