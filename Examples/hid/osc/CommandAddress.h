#pragma once

namespace dialwire {

/// What an address received by the OSC control listener asks for.
struct CommandAddress {
    enum class Command {
        None,
        Led,
        RotationReset,
        LedPulse,       ///< <prefix>/led/pulse: the pulse speed
        LedPulseTable,  ///< <prefix>/led/pulse/table
        LedPulseAsleep, ///< <prefix>/led/pulse/asleep
        LedPulseAwake,  ///< <prefix>/led/pulse/awake
    };

    Command command = Command::None;
    /// The knob: 0 for every knob, N for /powermate/N/...
    int knob = 0;
    /// Why an address about the knobs is no command, for the DEBUG record
    /// (static text); null for a command and for any other address.
    char const* refusal = nullptr;
    /// Whether the address is the prefix or begins with it and '/', command
    /// or not: an address that is no command is then worth a word to the user.
    bool ours = false;
};

/// Reads `address` as plain text (OSC patterns are not expanded):
/// "/powermate" followed by a command ("/led", "/rotation/reset",
/// "/led/pulse", "/led/pulse/table", "/led/pulse/asleep", "/led/pulse/awake")
/// is for every knob, and, when `numbered`, "/powermate/N" followed by one for
/// knob N (decimal, 1 to 2147483647, no sign, no leading zero). When
/// `numbered`, any other address that is "/powermate" or begins with
/// "/powermate/" gets a refusal; without, every other address is simply no
/// command. `prefix` takes the place of "/powermate" in all of these (the
/// refusals' texts keep naming "/powermate"). Pure; allocates nothing.
CommandAddress parseCommandAddress(char const* address, bool numbered,
                                   char const* prefix = "/powermate");

} // namespace dialwire
