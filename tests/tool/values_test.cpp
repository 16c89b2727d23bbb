// The tool's value parsers alone: number bases, limits, messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values.h"

namespace {

using cli::Bytes;

struct NumberRow {
    const char *text;
    int value;  // -1: refused
};

TEST(ToolValues, SfiIsHexWithOrWithoutPrefixAndNeverOctal)
{
    for (const NumberRow row : {NumberRow{"19", 0x19}, NumberRow{"0x19", 0x19}, NumberRow{"0X1e", 0x1E},
                                NumberRow{"010", 0x10}, NumberRow{"1", 1}, NumberRow{"1F", -1},
                                NumberRow{"0", -1}, NumberRow{"", -1}, NumberRow{"0x", -1},
                                NumberRow{"-1", -1}, NumberRow{"+1", -1}, NumberRow{"8 ", -1}}) {
        SCOPED_TRACE(row.text);
        uint8_t sfi = 0xAA;
        const std::string error = cli::parse_sfi(row.text, sfi);
        EXPECT_EQ(error.empty(), row.value >= 0) << error;
        EXPECT_EQ(sfi, row.value >= 0 ? row.value : 0xAA) << "left alone on failure";
    }
}

TEST(ToolValues, RecordIsDecimalWithinItsLimit)
{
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
    EXPECT_EQ(cli::parse_record("32", record, cli::kMaxOpenRecord), "record number in decimal, 1 to 31");
}

TEST(ToolValues, RecordActionsFillTheRecordAndRefuseEmptyData)
{
    cli::RecordAction a{};
    ASSERT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Update, "19:1:0102", a), "");
    EXPECT_EQ(a.sfi, 0x19);
    EXPECT_EQ(a.record, 1);
    Bytes expected(cli::kRecordSize, 0x00);
    expected[0] = 0x01;
    expected[1] = 0x02;
    EXPECT_EQ(a.data, expected);

    EXPECT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Append, "8:", a),
              "no bytes: record data has at least one");
    EXPECT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Append, "8:" + std::string(60, '0'), a),
              "too long (30 bytes, at most 29)");
    EXPECT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Read, "8", a), "expected SFI:RECORD");
    EXPECT_EQ(cli::parse_record_action(cli::RecordAction::Kind::Update, "8:1", a), "expected SFI:RECORD:HEX");
}

TEST(ToolValues, ApduUpToTheDriversLimit)
{
    Bytes apdu;
    EXPECT_EQ(cli::parse_apdu(std::string(2 * 261, 'A'), apdu), "");
    EXPECT_EQ(apdu.size(), 261u);
    EXPECT_EQ(cli::parse_apdu(std::string(2 * 262, 'A'), apdu), "too long (262 bytes, at most 261)");
    EXPECT_EQ(cli::parse_apdu("94 B2 0", apdu), "not an APDU in hex");
    EXPECT_EQ(cli::parse_apdu("  ", apdu), "no bytes: an APDU has at least one");
}

TEST(ToolValues, FaultRules)
{
    cli::ForcedSw rule{};
    ASSERT_EQ(cli::parse_forced_sw("sam:0x94:84:6985", rule), "");
    EXPECT_EQ(rule.target, cli::Target::Sam);
    EXPECT_EQ(rule.cla, 0x94);
    EXPECT_EQ(rule.ins, 0x84);
    EXPECT_EQ(rule.sw, 0x6985);
    EXPECT_EQ(cli::parse_forced_sw("reader:94:84:6985", rule), "the target is card or sam");
    EXPECT_EQ(cli::parse_forced_sw("card:94:84:0", rule), "SW is a status word in hex, 0001 to FFFF");
    EXPECT_EQ(cli::parse_forced_sw("card:94:B2", rule), "expected TARGET:CLA:INS:SW");

    cli::FailingCall call{};
    ASSERT_EQ(cli::parse_failing_call("2:TALVOLINK_E_MUTE", call), "");
    EXPECT_EQ(call.nth, 2u);
    EXPECT_EQ(call.status, -2014);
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
    ASSERT_EQ(cli::parse_script("# a comment\n\n94 B2 01 44 1D  # newest event\r\n  sam: 94 84 00 00 04\n00B2013C00", lines),
              "");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].number, 3u);
    EXPECT_FALSE(lines[0].to_sam);
    EXPECT_EQ(lines[0].apdu, (Bytes{0x94, 0xB2, 0x01, 0x44, 0x1D}));
    EXPECT_EQ(lines[1].number, 4u);
    EXPECT_TRUE(lines[1].to_sam);
    EXPECT_EQ(lines[1].apdu, (Bytes{0x94, 0x84, 0x00, 0x00, 0x04}));
    EXPECT_EQ(lines[2].number, 5u);

    EXPECT_EQ(cli::parse_script("94B201441D\n94 B2 0\n", lines), "line 2: not an APDU in hex: 94 B2 0");
    EXPECT_EQ(lines.size(), 3u) << "left alone on failure";
    EXPECT_EQ(cli::parse_script("# nothing\n\n", lines), "no APDU in the script");
    EXPECT_EQ(cli::parse_script("sam:\n", lines), "line 1: no bytes: an APDU has at least one: ");
}

}  // namespace
