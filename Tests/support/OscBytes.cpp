/*
 * Builds OSC packets as byte strings: numbers go through bigEndian32, texts through oscString, and
 * message and bundle join the parts. Nothing compares the tags with the arguments, which is what
 * lets a test craft malformed packets.
 */
#include "support/OscBytes.h"

#include <cstring>

namespace pmtest {

std::string oscString(std::string const& text) {
    std::string s = text;
    s.push_back('\0');
    // The NUL is already in, so a text of 4 characters grows to 8 bytes and an empty one to 4.
    while (s.size() % 4 != 0)
        s.push_back('\0');
    return s;
}

std::string bigEndian32(std::uint32_t value) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return s;
}

std::string float32(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bigEndian32(bits);
}

std::string int32(std::int32_t value) {
    return bigEndian32(static_cast<std::uint32_t>(value));
}

std::string message(std::string const& address, std::string const& tags,
                    std::string const& arguments) {
    return oscString(address) + oscString("," + tags) + arguments;
}

std::string bundle(std::vector<std::string> const& elements, std::uint64_t timeTag) {
    std::string s = oscString("#bundle");
    s += bigEndian32(static_cast<std::uint32_t>(timeTag >> 32));
    s += bigEndian32(static_cast<std::uint32_t>(timeTag));
    for (std::string const& e : elements)
        s += bigEndian32(static_cast<std::uint32_t>(e.size())) + e;
    return s;
}

std::string ledCommand(float level) {
    return message("/powermate/led", "f", float32(level));
}

// Aims at the middle of a brightness step, so that rounding cannot tip it into a neighbour: 128
// gives 128.5 / 255, about 0.5039, and 255 times that truncates to 128. For 255 the level is
// slightly above 1.
float levelFor(int brightness) {
    return (static_cast<float>(brightness) + 0.5f) / 255.0f;
}

} // namespace pmtest
