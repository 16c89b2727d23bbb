// Bytes as hex text and back: the card images, the tool's values and its
// dumps all write and read hex through these. Header-only, so that the tool
// has them in a build without the simulator too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvolink::sim {

// The byte's two digits, upper case, appended to text.
inline void append_hex(std::string &text, uint8_t byte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
}

// "94B2014C" (no separator) or "94 B2 01 4C" (separator " ").
inline std::string hex_text(std::span<const uint8_t> bytes, std::string_view separator = {})
{
    std::string text;
    text.reserve(bytes.size() * (2 + separator.size()));
    for (const uint8_t b : bytes) {
        if (!text.empty())
            text.append(separator);
        append_hex(text, b);
    }
    return text;
}

// A hex digit's value, either case; -1 for any other character.
inline int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// How a hex text is laid out. The default: digits only, "94B2014C".
struct HexLayout {
    // Characters between groups of digits (each group an even number of
    // digits); none: the whole text is one group.
    std::string_view separators;
    // Whether "0x" or "0X" may open a group.
    bool prefix = false;
};

// What parse_hex found wrong, and where.
struct HexError {
    enum class Kind : uint8_t { none, not_a_digit, odd_digits };
    Kind kind = Kind::none;
    char character = 0;  // not_a_digit: the first character that is not one
};

// The bytes of text, appended to out; on an error out is left as it was.
// Within a group the first character that is not a hex digit is the error,
// before an odd number of digits.
inline HexError parse_hex(std::string_view text, const HexLayout &layout, std::vector<uint8_t> &out)
{
    const std::size_t before = out.size();
    const auto fail = [&](HexError error) {
        out.resize(before);
        return error;
    };
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(layout.separators);
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        std::string_view group = text.substr(0, text.find_first_of(layout.separators));
        text.remove_prefix(group.size());
        if (layout.prefix && group.size() > 2 && group[0] == '0' &&
            (group[1] == 'x' || group[1] == 'X'))
            group.remove_prefix(2);
        for (const char c : group)
            if (hex_digit(c) < 0)
                return fail({HexError::Kind::not_a_digit, c});
        if (group.size() % 2 != 0)
            return fail({HexError::Kind::odd_digits, 0});
        for (std::size_t i = 0; i < group.size(); i += 2)
            out.push_back(static_cast<uint8_t>(hex_digit(group[i]) << 4 | hex_digit(group[i + 1])));
    }
    return {};
}

}  // namespace talvolink::sim
