// Colon-separated command-line values ("8:1", "card:94:B2:6A82") and the
// numbers in them.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// "a:b:c" -> {"a", "b", "c"}; a text without a colon is one field.
inline std::vector<std::string> split_fields(const std::string &text)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        fields.push_back(text.substr(start, colon - start));
    fields.push_back(text.substr(start));
    return fields;
}

// The whole text as a number in the base; false for anything else.
template <class T>
bool parse_number(std::string_view text, T &value, int base = 10)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// Decimal, or hex behind "0x".
inline bool parse_decimal_or_hex(std::string_view text, unsigned &value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return parse_number(text.substr(2), value, 16);
    return parse_number(text, value);
}

}  // namespace cli
