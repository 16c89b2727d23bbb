// Which reader plays which role: the "pcsc:..." parameters, name matching
// and the choice made by itself. Plain code, no PC/SC.
#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "backends/pcsc/reader_roles.h"

namespace {

using namespace talvolink::pcsc;

// A later parse reuses the same request on purpose, so these checks also show that a successful
// parse replaces what an earlier one left behind.
TEST(PcscRoles, ParametersNameEachRoleOnce)
{
    RoleRequest r;
    // Only the first '=' of an entry separates role from name, which is why slot 1 keeps "SCM
    // SAM=1" whole. A role left out, such as slot 2, reads back as an empty name.
    ASSERT_TRUE(parse_roles("tcl=ACS ACR122U PICC 00 00;1=SCM SAM=1;4=x;wait=250", r));
    EXPECT_EQ(r.tcl, "ACS ACR122U PICC 00 00");
    EXPECT_EQ(r.slots[1], "SCM SAM=1") << "the name runs to the next ';'";
    EXPECT_EQ(r.slots[2], "");
    EXPECT_EQ(r.slots[4], "x");
    EXPECT_EQ(r.wait_ms, 250u);
    EXPECT_TRUE(r.names_any_reader());

    // An empty list is valid. The names from the parse above must be gone and the wait back at its
    // default, or stale readers would stay requested.
    ASSERT_TRUE(parse_roles("", r));
    EXPECT_FALSE(r.names_any_reader());
    EXPECT_EQ(r.wait_ms, kDefaultWaitMs);
    ASSERT_TRUE(parse_roles("wait=0", r));
    EXPECT_FALSE(r.names_any_reader()) << "a wait alone leaves the choice to the backend";

    // Each string breaks the grammar in its own way: no '=', an empty side, a repeated role, a
    // slot outside 1 to 4, a key in the wrong case, a wait that is not plain digits or is one
    // above 600000, or an empty entry.
    for (std::string_view bad :
         {"tcl", "tcl=", "=x", "tcl=a;tcl=b", "0=a", "5=a", "01x=a", "TCL=a", "wait=", "wait=-1",
          "wait=1s", "wait=600001", "tcl=a;", ";tcl=a", "1=a;;2=b", "sam=a"})
        EXPECT_FALSE(parse_roles(bad, r)) << bad;
}

TEST(PcscRoles, ARefusedListSaysWhichEntryAndWhy)
{
    // The value is filled only when a wait was given but refused. In the other rows it stays
    // empty, and the field alone points at the entry.
    struct Row {
        std::string_view params;
        std::string_view field;
        std::string_view reason;
        std::string_view value;
    };
    constexpr std::string_view kNotARole = "not a role (tcl, 1 to 4, wait)";
    constexpr std::string_view kEmpty = "an empty entry (two ';' together, or one at an end)";
    // The field names the entry that failed, not the first in the list: "1=a;tcl=" reports tcl.
    // With no role before the '=', as in "=x", the whole entry is reported instead.
    const Row rows[] = {
        {"tcl", "tcl", "not ROLE=NAME (ROLE: tcl, 1 to 4, wait)", ""},
        {"1=a;tcl=", "tcl", "nothing after '='", ""},
        {"=x", "=x", kNotARole, ""},
        {"0=a", "0", kNotARole, ""},
        {"5=a", "5", kNotARole, ""},
        {"TCL=a", "TCL", kNotARole, ""},
        {"tcl=a;tcl=b", "tcl", "given twice", ""},
        {"wait=", "wait", "nothing after '='", ""},
        {"wait=1s", "wait", "not a number of milliseconds", "1s"},
        {"wait=600001", "wait", "more than 600000 ms", "600001"},
        {"tcl=a;", "", kEmpty, ""},
        {";tcl=a", "", kEmpty, ""},
        {"1=a;;2=b", "", kEmpty, ""},
    };
    for (const Row &row : rows) {
        // Fresh objects for each row keep a reason left by one row from satisfying the next.
        RoleRequest r;
        RoleError why;
        EXPECT_FALSE(parse_roles(row.params, r, why)) << row.params;
        EXPECT_EQ(why.field, row.field) << row.params;
        EXPECT_EQ(why.reason, row.reason) << row.params;
        EXPECT_EQ(why.value, row.value) << row.params;
    }
}

TEST(PcscRoles, ANameMatchesExactlyOrAsTheOnePartThatFits)
{
    const std::vector<std::string_view> names = {"Virtual PCD 00 00", "Virtual PCD 00 01",
                                                 "ACS ACR122U PICC Interface 00 00", "Virtual"};
    struct Row {
        std::string_view wanted;
        Match match;
        std::size_t index;
    };
    // An exact name wins over partial matches; otherwise the wanted text must occur in exactly one
    // name, ignoring case. "PCD" is in names 0 and 1 and "00 00" in names 0 and 2, so both are
    // ambiguous.
    const Row rows[] = {
        {"Virtual PCD 00 01", Match::one, 1},
        {"Virtual", Match::one, 3},  // the exact name, though three contain it
        {"virtual pcd 00 00", Match::one, 0},
        {"acr122", Match::one, 2},
        {"PCD", Match::several, 0},
        {"00 00", Match::several, 0},
        {"Omnikey", Match::none, 0},
    };
    for (const Row &row : rows) {
        // 99 lies outside the four names, so a match that forgets to set the index fails the check
        // below.
        std::size_t index = 99;
        EXPECT_EQ(match_reader(names, row.wanted, index), row.match) << row.wanted;
        // The index has a meaning only for a single match; the 0 in the other rows is a filler.
        if (row.match == Match::one) {
            EXPECT_EQ(index, row.index) << row.wanted;
        }
    }
    std::size_t index = 0;
    EXPECT_EQ(match_reader({}, "x", index), Match::none);
}

TEST(PcscRoles, ByItselfTheContactlessReaderIsTclAndTheOthersAreSlotsInOrder)
{
    const std::array<uint8_t, 5> contact = {0x3B, 0x88, 0x01, 0x54, 0x56};
    const std::array<uint8_t, 6> contactless = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F};
    const std::array<SeenReader, 4> readers = {{
        {"Contact 00 00", contact},
        {"Empty 00 00", {}},
        {"Other 00 00", contactless},
        {"Dual 00 01", contactless},
    }};
    // Readers 2 and 3 both hold a contactless card. The first becomes tcl, and the second takes a
    // slot like the rest, as does the empty reader 1.
    const Assignment a = assign_automatically(readers);
    EXPECT_EQ(a.tcl, 2u);
    EXPECT_EQ(a.slots[1], 0u);
    EXPECT_EQ(a.slots[2], 1u);
    EXPECT_EQ(a.slots[3], 3u);
    EXPECT_FALSE(a.slots[4]);

