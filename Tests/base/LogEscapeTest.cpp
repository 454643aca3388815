// Device strings made safe for a log record: control characters escaped,
// UTF-8 kept, and the length cut at what a USB string can hold.
#include "base/LogEscape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    char const* name;
    std::string text;
    std::string escaped;
};

// `times` copies of `piece`, which may be several bytes long, so the result counts characters and
// not bytes.
std::string repeated(std::string const& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(LogEscape, ControlCharactersAreEscapedAndTextIsKept) {
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // "\x9b31m" would not end the escape after 9b. The NUL case passes its length, 4, since the
    // string would otherwise stop at the NUL.
    Case const cases[] = {
        {"plain", "Griffin PowerMate", "Griffin PowerMate"},
        {"empty", "", ""},
        {"forged record", "Griffin\n- 00:00:00.000000 INFO: Device lost.",
         "Griffin\\n- 00:00:00.000000 INFO: Device lost."},
        {"terminal escape", "\x1b]52;c;ZXZpbA==\x07", "\\x1b]52;c;ZXZpbA==\\x07"},
        {"carriage return and tab", "a\rb\tc", "a\\x0db\\x09c"},
        {"nul and delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"first and last control", "\x01\x1f", "\\x01\\x1f"},
        {"space and tilde kept", " ~", " ~"},
        {"backslash kept", "a\\nb", "a\\nb"},
        {"two-byte UTF-8", "Gr\xc3\xbc\xc3\x9f", "Gr\xc3\xbc\xc3\x9f"},
        {"three-byte UTF-8", "\xe2\x84\xa2 \xe2\x82\xac", "\xe2\x84\xa2 \xe2\x82\xac"},
        {"four-byte UTF-8", "\xf0\x9f\x8e\x9b", "\xf0\x9f\x8e\x9b"},
        {"C1 control",
         "a\xc2\x9b"
         "31m",
         "a\\xc2\\x9b31m"},
        {"no-break space kept",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"stray continuation byte",
         "a\x9b"
         "b",
         "a\\x9bb"},
        {"lone lead byte", "a\xc3", "a\\xc3"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"126 units kept", repeated("a", 126), repeated("a", 126)},
        {"cut after 126 units", repeated("a", 130), repeated("a", 126)},
        {"cut counts characters", repeated("\xc3\xbc", 127), repeated("\xc3\xbc", 126)},
        {"a character beyond U+FFFF counts two", repeated("\xf0\x9f\x8e\x9b", 64),
         repeated("\xf0\x9f\x8e\x9b", 63)},
        {"escapes count as one unit", repeated("\n", 127), repeated("\\n", 126)},
    };
    // The cut counts UTF-16 units of the input, 126 by default. Sixty-four four-byte characters
    // make 128 units, so 63 remain (126 units, 252 bytes). An escaped control character counts as
    // one unit although it is written longer: 127 newlines become 126 times "\n", 252 characters.
    for (Case const& c : cases)
        EXPECT_EQ(c.escaped, base::escapeForLog(c.text)) << c.name;
}

TEST(LogEscape, TheLimitCanBeGiven) {
    EXPECT_EQ("ab", base::escapeForLog("abc", 2));
    // "a" takes one of the two units and the next character needs two, so it is left out whole.
    EXPECT_EQ("a", base::escapeForLog("a\xf0\x9f\x8e\x9b", 2)) << "no half of a pair";
    // A limit of zero leaves nothing; it does not mean "no limit".
    EXPECT_EQ("", base::escapeForLog("abc", 0));
}

} // namespace
