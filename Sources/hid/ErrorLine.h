#pragma once

namespace hid {

/// Prints a backend's error line, "! HID error <code in hex> in <function>:
/// <text>", on standard output. Shared by every backend. Thread-safe and
/// never blocking: lines go out whole through a thread of their own, and
/// while standard output is not read they are dropped; the next line that
/// gets through follows "! Standard output was not being read: <n> HID error
/// lines were dropped.". It never waits for a reader, so it may be called with
/// a lock held.
void printHidError(unsigned code, char const* function, char const* text);

/// Prints, once, how often the error line just printed came again:
/// "! HID error <code in hex> in <function>: <text> (<repeats> more times)".
void printHidErrorRepeats(unsigned code, char const* function, char const* text,
                          unsigned long repeats);

/// Folds a run of one error into its first line and a count. Each attempt
/// of an operation is noted with its error (0: it succeeded); the report says
/// what to print: the error line for a new error, and the count of the
/// repeats of the run that ended (another error, a success, or end()).
/// Not thread-safe: note under the owner's lock, print after releasing it.
class ErrorRun {
public:
    struct Report {
        int print = 0;             ///< error whose line to print, 0: none
        int repeated = 0;          ///< error of the run that ended
        unsigned long repeats = 0; ///< how often it came after its line, 0: nothing to tell
    };

    Report note(int error);
    /// Ends the run under way (the device closes).
    Report end();

private:
    int _error = 0;
    unsigned long _repeats = 0;
};

} // namespace hid
