// Hex text to bytes and back, for the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// "94B2014C1D", "94 b2 01 4c 1d", "0x94B2:01:4C1D": groups of hex digits
// between separators (blanks, tabs, colons), each group an even number of
// digits, "0x" allowed before one. nullopt for an odd group ("9 4B"), or a
// character that is neither a hex digit nor a separator.
std::optional<std::vector<uint8_t>> parse_hex(std::string_view text);

// "94 B2 01 4C 1D"
std::string to_hex(std::span<const uint8_t> bytes);

}  // namespace cli
