// The text forms the card images and the tool share: hex text to bytes and
// back under each caller's layout, and an access rule as text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cardsim/text/access_text.h"
#include "cardsim/text/hex_text.h"

namespace {

using talvolink::sim::AccessMode;
using talvolink::sim::HexError;
using talvolink::sim::HexLayout;
using Bytes = std::vector<uint8_t>;
using Kind = HexError::Kind;

constexpr HexLayout kPacked{};              // card images: digits only
constexpr HexLayout kGroups{" \t:", true};  // the tool: groups, "0x" before one

TEST(HexText, ParsesUnderEachLayout)
{
    struct Row {
        std::string_view text;
        HexLayout layout;
        Bytes bytes;
        Kind kind;
        char character;
    };
    const Row rows[] = {
        {"94B2014C", kPacked, {0x94, 0xB2, 0x01, 0x4C}, Kind::none, 0},
        {"94b2aF", kPacked, {0x94, 0xB2, 0xAF}, Kind::none, 0},
        {"", kPacked, {}, Kind::none, 0},
        {"94B", kPacked, {}, Kind::odd_digits, 0},
        {"9G", kPacked, {}, Kind::not_a_digit, 'G'},
        {"G9B", kPacked, {}, Kind::not_a_digit, 'G'},  // the character before the odd count
        {"94 B2", kPacked, {}, Kind::not_a_digit, ' '},
        {"0x94", kPacked, {}, Kind::not_a_digit, 'x'},
        {"94\x01", kPacked, {}, Kind::not_a_digit, '\x01'},
        {"94 b2 01 4c 1d", kGroups, {0x94, 0xB2, 0x01, 0x4C, 0x1D}, Kind::none, 0},
        {"0x94B2:01:4C1D", kGroups, {0x94, 0xB2, 0x01, 0x4C, 0x1D}, Kind::none, 0},
        {"\t0X1a  ", kGroups, {0x1A}, Kind::none, 0},
        {" \t: ", kGroups, {}, Kind::none, 0},
        {"9 4B", kGroups, {}, Kind::odd_digits, 0},
        {"0x", kGroups, {}, Kind::not_a_digit, 'x'},  // "0x" alone is no prefix
        {"94 0x", kGroups, {}, Kind::not_a_digit, 'x'},
        {"94-B2", kGroups, {}, Kind::not_a_digit, '-'},
        {"94\nB2", kGroups, {}, Kind::not_a_digit, '\n'},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.text));
        Bytes out = {0xEE};  // appended to; kept whole on an error
        const HexError error = talvolink::sim::parse_hex(row.text, row.layout, out);
        EXPECT_EQ(error.kind, row.kind);
        EXPECT_EQ(error.character, row.character);
        Bytes expected = {0xEE};
        expected.insert(expected.end(), row.bytes.begin(), row.bytes.end());
        EXPECT_EQ(out, expected);
    }
}

TEST(HexText, WritesUpperCaseWithTheSeparatorBetweenBytes)
{
    struct Row {
        Bytes bytes;
        std::string_view separator;
        std::string_view text;
    };
    const Row rows[] = {
        {{}, "", ""},
        {{}, " ", ""},
        {{0x7F}, " ", "7F"},
        {{0x00, 0xAB, 0x0c}, "", "00AB0C"},
        {{0x00, 0xAB, 0x0c}, " ", "00 AB 0C"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(talvolink::sim::hex_text(row.bytes, row.separator), row.text);
    }
    std::string text = "\\x";
    talvolink::sim::append_hex(text, 0x1B);
    EXPECT_EQ(text, "\\x1B");
}

// Key index k is bit k; bit 0 is none.
TEST(AccessText, NamesTheModeAndTheKeyIndexes)
{
    struct Row {
        AccessMode mode;
        uint8_t keys;
        std::string_view text;
    };
    const Row rows[] = {
        {AccessMode::always, 0x00, "always"},
        {AccessMode::never, 0x00, "never"},
        {AccessMode::pin, 0x00, "pin"},
        {AccessMode::session, 0x00, "session"},
        {AccessMode::session, 0x02, "session:1"},
        {AccessMode::session, 0x08, "session:3"},
        {AccessMode::session, 0x0A, "session:1,3"},
        {AccessMode::session, 0x0E, "session:1,2,3"},
        {AccessMode::session, 0x01, "session"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(talvolink::sim::access_text(row.mode, row.keys), row.text);
    }
}

}  // namespace
