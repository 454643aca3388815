/*
 * Turns raw terminal bytes into key events. The constructor switches standard input to unbuffered,
 * unechoed mode, and the destructor puts the saved settings back. In between, read() appends
 * arriving bytes to a pending buffer, and takeKey() removes one key at a time from its front, so a
 * sequence split across reads can still be recognised.
 */
#include "Keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace fakeknob {

namespace {

struct Sequence {
    char const* bytes;
    Key key;
};

// What terminals send for the arrows and the page keys (normal and
// application cursor mode).
constexpr Sequence sequences[] = {
    {"\x1b[A", Key::Up},        {"\x1b[C", Key::Up},   {"\x1bOA", Key::Up},
    {"\x1bOC", Key::Up},        {"\x1b[B", Key::Down}, {"\x1b[D", Key::Down},
    {"\x1bOB", Key::Down},      {"\x1bOD", Key::Down}, {"\x1b[5~", Key::PageUp},
    {"\x1b[6~", Key::PageDown},
};

Key plainKey(char c) {
    switch (c) {
    case '+':
    case '=':
        return Key::Up;
    case '-':
    case '_':
        return Key::Down;
    case ' ':
        return Key::Click;
    case 'h':
    case 'H':
        return Key::Hold;
    case 'q':
    case 'Q':
        return Key::Quit;
    case 'u':
    case 'U':
        return Key::Plug;
    case 'r':
    case 'R':
        return Key::Access;
    default:
        return Key::Other;
    }
}

} // namespace

Key takeKey(std::string& pending, bool flush, char* digit) {
    if (pending.empty())
        return Key::None;
    if (pending[0] >= '1' && pending[0] <= '9') {
        if (digit)
            *digit = pending[0];
        pending.erase(0, 1);
        return Key::Choose;
    }
    if (pending[0] != '\x1b') {
        Key key = plainKey(pending[0]);
        pending.erase(0, 1);
        return key;
    }
    bool incomplete = false;
    for (auto const& s : sequences) {
        std::string bytes(s.bytes);
        if (pending.compare(0, bytes.size(), bytes) == 0) {
            pending.erase(0, bytes.size());
            return s.key;
        }
        // The reverse test: what has arrived may be the start of a known sequence. "\x1b[5"
        // matches no entry in full but begins "\x1b[5~", so it waits for the '~' that makes it
        // PageUp.
        if (bytes.compare(0, pending.size(), pending) == 0)
            incomplete = true;
    }
    if (incomplete && !flush)
        return Key::None;
    // An unknown sequence: drop the escape and whatever belongs to it (up to
    // its final letter or '~').
    std::size_t end = 1;
    // For "\x1b[1;5A", end moves past '[', then "1;5", then 'A', and all six bytes go; otherwise
    // the digits would come back as Choose. For "\x1bq" only the escape goes, and 'q' is the next
    // key.
    if (end < pending.size() && (pending[end] == '[' || pending[end] == 'O')) {
        ++end;
        while (end < pending.size() &&
               !(std::isalpha(static_cast<unsigned char>(pending[end])) || pending[end] == '~'))
            ++end;
        if (end < pending.size())
            ++end;
    }
    pending.erase(0, end);
    return Key::Other;
}

Keyboard::Keyboard() {
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &_saved) != 0)
        throw std::runtime_error("the keyboard mode needs a terminal on standard input");
    // Edits a copy, since the destructor needs _saved unchanged.
    termios raw = _saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

Keyboard::~Keyboard() {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &_saved);
}

Key Keyboard::read(std::chrono::milliseconds wait, char* digit) {
    // One read can bring several keys, so leftovers are served before waiting for new input.
    if (Key key = takeKey(_pending, false, digit); key != Key::None)
        return key;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&in, 1, static_cast<int>(wait.count()));
    if (ready <= 0)
        return takeKey(_pending, true, digit); // a lone Escape, or nothing
    char buffer[64];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0)
        return Key::Quit;
    if (n > 0)
        _pending.append(buffer, static_cast<std::size_t>(n));
    // Can return None before the wait is over, when only part of a sequence has come; those bytes
    // stay in _pending for the next call.
    return takeKey(_pending, false, digit);
}

} // namespace fakeknob
