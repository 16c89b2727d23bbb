// The tool's value parsers alone: number bases, limits, messages.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "hex.h"
#include "status_text.h"
#include "values.h"

namespace {

using cli::Bytes;

// An engaged but empty value is a success with no bytes, which is not the same as a refusal.
struct HexRow {
    const char *text;
    std::optional<Bytes> bytes;  // nullopt: refused
};

// A group between separators is whole bytes: digits never pair across a
// blank, a tab or a colon, and 0x may begin any group.
TEST(ToolValues, HexGroupsAreWholeBytes)
{
    // Several refused rows have an even number of digits in total: "9 4B 2:01:44:1D" has ten, but
    // its first group has one. Blank input is accepted as no bytes, so callers that need data
    // check for that themselves, as parse_apdu does. Line ends are not separators.
    const HexRow rows[] = {
        {"94B201441D", Bytes{0x94, 0xB2, 0x01, 0x44, 0x1D}},
        {"94 b2:01\t44  1D", Bytes{0x94, 0xB2, 0x01, 0x44, 0x1D}},
        {"0x00B201441D", Bytes{0x00, 0xB2, 0x01, 0x44, 0x1D}},
        {"0x94 0Xb2:0x0144", Bytes{0x94, 0xB2, 0x01, 0x44}},
        {"\t0102\t", Bytes{0x01, 0x02}},
        {"", Bytes{}},
        {" : ", Bytes{}},
        {"9 4B 2:01:44:1D", std::nullopt},
        {"94B 201441D", std::nullopt},
        {"94 B2 0", std::nullopt},
        {"0x", std::nullopt},
        {"0x0", std::nullopt},
        {"00x1", std::nullopt},
        {"94 0x", std::nullopt},
        {"94-B2", std::nullopt},
        {"94\nB2", std::nullopt},
        {"94\rB2", std::nullopt},
    };
    for (const HexRow &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(cli::parse_hex(row.text), row.bytes);
    }
}

TEST(ToolValues, ZeroXWhereverDataBytesAreHex)
{
    Bytes apdu;
    EXPECT_EQ(cli::parse_apdu("0x00B201441D", apdu), "");
    EXPECT_EQ(apdu, (Bytes{0x00, 0xB2, 0x01, 0x44, 0x1D}));
    EXPECT_EQ(cli::parse_apdu("9 4B 2:01:44:1D", apdu), "not an APDU in hex");

    // The prefix must not count as data: 0x0102 gives 01 at index 0, not a zero byte before it.
    cli::RecordAction a{};
    ASSERT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Update, "9:1:0x0102", a), "");
    EXPECT_EQ(a.data[0], 0x01);
    EXPECT_EQ(a.data[1], 0x02);
    ASSERT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Append, "8:0xA1A2", a), "");
    EXPECT_EQ(a.data[0], 0xA1);

    std::array<uint8_t, 16> key{};
    ASSERT_EQ(cli::parse_key("0x000102030405060708090A0B0C0D0E0F", key), "");
    // The last of the 16 bytes is checked, since it would be wrong if the prefix had shifted the
    // digits.
    EXPECT_EQ(key[15], 0x0F);
}

// Messages show every byte of the input: a NUL or a control byte as \xNN,
// never ending the text early or reaching the terminal.
TEST(ToolValues, MessagesShowOffendingBytesEscaped)
{
    using namespace std::string_literals;
    // The literal is split so that \0 does not take the digits 01 into one octal escape. The s
    // suffix applies to the joined literal and keeps its full length, so the NUL stays inside the
    // string.
    EXPECT_EQ(cli::escaped("94B2\0"s
                           "01"),
              "94B2\\x0001");
    // Printable ASCII passes unchanged. The tab, 7F and the bytes above it are escaped one by one,
    // so a two-byte UTF-8 letter becomes two escapes.
    EXPECT_EQ(cli::escaped("\x1B[31m\t\x7F\xC3\xA9 ok"), "\\x1B[31m\\x09\\x7F\\xC3\\xA9 ok");
    std::string forty_nuls;
    for (int i = 0; i < 40; ++i)
        forty_nuls += "\\x00";
    // The cut counts input bytes, not output characters: 40 of the 41 NULs are kept, which makes
    // 160 characters before the dots.
    EXPECT_EQ(cli::shown(std::string(41, '\0')), forty_nuls + "...")
        << "cut at 40 bytes of the input";

    std::vector<cli::ScriptLine> lines;
    EXPECT_EQ(cli::parse_script("94B2\0"s
                                "01441D\n",
                                lines),
              "line 1: not an APDU in hex: 94B2\\x0001441D");
    EXPECT_EQ(cli::parse_script("# \x1A\n94 B2\x1A\n", lines),
              "line 2: not an APDU in hex: 94 B2\\x1A");
}

