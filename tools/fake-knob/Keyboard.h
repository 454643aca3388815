// The terminal on standard input, read key by key for the fake knob's
// keyboard mode.
#pragma once

#include <termios.h>

#include <chrono>
#include <string>

namespace fakeknob {

/// The keys the keyboard mode acts on.
enum class Key {
    None,     ///< nothing came (yet)
    Up,       ///< Up or Right arrow, '+' or '=': one step clockwise
    Down,     ///< Down or Left arrow, '-' or '_': one step counter-clockwise
    PageUp,   ///< ten steps clockwise
    PageDown, ///< ten steps counter-clockwise
    Click,    ///< space: press and release
    Hold,     ///< 'h': hold the button down, or let go of it
    Choose,   ///< '1' to '9': the knob the keys play
    Plug,     ///< 'u': unplug the knob, or plug it in again
    Access,   ///< 'r': refuse this user access to the knob, or allow it again
    Quit,     ///< 'q'
    Other,    ///< any other key
};

/// Takes the first key off `pending` (bytes read from a terminal) and returns
/// it; Key::None, leaving `pending` as it is, while an escape sequence is still
/// incomplete. With `flush`, an incomplete sequence counts as Key::Other and is
/// dropped. For Key::Choose, `digit` (when given) is set to the digit typed.
Key takeKey(std::string& pending, bool flush = false, char* digit = nullptr);

/// Puts the terminal on standard input into cbreak mode (keys arrive one by
/// one, unechoed; Ctrl-C still raises SIGINT) for the object's lifetime, and
/// restores its settings on destruction. Single-threaded.
class Keyboard {
public:
    /// Throws std::runtime_error when standard input is not a terminal.
    Keyboard();
    ~Keyboard();
    Keyboard(Keyboard const&) = delete;
    Keyboard& operator=(Keyboard const&) = delete;

    /// Waits up to `wait` for a key; Key::None when none came. Returns
    /// Key::Quit at the end of input. For Key::Choose, `digit` (when given)
    /// is set to the digit typed.
    Key read(std::chrono::milliseconds wait, char* digit = nullptr);

private:
    termios _saved{};
    std::string _pending;
};

} // namespace fakeknob
