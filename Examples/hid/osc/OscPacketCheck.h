#pragma once

#include <cstddef>

namespace dialwire {

/// The deepest nesting of bundles that isWellFormedOscPacket() accepts (a
/// packet that is a bundle has depth 1).
constexpr std::size_t kMaxOscBundleDepth = 32;

/// Whether the `size` bytes at `data` form an OSC 1.0 packet that can be
/// handed to oscpack's parser without it reading outside the bytes.
///
/// Checked: the size is positive and a multiple of four; a bundle starts with
/// "#bundle\0" and an 8-byte time tag, and each of its elements has a
/// big-endian size that is positive, a multiple of four and within the bundle,
/// and is itself a well-formed packet (at most kMaxOscBundleDepth bundles
/// deep); a message has an address string terminated inside the message,
/// optionally followed by a type tag string that starts with ',' and is
/// terminated, and the data of every tag (i f c r m: 4 bytes, h t d: 8 bytes,
/// s S: a terminated string, b: a size and that many bytes, T F N I [ ]: none)
/// lies inside the message. Every string (address, type tags, arguments) is
/// padded with NULs, as OSC requires: oscpack finds a string's end by its last
/// padding byte. Unknown type tags are rejected. The padding of blobs and the
/// time tag's value are not checked.
///
/// Reads only the given bytes, needs no alignment, never allocates or throws.
/// This function is thread-safe.
bool isWellFormedOscPacket(char const* data, std::size_t size);

} // namespace dialwire
