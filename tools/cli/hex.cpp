/*
 * Converts between hex text and bytes without keeping any state. parse_hex cuts one group at a
 * time off the front of its view, drops a "0x" from it and joins its digits in pairs; to_hex
 * writes a form that parse_hex reads back.
 */
#include "hex.h"

#include <cctype>

namespace cli {
namespace {

constexpr std::string_view kSeparators = " \t:";

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // The cast matters: tolower is undefined for a negative char other than EOF.
    const int lower = std::tolower(static_cast<unsigned char>(c));
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> parse_hex(std::string_view text)
{
    std::vector<uint8_t> bytes;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(kSeparators);
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        std::string_view group = text.substr(0, text.find_first_of(kSeparators));
        text.remove_prefix(group.size());
        // A bare "0x" is too short to lose its prefix, so it fails below on the 'x'.
        if (group.size() > 2 && group[0] == '0' && (group[1] == 'x' || group[1] == 'X'))
            group.remove_prefix(2);
        if (group.size() % 2 != 0)
            return std::nullopt;
        for (std::size_t i = 0; i < group.size(); i += 2) {
            const int high = digit_value(group[i]);
            const int low = digit_value(group[i + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes.push_back(static_cast<uint8_t>(high << 4 | low));
        }
    }
    // Empty or blank text gives an empty vector, not nullopt.
    return bytes;
}

std::string to_hex(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t b : bytes) {
        if (!text.empty())
            text.push_back(' ');
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

}  // namespace cli