    const std::array<SeenReader, 2> by_name = {
        {{"SAM 00 00", contact}, {"X contactLESS 00 01", {}}}};
    // With no contactless card present the name decides, in any letter case, even for an empty
    // reader.
    EXPECT_EQ(assign_automatically(by_name).tcl, 1u);
    const std::array<SeenReader, 2> picc = {{{"ACR PICC 00 00", {}}, {"ACR SAM 00 01", contact}}};
    EXPECT_EQ(assign_automatically(picc).tcl, 0u);
    EXPECT_EQ(assign_automatically(picc).slots[1], 1u);

    // Neither card nor name marks a tcl here, so a to d fill slots 1 to 4, and e and f get no
    // role.
    const std::array<SeenReader, 6> many = {
        {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}, {"e", {}}, {"f", {}}}};
    const Assignment none = assign_automatically(many);
    EXPECT_FALSE(none.tcl);
    EXPECT_EQ(none.slots[4], 3u) << "as far as there are slots";
}

// "pcsc" alone chooses once the readers tell: a reader is tcl by its card or
// its name, or every reader holds a card (none can be a contactless reader
// still waiting for one).
TEST(PcscRoles, ByItselfTheChoiceWaitsUntilTheReadersTellIt)
{
    const std::array<uint8_t, 5> contact = {0x3B, 0x88, 0x01, 0x54, 0x56};
    const std::array<uint8_t, 6> contactless = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F};
    struct Row {
        const char *what;
        std::vector<SeenReader> readers;
        bool told;
    };
    // An empty reader without a telling name might be the contactless one, so a SAM beside it
    // settles nothing. The empty list needs its own answer: "every reader holds a card" would be
    // trivially true of it.
    const Row rows[] = {
        {"no readers", {}, false},
        {"every reader empty", {{"Virtual PCD 00 00", {}}, {"Virtual PCD 00 01", {}}}, false},
        {"a SAM, the other reader empty",
         {{"Virtual PCD 00 00", {}}, {"Virtual PCD 00 01", contact}},
         false},
        {"a contactless card",
         {{"Virtual PCD 00 00", contactless}, {"Virtual PCD 00 01", {}}},
         true},
        {"a contactless name", {{"ACR122U PICC 00 00", {}}, {"ACR122U SAM 00 01", {}}}, true},
        {"every reader holds a contact card", {{"A 00 00", contact}, {"B 00 01", contact}}, true},
    };
    for (const Row &row : rows)
        EXPECT_EQ(roles_can_be_told(row.readers), row.told) << row.what;
}

TEST(PcscRoles, ContactlessAtrIsThePcscOne)
{
    // The pattern is 3B, 8x, 80, 01, where the low half of the second byte may be anything. The
    // next line announces ten historical bytes but carries one, so the length is not checked
    // against it.
    EXPECT_TRUE(is_contactless_atr(std::array<uint8_t, 4>{0x3B, 0x80, 0x80, 0x01}));
    EXPECT_TRUE(is_contactless_atr(std::array<uint8_t, 5>{0x3B, 0x8A, 0x80, 0x01, 0x00}));
    // Too short to hold the fourth byte, so the size has to be checked before the bytes are
    // compared.
    EXPECT_FALSE(is_contactless_atr(std::array<uint8_t, 3>{0x3B, 0x88, 0x80}));
    // This and the two lines after it each spoil one byte of the pattern: the second, the first,
    // then the third.
    EXPECT_FALSE(is_contactless_atr(std::array<uint8_t, 4>{0x3B, 0x98, 0x80, 0x01}));
    EXPECT_FALSE(is_contactless_atr(std::array<uint8_t, 4>{0x3F, 0x88, 0x80, 0x01}));
    EXPECT_FALSE(is_contactless_atr(std::array<uint8_t, 4>{0x3B, 0x88, 0x81, 0x01}));
    // A Calypso SAM's (the virtual SAM's): a contact card.
    EXPECT_FALSE(is_contactless_atr(
        std::array<uint8_t, 19>{0x3B, 0x3F, 0x96, 0x00, 0x80, 0x5A, 0x00, 0x80, 0xC1, 0x20, 0x00,
                                0x00, 0x12, 0x34, 0x56, 0x78, 0x82, 0x90, 0x00}));
}

}  // namespace
