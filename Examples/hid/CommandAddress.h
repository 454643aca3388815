#pragma once

namespace powermate {

/// What an address received by the OSC control listener asks for.
struct CommandAddress {
    enum class Command { None, Led, RotationReset };

    Command command = Command::None;
    /// The knob: 0 for every knob, N for /powermate/N/...
    int knob = 0;
    /// Why an address about the knobs is no command, for the DEBUG record
    /// (static text); null for a command and for any other address.
    char const* refusal = nullptr;
};

/// Reads `address` as plain text (OSC patterns are not expanded):
/// "/powermate/led" and "/powermate/rotation/reset" are for every knob, and,
/// when `numbered`, "/powermate/N/led" and "/powermate/N/rotation/reset" for
/// knob N (decimal, 1 to 2147483647, no sign, no leading zero). When
/// `numbered`, any other address that is "/powermate" or begins with
/// "/powermate/" gets a refusal; without, every other address is simply no
/// command. `prefix` takes the place of "/powermate" in all of these (the
/// refusals' texts keep naming "/powermate"). Pure; allocates nothing.
CommandAddress parseCommandAddress(char const* address, bool numbered,
                                   char const* prefix = "/powermate");

} // namespace powermate
