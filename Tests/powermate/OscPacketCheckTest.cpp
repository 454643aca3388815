// The check that runs before oscpack parses a datagram.
#include "support/OscBytes.h"
#include "support/OscText.h"

#include "osc/OscPacketCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace pmtest;

// Builds a table of OSC packets as raw bytes and holds the check's verdict on each against an
// expected one. The same table feeds two tests: the first compares verdicts for every row, the
// second gives only the well-formed rows to oscText() and expects no "malformed" in the result.
// Two more tests work outside the table, one on a packet at a shifted address and one on every
// prefix of a bundle. The cases share no mutable state, so the tests can run in any order.
struct PacketCase {
    char const* name;
    // Counted bytes, since packets contain NULs; a literal with an inner NUL needs an explicit
    // length, or the string would end there.
    std::string bytes;
    bool wellFormed;
};

// Wraps from the inside out, so depth counts the bundles around inner and 0 returns it unchanged.
// The table uses 32 and 33 to pin the deepest nesting accepted and the first refused.
std::string nested(int depth, std::string const& inner) {
    std::string packet = inner;
    for (int i = 0; i < depth; ++i)
        packet = bundle({packet});
    return packet;
}

std::string const kLed = ledCommand(0.5f);

// Sizes near 4G catch 32-bit wraparound: 0xFFFFFFFF rounded up to a multiple of four would become
// 0, and 0xFFFFFFFC plus its own four-byte size field would too. In the row of fixed-size tags, i,
// f, c, r and m take 4 bytes each, h, t and d take 8, and the rest none: 44 bytes in all.
std::vector<PacketCase> cases() {
    // The 14 characters and their NUL padding fill 16 bytes, so whatever a row appends starts on a
    // four-byte boundary.
    std::string const address = oscString("/powermate/led");
    return {
        // Well-formed.
        {"LedCommand", kLed, true},
        {"AddressOnly", address, true},
        {"EmptyTypeTags", message("/powermate/rotation/reset"), true},
        {"EveryFixedSizeTag", message("/a", "ifcrmhtdTFNI[]", std::string(4 * 5 + 8 * 3, '\0')),
         true},
        {"StringAndSymbol", message("/a", "sS", oscString("abc") + oscString("")), true},
        {"Blob", message("/a", "b", bigEndian32(5) + std::string("12345\0\0\0", 8)), true},
        {"EmptyBlob", message("/a", "b", bigEndian32(0)), true},
        {"EmptyBundle", bundle({}), true},
        {"BundleWithTwoMessages", bundle({kLed, message("/powermate/rotation/reset")}), true},
        {"NestedBundles", nested(3, kLed), true},
        {"DeepestNesting", nested(32, kLed), true},
        {"TrailingBytesAfterTheArguments", kLed + std::string(4, '\0'), true},
        // Malformed.
        {"Empty", "", false},
        {"ThreeBytes", "abc", false},
        {"OneByte", "/", false},
        {"SizeNotAMultipleOfFour", kLed + std::string(2, '\0'), false},
        {"UnterminatedAddress", "/powermate/ledxx", false},
        {"UnterminatedTypeTags", address + ",fff", false},
        {"TypeTagsWithoutComma", address + oscString("f") + float32(1.0f), false},
        {"MissingFloatData", address + oscString(",f"), false},
        {"MissingDoubleData", message("/a", "d", float32(1.0f)), false},
        {"UnterminatedString", message("/a", "s", "abcd"), false},
        {"StringPastTheEnd", message("/a", "ss", oscString("abc")), false},
        {"BlobSizePastTheEnd", message("/a", "b", bigEndian32(8) + "1234"), false},
        {"BlobSizeNear4G", message("/a", "b", bigEndian32(0xFFFFFFFFu) + "1234"), false},
        {"BlobWithoutSize", message("/a", "b"), false},
        {"UnknownTypeTag", message("/a", "x", float32(1.0f)), false},
        {"BundleTooShort", oscString("#bundle") + std::string("\0\0\0\1", 4), false},
        {"BadBundleTag", "#bundlX" + std::string(1, '\0') + std::string(8, '\0'), false},
        {"HashAddressThatIsNoBundle", oscString("#powermate") + oscString(","), false},
        {"ElementSizeLiesLarger",
         oscString("#bundle") + std::string(8, '\0') + bigEndian32(0x7FFFFFF0) + kLed, false},
        {"ElementSizeNear4G",
         oscString("#bundle") + std::string(8, '\0') + bigEndian32(0xFFFFFFFCu) + kLed, false},
        {"ElementSizeNotAMultipleOfFour",
         oscString("#bundle") + std::string(8, '\0') + bigEndian32(18) + kLed, false},
        {"ElementSizeZero", oscString("#bundle") + std::string(8, '\0') + bigEndian32(0) + kLed,
         false},
        {"ElementSizeLiesSmaller",
         oscString("#bundle") + std::string(8, '\0') + bigEndian32(8) + kLed, false},
        {"TrailingZeroElementSize", bundle({kLed}) + bigEndian32(0), false},
        {"NestedElementLies",
         bundle({oscString("#bundle") + std::string(8, '\0') + bigEndian32(64) + kLed}), false},
        {"TooDeep", nested(33, kLed), false},
        // Strings whose padding is not NUL end elsewhere for oscpack, which
        // then reads the arguments from other places.
        {"AddressPaddingNotNul", std::string("/a\0x", 4) + oscString(",f") + float32(1.0f), false},
        {"TypeTagPaddingNotNul", address + std::string(",f\0x", 4) + float32(1.0f), false},
        {"StringArgumentPaddingNotNul", message("/a", "s", std::string("ab\0x", 4)), false},
        // Found by the listener's fuzzer: to oscpack the type tags run on to
        // the next group ending in NUL, and it reads the blob's size from the
        // four bytes after the message.
        {"PaddingThatMovesTheArgumentsPastTheEnd",
         oscString("/a") + std::string(",b\0X", 4) + bigEndian32(0), false},
    };
}