// A failure with the driver's detail of it, when there is one.
TEST(ToolValues, FailureWithTheDriversDetail)
{
    EXPECT_EQ(cli::describe_failure(-2004, "wait: not a number of milliseconds: abc"),
              cli::describe_status(-2004) + "; wait: not a number of milliseconds: abc");
    EXPECT_EQ(cli::describe_failure(-2004, ""), cli::describe_status(-2004));
    // The detail is escaped like any other input, so its line end shows as \x0A. An empty detail,
    // as above, adds no separator either.
    EXPECT_EQ(cli::describe_failure(-2025, "SCardTransmit: 0x80100016\n"),
              cli::describe_status(-2025) + "; SCardTransmit: 0x80100016\\x0A");
}

struct NumberRow {
    const char *text;
    int value;  // -1: refused
};

TEST(ToolValues, SfiIsHexWithOrWithoutPrefixAndNeverOctal)
{
    // "010" is 16 here, read as hex. 1E is the highest SFI accepted and 1F is refused, as is 0.
    // Signs and a trailing blank, which some number parsers let through, are refused too.
    for (const NumberRow row :
         {NumberRow{"19", 0x19}, NumberRow{"0x19", 0x19}, NumberRow{"0X1e", 0x1E},
          NumberRow{"010", 0x10}, NumberRow{"1", 1}, NumberRow{"1F", -1}, NumberRow{"0", -1},
          NumberRow{"", -1}, NumberRow{"0x", -1}, NumberRow{"-1", -1}, NumberRow{"+1", -1},
          NumberRow{"8 ", -1}}) {
        SCOPED_TRACE(row.text);
        // AA lies outside the valid range, so no successful parse could produce it and an
        // untouched value can be recognised.
        uint8_t sfi = 0xAA;
        const std::string error = cli::parse_sfi(row.text, sfi);
        EXPECT_EQ(error.empty(), row.value >= 0) << error;
        EXPECT_EQ(sfi, row.value >= 0 ? row.value : 0xAA) << "left alone on failure";
    }
}

TEST(ToolValues, RecordIsDecimalWithinItsLimit)
{
    // The same "010" is 10 for a record number, which takes no prefix and no hex digits. 255 is
    // the limit when none is passed.
    for (const NumberRow row : {NumberRow{"010", 10}, NumberRow{"255", 255}, NumberRow{"256", -1},
                                NumberRow{"0x1", -1}, NumberRow{"0", -1}, NumberRow{"A", -1}}) {
        SCOPED_TRACE(row.text);
        uint8_t record = 0;
        EXPECT_EQ(cli::parse_record(row.text, record).empty(), row.value >= 0);
        if (row.value >= 0) {
            EXPECT_EQ(record, row.value);
        }
    }
    uint8_t record = 0;
    // The message is built from the limit passed in, so it names 31 here instead of 255.
    EXPECT_EQ(cli::parse_record("32", record, cli::kMaxOpenRecord),
              "record number in decimal, 1 to 31");
}

// The data as given, up to what a card image's records take (250 bytes):
// the session fills it to the record size the card tells.
TEST(ToolValues, RecordActionsKeepTheDataAndRefuseEmptyData)
{
    cli::RecordAction a{};
    ASSERT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Update, "19:1:0102", a), "");
    EXPECT_EQ(a.sfi, 0x19);
    EXPECT_EQ(a.record, 1);
    EXPECT_EQ(a.data, (Bytes{0x01, 0x02}));
    ASSERT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Append,
                                       "8:" + std::string(500, '1'), a),
              "");
    EXPECT_EQ(a.data, Bytes(250, 0x11));

    EXPECT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Append, "8:", a),
              "no bytes: record data has at least one");
    EXPECT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Append,
                                       "8:" + std::string(502, '0'), a),
              "too long (251 bytes, at most 250)");
    EXPECT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Read, "8", a),
              "expected SFI:RECORD");
    EXPECT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Update, "8:1", a),
              "expected SFI:RECORD:HEX");
}

// --increase and --decrease: SFI, counter number, amount as 3 bytes.
TEST(ToolValues, CounterChangesTakeTheAmountAsThreeBytes)
{
    using Kind = cli::RecordAction::Kind;
    cli::RecordAction a{};
    ASSERT_EQ(cli::parse_record_action(Kind::Decrease, "19:1:70000", a), "");
    EXPECT_EQ(a.kind, Kind::Decrease);
    EXPECT_EQ(a.sfi, 0x19);
    EXPECT_EQ(a.record, 1);
    EXPECT_EQ(a.data, (Bytes{0x01, 0x11, 0x70}));
    ASSERT_EQ(cli::parse_record_action(Kind::Increase, "1B:0:16777215", a), "");
    EXPECT_EQ(a.record, 0);
    EXPECT_EQ(a.data, (Bytes{0xFF, 0xFF, 0xFF}));

    const struct {
        const char *text;
        const char *error;
    } refused[] = {
        {"19:1", "expected SFI:COUNTER:AMOUNT"},
        {"19:1:2:3", "expected SFI:COUNTER:AMOUNT"},
        {"1F:1:1", "SFI in hex, 1 to 1E"},
        {"19:256:1", "counter number in decimal, 0 to 255 (0: a simulated counter)"},
        {"19:x:1", "counter number in decimal, 0 to 255 (0: a simulated counter)"},
        {"19:1:16777216", "amount in decimal, 0 to 16777215"},
        {"19:1:-1", "amount in decimal, 0 to 16777215"},
        {"19:1:0x10", "amount in decimal, 0 to 16777215"},
    };
    for (const auto &row : refused)
        EXPECT_EQ(cli::parse_record_action(Kind::Increase, row.text, a), row.error) << row.text;
}

