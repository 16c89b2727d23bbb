// Colon-separated command-line values ("8:1", "card:94:B2:6A82") and the
// numbers in them. Card and SAM objects are hex, with or without "0x";
// record numbers and counts are decimal; nothing is octal.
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

// The whole text as a number in the base; false for anything else (an empty
// text, a sign on an unsigned type, a value out of the type's range).
template <class T>
bool parse_number(std::string_view text, T &value, int base = 10)
{
    if (text.empty() || text[0] == '+')
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// Hex digits, with or without "0x" before them: "19", "0x19", "0X1a".
template <class T>
bool parse_hex_number(std::string_view text, T &value)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    return !text.empty() && text[0] != '-' && parse_number(text, value, 16);
}

// Decimal digits only: "010" is ten.
template <class T>
bool parse_decimal(std::string_view text, T &value)
{
    return !text.empty() && text[0] != '-' && parse_number(text, value, 10);
}

}  // namespace cli