TEST(OscPacketCheck, Table) {
    for (PacketCase const& c : cases())
        EXPECT_EQ(c.wellFormed, dialwire::isWellFormedOscPacket(c.bytes.data(), c.bytes.size()))
            << c.name;
}

// What the check lets through, oscpack parses and walks completely.
TEST(OscPacketCheck, WhatPassesOscpackParses) {
    for (PacketCase const& c : cases()) {
        // Rejected rows are skipped: the check may be stricter than the parser, so nothing is
        // claimed about them.
        if (c.wellFormed) {
            EXPECT_EQ(std::string::npos, oscText(c.bytes).find("malformed")) << c.name;
        }
    }
}

TEST(OscPacketCheck, NeedsNoAlignment) {
    // The extra byte puts the packet one past the start of the buffer, so its four-byte fields
    // move off the boundaries they would have had.
    std::string shifted = "x" + kLed;
    EXPECT_TRUE(dialwire::isWellFormedOscPacket(shifted.data() + 1, kLed.size()));
    // A null pointer with size zero must yield false, not a read.
    EXPECT_FALSE(dialwire::isWellFormedOscPacket(nullptr, 0));
}

// A prefix of a well-formed bundle is well-formed only where it ends between
// two elements; nothing reads past a prefix: each one is checked in a buffer of
// exactly its size.
TEST(OscPacketCheck, TruncatedBundlesAreRejectedUnlessCutBetweenElements) {
    // A plain message, one with padded string and blob arguments, and a nested bundle, so that
    // cuts fall inside each kind of content.
    std::vector<std::string> const elements = {
        kLed, message("/a", "sb", oscString("text") + bigEndian32(3) + std::string("xyz\0", 4)),
        bundle({message("/powermate/rotation/reset")})};
    std::string const full = bundle(elements);
    // The first 16 bytes are "#bundle" with its NUL and the eight-byte time tag: alone, an empty
    // bundle, which is well-formed.
    std::vector<std::size_t> boundaries = {16};
    // Each element adds its four-byte size field and its own length: the second, 24 bytes long,
    // moves the boundary by 28.
    for (std::string const& e : elements)
        boundaries.push_back(boundaries.back() + 4 + e.size());
    // If the computed boundaries missed the real end, the expectations below would be wrong, so
    // the test stops here.
    ASSERT_EQ(full.size(), boundaries.back());
    // Both ends count: size 0 must be rejected, the full size accepted as the last boundary.
    for (std::size_t size = 0; size <= full.size(); ++size) {
        // A copy, because a shorter size on full itself would leave readable bytes behind the cut
        // and hide an overrun from a memory checker.
        std::vector<char> exact(full.begin(), full.begin() + static_cast<long>(size));
        bool const between =
            std::find(boundaries.begin(), boundaries.end(), size) != boundaries.end();
        EXPECT_EQ(between, dialwire::isWellFormedOscPacket(exact.data(), exact.size())) << size;
    }
}

} // namespace
