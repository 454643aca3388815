#pragma once

#include <cstdint>
#include <vector>

namespace hid {

using uint8_t = std::uint8_t;
using uint16_t = std::uint16_t;
using int32_t = std::int32_t;
using uint32_t = std::uint32_t;

/// The bytes of one report.
using ByteArray = std::vector<uint8_t>;

} // namespace hid
