#include "hex.h"

#include "cardsim/text/hex_text.h"

namespace cli {
namespace {

namespace sim = talvolink::sim;

constexpr sim::HexLayout kLayout{" \t:", true};

}  // namespace

std::optional<std::vector<uint8_t>> parse_hex(std::string_view text)
{
    std::vector<uint8_t> bytes;
    if (sim::parse_hex(text, kLayout, bytes).kind != sim::HexError::Kind::none)
        return std::nullopt;
    return bytes;
}

std::string to_hex(std::span<const uint8_t> bytes)
{
    return sim::hex_text(bytes, " ");
}

}  // namespace cli
