// Hex text to bytes and back, for the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// "94B2014C1D" or "94 b2 01 4c 1d": nullopt on an odd digit count or a
// character that is neither a hex digit nor a blank.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text);

// "94 B2 01 4C 1D"
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace cli
