/*
 * Makes outside text fit for a single log record. escapeForLog() walks the text one UTF-8 sequence
 * at a time: sequenceLength() validates the bytes at the current position, and the result decides
 * whether they are copied whole or passed to appendEscaped() one by one.
 */
#include "base/LogEscape.h"

namespace base {

namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at `at` (1 to 4), or 0 when the
// byte there starts none: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t sequenceLength(std::string const& text, std::size_t at) {
    unsigned char const lead = static_cast<unsigned char>(text[at]);
    std::size_t const left = text.size() - at;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (lead < 0x80)
        return 1;
    // 0xc0 and 0xc1 are left out as leads because they could only encode ASCII in overlong form.
    if (lead >= 0xc2 && lead <= 0xdf)
        return left >= 2 && isContinuation(byte(1)) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        if (left < 3 || !isContinuation(byte(1)) || !isContinuation(byte(2)))
            return 0;
        // After 0xe0, a second byte below 0xa0 would encode something under U+0800, which is
        // overlong; after 0xed, 0xa0 and up would be a surrogate.
        if ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) >= 0xa0))
            return 0;
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        if (left < 4 || !isContinuation(byte(1)) || !isContinuation(byte(2)) ||
            !isContinuation(byte(3)))
            return 0;
        // The same kind of bounds: below U+10000 is overlong after 0xf0, and 0xf4 0x90 would begin
        // past U+10FFFF.
        if ((lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

void appendEscaped(std::string& out, unsigned char byte) {
    static char const digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
}

} // namespace

std::string escapeForLog(std::string const& text, std::size_t maxUnits) {
    std::string out;
    out.reserve(text.size());
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t const length = sequenceLength(text, at);
        std::size_t const size = length == 0 ? 1 : length; // a stray byte goes alone
        // Counted before anything is appended, so a character that would pass the limit is left
        // out whole: with maxUnits 1, a four-byte character gives an empty result. The limit
        // applies to the input, so escapes can make the output longer.
        units += length == 4 ? 2 : 1;
        if (units > maxUnits)
            break;
        unsigned char const lead = static_cast<unsigned char>(text[at]);
        // U+0085, for example, is the bytes c2 85 and comes out as \xc2\x85.
        bool const c1Control =
            length == 2 && lead == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
        if (lead == '\n') {
            out += "\\n";
        } else if (length == 0 || lead < 0x20 || lead == 0x7f || c1Control) {
            for (std::size_t i = 0; i < size; ++i)
                appendEscaped(out, static_cast<unsigned char>(text[at + i]));
        } else {
            out.append(text, at, size);
        }
        at += size;
    }
    return out;
}

} // namespace base
