#include "osc/OscPacketCheck.h"

#include <cstdint>
#include <cstring>

namespace dialwire {

namespace {

std::uint32_t readBigEndian32(char const* p) {
    unsigned char const* b = reinterpret_cast<unsigned char const*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
           std::uint32_t(b[3]);
}

// The length, padding included, of the NUL-terminated string at the start of
// the `size` bytes at `p`; 0 when it is not terminated within them or a
// padding byte is not NUL. oscpack finds the end of a string by the last byte
// of each group of four: with padding that is not NUL it would see a string
// end elsewhere, and read the arguments from where this check did not look.
std::size_t paddedStringLength(char const* p, std::size_t size) {
    void const* nul = std::memchr(p, '\0', size);
    if (nul == nullptr)
        return 0;
    std::size_t const length = static_cast<std::size_t>(static_cast<char const*>(nul) - p) + 1;
    std::size_t const padded = (length + 3) & ~std::size_t(3);
    if (padded > size)
        return 0;
    for (std::size_t i = length; i < padded; ++i)
        if (p[i] != '\0')
            return 0;
    return padded;
}

// `size` is a positive multiple of four here.
bool isWellFormedMessage(char const* p, std::size_t size) {
    std::size_t const addressLength = paddedStringLength(p, size);
    if (addressLength == 0)
        return false;
    if (addressLength == size)
        return true; // an address without a type tag string
    char const* const tags = p + addressLength;
    if (tags[0] != ',')
        return false;
    std::size_t const tagsLength = paddedStringLength(tags, size - addressLength);
    if (tagsLength == 0)
        return false;

    std::size_t offset = addressLength + tagsLength;
    for (char const* tag = tags + 1; *tag != '\0'; ++tag) {
        std::size_t const left = size - offset;
        switch (*tag) {
        case 'T':
        case 'F':
        case 'N':
        case 'I':
        case '[':
        case ']':
            break;
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        case 'm':
            if (left < 4)
                return false;
            offset += 4;
            break;
        case 'h':
        case 't':
        case 'd':
            if (left < 8)
                return false;
            offset += 8;
            break;
        case 's':
        case 'S': {
            std::size_t const length = paddedStringLength(p + offset, left);
            if (length == 0)
                return false;
            offset += length;
            break;
        }
        case 'b': {
            if (left < 4)
                return false;
            // 64-bit arithmetic: a size near 2^32 must not wrap around.
            std::uint64_t const padded = (std::uint64_t(readBigEndian32(p + offset)) + 3) & ~3ull;
            if (padded > left - 4)
                return false;
            offset += 4 + static_cast<std::size_t>(padded);
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool isWellFormed(char const* p, std::size_t size, std::size_t depth) {
    if (size == 0 || size % 4 != 0 || size > 0x7FFFFFFCu)
        return false;
    if (p[0] != '#')
        return isWellFormedMessage(p, size);

    // oscpack takes every element that starts with '#' for a bundle.
    if (depth >= kMaxOscBundleDepth || size < 16 || std::memcmp(p, "#bundle", 8) != 0)
        return false;
    std::size_t offset = 16; // the "#bundle" string and the time tag
    while (offset < size) {
        if (size - offset < 4)
            return false;
        std::uint32_t const elementSize = readBigEndian32(p + offset);
        offset += 4;
        if (elementSize == 0 || elementSize % 4 != 0 || elementSize > size - offset)
            return false;
        if (!isWellFormed(p + offset, elementSize, depth + 1))
            return false;
        offset += elementSize;
    }
    return true;
}

} // namespace

bool isWellFormedOscPacket(char const* data, std::size_t size) {
    return data != nullptr && isWellFormed(data, size, 0);
}

} // namespace dialwire
