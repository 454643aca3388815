#pragma once

#include <cstdint>
#include <string>
#include <vector>

// OSC 1.0 encoding written out by hand for the tests, independent of oscpack:
// expected datagrams and crafted (also malformed) input.
namespace pmtest {

/// `text`, a NUL and the padding to a multiple of four.
std::string oscString(std::string const& text);
std::string bigEndian32(std::uint32_t value);
std::string float32(float value);
std::string int32(std::int32_t value);

/// A message: the address, the type tag string "," + `tags`, then `arguments`
/// (already encoded).
std::string message(std::string const& address, std::string const& tags = "",
                    std::string const& arguments = "");
/// A bundle with the given time tag; each element is prefixed with its size.
std::string bundle(std::vector<std::string> const& elements, std::uint64_t timeTag = 1);

/// An LED command with a float argument.
std::string ledCommand(float level);
/// The level whose LED command gives the brightness byte `brightness`.
float levelFor(int brightness);

} // namespace pmtest