TEST(ToolValues, ApduUpToTheDriversLimit)
{
    Bytes apdu;
    // Two digits make a byte, so these strings are exactly at the limit and one byte over it.
    EXPECT_EQ(cli::parse_apdu(std::string(2 * 261, 'A'), apdu), "");
    EXPECT_EQ(apdu.size(), 261u);
    EXPECT_EQ(cli::parse_apdu(std::string(2 * 262, 'A'), apdu),
              "too long (262 bytes, at most 261)");
    EXPECT_EQ(cli::parse_apdu("94 B2 0", apdu), "not an APDU in hex");
    // Blanks alone are valid hex for no bytes, so this is a separate check with its own message.
    EXPECT_EQ(cli::parse_apdu("  ", apdu), "no bytes: an APDU has at least one");
}

TEST(ToolValues, FaultRules)
{
    cli::ForcedSw rule{};
    // The fields are hex with or without the prefix, and their order is target, class,
    // instruction, status word. A status word of 0 is refused.
    ASSERT_EQ(cli::parse_forced_sw("sam:0x94:84:6985", rule), "");
    EXPECT_EQ(rule.target, cli::Target::Sam);
    EXPECT_EQ(rule.cla, 0x94);
    EXPECT_EQ(rule.ins, 0x84);
    EXPECT_EQ(rule.sw, 0x6985);
    EXPECT_EQ(cli::parse_forced_sw("reader:94:84:6985", rule), "the target is card or sam");
    EXPECT_EQ(cli::parse_forced_sw("card:94:84:0", rule),
              "SW is a status word in hex, 0001 to FFFF");
    EXPECT_EQ(cli::parse_forced_sw("card:94:B2", rule), "expected TARGET:CLA:INS:SW");

    cli::FailingCall call{};
    ASSERT_EQ(cli::parse_failing_call("2:TALVOLINK_E_MUTE", call), "");
    EXPECT_EQ(call.nth, 2u);
    EXPECT_EQ(call.status, -2014);
    // The call number is decimal, so "010" is the tenth call. The status may be given by name or
    // by number. Calls count from 1, and a status of 0 is refused, as the checks below show.
    ASSERT_EQ(cli::parse_failing_call("010:-1030", call), "");
    EXPECT_EQ(call.nth, 10u);
    EXPECT_EQ(call.status, -1030);
    EXPECT_NE(cli::parse_failing_call("0:-2014", call), "");
    EXPECT_NE(cli::parse_failing_call("1:0", call), "");
    EXPECT_NE(cli::parse_failing_call("1:NO_SUCH_STATUS", call), "");
}

TEST(ToolValues, ScriptLinesCommentsAndSamPrefix)
{
    std::vector<cli::ScriptLine> lines;
    ASSERT_EQ(
        cli::parse_script(
            "# a comment\n\n94 B2 01 44 1D  # newest event\r\n  sam: 94 84 00 00 04\n00B2013C00",
            lines),
        "");
    // The comment and the empty line yield no entry but are counted, so the first APDU has number
    // 3. The \r before a line end, blanks before "sam:" and a last line without a line end are all
    // accepted.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].number, 3u);
    EXPECT_FALSE(lines[0].to_sam);
    EXPECT_EQ(lines[0].apdu, (Bytes{0x94, 0xB2, 0x01, 0x44, 0x1D}));
    EXPECT_EQ(lines[1].number, 4u);
    EXPECT_TRUE(lines[1].to_sam);
    EXPECT_EQ(lines[1].apdu, (Bytes{0x94, 0x84, 0x00, 0x00, 0x04}));
    EXPECT_EQ(lines[2].number, 5u);

    EXPECT_EQ(cli::parse_script("94B201441D\n94 B2 0\n", lines),
              "line 2: not an APDU in hex: 94 B2 0");
    EXPECT_EQ(lines.size(), 3u) << "left alone on failure";
    EXPECT_EQ(cli::parse_script("# nothing\n\n", lines), "no APDU in the script");
    // The text after the last colon is what follows the "sam:" prefix, here nothing.
    EXPECT_EQ(cli::parse_script("sam:\n", lines), "line 1: no bytes: an APDU has at least one: ");
}

}  // namespace
