// The virtual card's secure sessions per revision: the open answer, the
// modification buffer, postponed values, ratification, anti-tearing, the
// transaction counter and access conditions. The terminal side computes the
// signatures itself (images::Host).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim_card_images.h"

namespace {

using images::Access;
using images::CardImage;
using images::Host;
using images::Operation;
using talvolink::sim::VirtualCard;

const Bytes kAbort = {0x94, 0x8E, 0x00, 0x00, 0x00};

Bytes update(uint8_t cla, uint8_t sfi, uint8_t record, const Bytes &data)
{
    return cat(
        {{cla, 0xDC, record, static_cast<uint8_t>(sfi << 3 | 4), static_cast<uint8_t>(data.size())},
         data});
}

Bytes data_of(const Bytes &ans)
{
    return ans.size() < 2 ? Bytes{} : Bytes(ans.begin(), ans.end() - 2);
}

// One way to open per revision, with its key's KIF/KVC and where the card's
// challenge is in the answer.
struct Opening {
    uint8_t cla;
    uint8_t p1;
    uint8_t p2;
    uint8_t kif;
    uint8_t kvc;
    std::size_t challenge_at;  // where the transaction counter is in the answer
};

// Key index 1, no record; revision 3 in its own form.
constexpr Opening kOpenRev1{0x94, 0x01, 0x00, 0x30, 0x79, 0};
constexpr Opening kOpenRev2{0x94, 0x81, 0x00, 0x30, 0x79, 1};  // the 2.4 form
constexpr Opening kOpenRev3{0x00, 0x01, 0x01, 0x21, 0x79, 0};

Bytes open(Host &host, const Opening &o)
{
    return host.open(o.cla, o.p1, o.p2, o.kif, o.kvc);
}

struct Revision {
    const char *name;
    CardImage (*image)();
    Opening opening;
    uint8_t cla;
};

void PrintTo(const Revision &r, std::ostream *os)
{
    *os << r.name;
}

const Revision kRevisions[] = {
    {"Revision1", images::revision1, kOpenRev1, 0x94},
    {"Revision2", talvolink::sim::default_card_image, kOpenRev2, 0x94},
    {"Revision3", images::revision3, kOpenRev3, 0x00},
};

std::string name_of(const ::testing::TestParamInfo<Revision> &info)
{
    return info.param.name;
}

class EveryRevision : public ::testing::TestWithParam<Revision> {
protected:
    void SetUp() override { card.load(GetParam().image()); }
    Bytes open_session() { return open(host, GetParam().opening); }
    uint8_t cla() const { return GetParam().cla; }

    VirtualCard card;
    Host host{card};
};

INSTANTIATE_TEST_SUITE_P(Revisions, EveryRevision, ::testing::ValuesIn(kRevisions), name_of);

// A whole session: its changes are seen inside it, reach the card at the
// close, and both signatures are the scheme's.
TEST_P(EveryRevision, SessionCommitsWithBothSignatures)
{
    ASSERT_EQ(sw(open_session()), 0x9000);
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, {0xA1, 0xA2})), (Bytes{0x90, 0x00}));
    EXPECT_EQ(host.exchange({cla(), 0xB2, 0x01, 0x3C, 0x02}), (Bytes{0xA1, 0xA2, 0x90, 0x00}));
    EXPECT_NE(images::contents(card, 0x07)[0], 0xA1);  // not yet
    bool checked = false;
    const Bytes closed = host.close(cla(), 0x80, false, &checked);
    ASSERT_EQ(sw(closed), 0x9000);
    EXPECT_EQ(closed.size(), 6u);
    EXPECT_TRUE(checked);
    EXPECT_EQ(images::contents(card, 0x07)[0], 0xA1);
    EXPECT_EQ(images::contents(card, 0x07)[1], 0xA2);
}

// OPEN and CLOSE are taken with or without their trailing Le.
TEST_P(EveryRevision, CloseTakesATrailingLe)
{
    ASSERT_EQ(sw(open_session()), 0x9000);
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, {0xB1})), (Bytes{0x90, 0x00}));
    bool checked = false;
    ASSERT_EQ(sw(host.close(cla(), 0x80, false, &checked, true)), 0x9000);
    EXPECT_TRUE(checked);
    EXPECT_EQ(images::contents(card, 0x07)[0], 0xB1);
}

// A validation: open, DECREASE with Le 00, APPEND, close. The card's MAC
// leaves out the DECREASE's Le, as the terminal's does; the SAM's signature
// is accepted and the card's is the one expected.
TEST_P(EveryRevision, CaseFourCommandIsSignedWithoutItsLe)
{
    const Bytes decrease = {cla(), 0x30, 0x01, 0xC8, 0x03, 0x00, 0x00, 0x01, 0x00};
    const Bytes append = cat({{cla(), 0xE2, 0x00, 0x40, 0x1D}, Bytes(29, 0x5E)});
    const auto counter = [&] {
        const Bytes c = images::contents(card, 0x19);
        return uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
    };
    const uint32_t before = counter();
    ASSERT_EQ(sw(open_session()), 0x9000);
    const Bytes decreased = host.exchange(decrease);
    EXPECT_EQ(sw(decreased), card.image().revision == images::Revision::r3 ? 0x9000 : 0x6200);
    EXPECT_EQ(sw(host.exchange(append)), 0x9000);
    bool checked = false;
    ASSERT_EQ(sw(host.close(cla(), 0x80, false, &checked)), 0x9000);
    EXPECT_TRUE(checked);
    EXPECT_EQ(counter(), before - 1);
    const Bytes events = images::contents(card, 0x08);
    EXPECT_EQ(Bytes(events.begin(), events.begin() + 29), Bytes(29, 0x5E));  // record 1
}

// The buffer: 3 changes (revision 1), 6 (revision 2), bytes from the startup
// information (revision 3: 0A, 430 bytes, a 29-byte update costing 35): a
// change beyond it is refused with 6400, changes nothing, and the session
// goes on to commit the others.
TEST_P(EveryRevision, ModificationBufferHoldsExactlyItsSize)
{
    const std::size_t fits = card.image().revision == images::Revision::r1   ? 3
                             : card.image().revision == images::Revision::r2 ? 6
                                                                             : 430 / 35;
    ASSERT_EQ(sw(open_session()), 0x9000);
    // A refused change takes no room.
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 2, Bytes(29, 0x00))), (Bytes{0x6A, 0x83}));
    for (std::size_t i = 0; i < fits; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, Bytes(29, static_cast<uint8_t>(i)))),
                  (Bytes{0x90, 0x00}));
    }
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, Bytes(29, 0xEE))), (Bytes{0x64, 0x00}));
    EXPECT_TRUE(card.session_open());
    EXPECT_EQ(host.exchange({cla(), 0xB2, 0x01, 0x3C, 0x01}),
              (Bytes{static_cast<uint8_t>(fits - 1), 0x90, 0x00}));
    bool checked = false;
    ASSERT_EQ(sw(host.close(cla(), 0x80, false, &checked)), 0x9000);
    EXPECT_TRUE(checked);
    EXPECT_EQ(images::contents(card, 0x07), Bytes(29, static_cast<uint8_t>(fits - 1)));
}

// A session cut after any of its APDUs (power loss, removal, deselect)
// leaves the card's data as before the open; the transaction counter the
// open used stays used.
TEST_P(EveryRevision, TornSessionLeavesTheDataAsBefore)
{
    const std::vector<Bytes> commands = {
        update(cla(), 0x07, 1, Bytes(29, 0x77)),
        cat({{cla(), 0xE2, 0x00, 0x40, 0x1D}, Bytes(29, 0x78)}),
        {cla(), 0x30, 0x01, 0xC8, 0x03, 0x00, 0x00, 0x01},
        {cla(), 0x04, 0x00, 0x00, 0x00},
    };
    // Revisions 1/2 postpone the decrease; revision 1 has room for 3 changes.
    const images::Revision r = card.image().revision;
    const std::vector<uint16_t> expected =
        {0x9000, 0x9000, static_cast<uint16_t>(r == images::Revision::r3 ? 0x9000 : 0x6200),
         static_cast<uint16_t>(r == images::Revision::r1 ? 0x6400 : 0x9000)};
    const talvolink::sim::CardData before = card.image().data;
    const uint32_t tc = card.image().transaction_counter;
    for (std::size_t cut = 0; cut <= commands.size(); ++cut) {
        for (const bool by_deselect : {false, true}) {
            SCOPED_TRACE(cut);
            SCOPED_TRACE(by_deselect);
            ASSERT_EQ(sw(open_session()), 0x9000);
            for (std::size_t i = 0; i < cut; ++i)
                EXPECT_EQ(sw(host.exchange(commands[i])), expected[i]);
            if (by_deselect)
                card.deselect();
            else
                card.interrupt();
            EXPECT_FALSE(card.session_open());
            EXPECT_TRUE(images::same_data(card.image().data, before));
            EXPECT_EQ(run(card, {cla(), 0x8E, 0x80, 0x00, 0x04, 0, 0, 0, 0}), (Bytes{0x69, 0x85}));
        }
    }
    EXPECT_EQ(card.image().transaction_counter, tc - 2 * (commands.size() + 1));
}

// A close with a wrong SAM signature: 6988, the session is discarded.
TEST_P(EveryRevision, WrongSamSignatureDiscardsTheSession)
{
    const talvolink::sim::CardData before = card.image().data;
    ASSERT_EQ(sw(open_session()), 0x9000);
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, Bytes(29, 0x66))), (Bytes{0x90, 0x00}));
    EXPECT_EQ(host.close(cla(), 0x80, true), (Bytes{0x69, 0x88}));
    EXPECT_FALSE(card.session_open());
    EXPECT_TRUE(images::same_data(card.image().data, before));
    EXPECT_EQ(run(card, kAbort), (Bytes{0x69, 0x85}));
}

// ABORT drops the session's changes; without a session it is 6985.
TEST_P(EveryRevision, AbortDiscardsTheSession)
{
    const talvolink::sim::CardData before = card.image().data;
    EXPECT_EQ(run(card, {cla(), 0x8E, 0x00, 0x00, 0x00}), (Bytes{0x69, 0x85}));
    ASSERT_EQ(sw(open_session()), 0x9000);
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, Bytes(29, 0x65))), (Bytes{0x90, 0x00}));
    EXPECT_EQ(run(card, {cla(), 0x8E, 0x00, 0x00, 0x00}), (Bytes{0x90, 0x00}));
    EXPECT_FALSE(card.session_open());
    EXPECT_TRUE(images::same_data(card.image().data, before));
}

// An open inside a session: 6985, and the card ends the running session.
TEST_P(EveryRevision, OpenInASessionEndsIt)
{
    const talvolink::sim::CardData before = card.image().data;
    ASSERT_EQ(sw(open_session()), 0x9000);
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, Bytes(29, 0x64))), (Bytes{0x90, 0x00}));
    EXPECT_EQ(sw(open_session()), 0x6985);
    EXPECT_FALSE(card.session_open());
    EXPECT_TRUE(images::same_data(card.image().data, before));
    EXPECT_EQ(host.close(cla(), 0x80), (Bytes{0x69, 0x85}));
}

// The open refuses at a transaction counter of 0; each open takes one.
TEST_P(EveryRevision, TransactionCounterZeroRefusesTheOpen)
{
    CardImage image = GetParam().image();
    image.transaction_counter = 2;
    card.load(image);
    ASSERT_EQ(sw(open_session()), 0x9000);
    EXPECT_EQ(card.image().transaction_counter, 1u);
    ASSERT_EQ(run(card, kAbort), (Bytes{0x90, 0x00}));
    const Bytes last = open_session();
    ASSERT_EQ(sw(last), 0x9000);
    // The challenge's first 3 bytes: the counter before this open.
    EXPECT_EQ(Bytes(last.begin() + static_cast<std::ptrdiff_t>(GetParam().opening.challenge_at),
                    last.begin() + static_cast<std::ptrdiff_t>(GetParam().opening.challenge_at) +
                        3),
              (Bytes{0x00, 0x00, 0x01}));
    ASSERT_EQ(run(card, kAbort), (Bytes{0x90, 0x00}));
    EXPECT_EQ(open_session(), (Bytes{0x69, 0x00}));
    EXPECT_FALSE(card.session_open());
    EXPECT_EQ(card.image().transaction_counter, 0u);
}

// INVALIDATE in a session: after the close SELECT APPLICATION answers 6283
// (revision 1, which has none, still 6A82), changes are refused with 6985,
// reads go on; REHABILITATE undoes it.
TEST_P(EveryRevision, InvalidateAndRehabilitate)
{
    ASSERT_EQ(sw(open_session()), 0x9000);
    EXPECT_EQ(host.exchange({cla(), 0x04, 0x00, 0x00, 0x00}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(host.exchange({cla(), 0x04, 0x00, 0x00, 0x00}), (Bytes{0x69, 0x85}));
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, {0x01})), (Bytes{0x69, 0x85}));
    ASSERT_EQ(sw(host.close(cla(), 0x80)), 0x9000);
    EXPECT_TRUE(card.image().data.invalidated);

    const std::span<const uint8_t> aid = card.image().aid_bytes();
    const Bytes select = cat({{0x00, 0xA4, 0x04, 0x00, static_cast<uint8_t>(aid.size())},
                              Bytes(aid.begin(), aid.end())});
    EXPECT_EQ(sw(run(card, select)), aid.empty() ? 0x6A82 : 0x6283);
    if (!aid.empty()) {
        EXPECT_EQ(run(card, select).size(), 2u + 2 + aid.size() + 2 + 3 + 10 + 9 + 2);
    }
    EXPECT_EQ(sw(run(card, {cla(), 0xB2, 0x01, 0x3C, 0x00})), 0x9000);

    ASSERT_EQ(sw(open_session()), 0x9000);
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, {0x01})), (Bytes{0x69, 0x85}));
    EXPECT_EQ(host.exchange({cla(), 0x44, 0x00, 0x00, 0x00}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(host.exchange(update(cla(), 0x07, 1, {0x01})), (Bytes{0x90, 0x00}));
    EXPECT_EQ(host.exchange({cla(), 0x44, 0x00, 0x00, 0x00}), (Bytes{0x69, 0x85}));
    ASSERT_EQ(sw(host.close(cla(), 0x80)), 0x9000);
    EXPECT_FALSE(card.image().data.invalidated);
    EXPECT_EQ(sw(run(card, select)), aid.empty() ? 0x6A82 : 0x9000);
}

// OPEN SECURE SESSION answers, byte for byte where they are fixed.
struct OpenRow {
    const char *name;
    CardImage (*image)();
    Bytes cmd;
    Bytes head;          // the answer's first bytes
    std::size_t length;  // answer data length; 0: a status word alone
    uint16_t sw;
    Bytes record;  // the record read, at the end
};

void PrintTo(const OpenRow &r, std::ostream *os)
{
    *os << r.name;
}

class OpenAnswer : public ::testing::TestWithParam<OpenRow> {};

TEST_P(OpenAnswer, HasItsRevisionsLayout)
{
    const OpenRow &row = GetParam();
    VirtualCard card;
    card.load(row.image());
    const Bytes ans = run(card, row.cmd);
    EXPECT_EQ(sw(ans), row.sw);
    ASSERT_EQ(data_of(ans).size(), row.length);
    EXPECT_EQ(Bytes(ans.begin(), ans.begin() + static_cast<std::ptrdiff_t>(row.head.size())),
              row.head);
    if (!row.record.empty()) {
        EXPECT_EQ(Bytes(ans.end() - 2 - static_cast<std::ptrdiff_t>(row.record.size()),
                        ans.end() - 2),
                  row.record);
    }
}

Bytes seq(uint8_t sfi, std::size_t from, std::size_t n)
{
    Bytes out;
    for (std::size_t i = from; i < from + n; ++i)
        out.push_back(static_cast<uint8_t>(sfi + i));
    return out;
}

const Bytes kSam = {0x11, 0x22, 0x33, 0x44};

// The default card's contracts record 1.
Bytes contracts1()
{
    Bytes rec = {0x09, 0x01};
    for (std::size_t i = 2; i < 29; ++i)
        rec.push_back(static_cast<uint8_t>(0x09 * 16 + 1 + i));
    return rec;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OpenAnswer,
    ::testing::Values(OpenRow{"Revision1",
                              images::revision1,
                              cat({{0x94, 0x8A, 0x09, 0x38, 0x04}, kSam, {0x00}}),
                              {0x00, 0x00, 0x32},
                              4 + 29,
                              0x9000,
                              seq(0x07, 0, 29)},
                      OpenRow{"Revision1WithoutLe",
                              images::revision1,
                              cat({{0x94, 0x8A, 0x01, 0x00, 0x04}, kSam}),
                              {0x00, 0x00, 0x32},
                              4,
                              0x9000,
                              {}},
                      OpenRow{"Revision1Form24",
                              images::revision1,
                              cat({{0x94, 0x8A, 0x89, 0x38, 0x04}, kSam}),
                              {0x6B, 0x00},
                              0,
                              0x6B00,
                              {}},
                      OpenRow{"Revision1Form3",
                              images::revision1,
                              cat({{0x94, 0x8A, 0x09, 0x39, 0x04}, kSam}),
                              {0x6B, 0x00},
                              0,
                              0x6B00,
                              {}},
                      OpenRow{"Revision2Form1",
                              talvolink::sim::default_card_image,
                              cat({{0x94, 0x8A, 0x0B, 0x48, 0x04}, kSam, {0x00}}),
                              {0x0F, 0x42, 0x40},
                              4 + 29,
                              0x9000,
                              contracts1()},
                      OpenRow{"Revision2Form24",
                              talvolink::sim::default_card_image,
                              cat({{0x94, 0x8A, 0x8B, 0x48, 0x04}, kSam, {0x00}}),
                              {0x79, 0x0F, 0x42, 0x40},
                              5 + 29,
                              0x9000,
                              contracts1()},
                      OpenRow{"Revision2Form3",
                              talvolink::sim::default_card_image,
                              cat({{0x94, 0x8A, 0x0B, 0x49, 0x04}, kSam}),
                              {0x6B, 0x00},
                              0,
                              0x6B00,
                              {}},
                      OpenRow{"Revision2Class00",
                              talvolink::sim::default_card_image,
                              cat({{0x00, 0x8A, 0x0B, 0x48, 0x04}, kSam}),
                              {0x6E, 0x00},
                              0,
                              0x6E00,
                              {}},
                      OpenRow{"Revision3",
                              images::revision3,
                              cat({{0x00, 0x8A, 0x0B, 0x39, 0x04}, kSam, {0x00}}),
                              {0x00, 0x03, 0xE8},
                              8 + 29,
                              0x9000,
                              cat({{0x00, 0x30, 0x79, 0x1D}, seq(0x07, 0, 29)})},
                      OpenRow{"Revision3PersonalizationKey",
                              images::revision3,
                              cat({{0x94, 0x8A, 0x01, 0x01, 0x04}, kSam, {0x00}}),
                              {0x00, 0x03, 0xE8},
                              8,
                              0x9000,
                              {0x00, 0x21, 0x79, 0x00}},
                      // 8 + 250 bytes would not fit a short answer.
                      OpenRow{"Revision3RecordTooLong",
                              images::revision3,
                              cat({{0x00, 0x8A, 0x0A, 0xE9, 0x04}, kSam, {0x00}}),
                              {0x67, 0x00},
                              0,
                              0x6700,
                              {}},
                      OpenRow{"Revision3OlderForm",
                              images::revision3,
                              cat({{0x00, 0x8A, 0x8B, 0x38, 0x04}, kSam, {0x00}}),
                              {0x79, 0x00, 0x03, 0xE8},
                              5 + 29,
                              0x9000,
                              seq(0x07, 0, 29)},
                      OpenRow{"Revision3Extended",
                              images::revision3,
                              cat({{0x00, 0x8A, 0x03, 0x02, 0x09, 0x00}, kSam, kSam, {0x00}}),
                              {0x6B, 0x00},
                              0,
                              0x6B00,
                              {}},
                      OpenRow{"Revision3Pki",
                              images::revision3,
                              cat({{0x00, 0x8A, 0x03, 0x03, 0x04}, kSam, {0x00}}),
                              {0x6B, 0x00},
                              0,
                              0x6B00,
                              {}},
                      OpenRow{"KeyIndex0",
                              images::revision3,
                              cat({{0x00, 0x8A, 0x08, 0x39, 0x04}, kSam, {0x00}}),
                              {0x6B, 0x00},
                              0,
                              0x6B00,
                              {}},
                      OpenRow{"RecordOfABinaryFile",
                              images::revision3,
                              cat({{0x00, 0x8A, 0x0B, 0xD1, 0x04}, kSam, {0x00}}),
                              {0x69, 0x81},
                              0,
                              0x6981,
                              {}},
                      OpenRow{"NoSuchRecord",
                              images::revision3,
                              cat({{0x00, 0x8A, 0x13, 0x39, 0x04}, kSam, {0x00}}),
                              {0x6A, 0x83},
                              0,
                              0x6A83,
                              {}},
                      OpenRow{"NoSuchFile",
                              images::revision3,
                              cat({{0x00, 0x8A, 0x0B, 0xF1, 0x04}, kSam, {0x00}}),
                              {0x6A, 0x82},
                              0,
                              0x6A82,
                              {}},
                      OpenRow{"ChallengeOf3Bytes",
                              images::revision3,
                              {0x00, 0x8A, 0x0B, 0x39, 0x03, 0x11, 0x22, 0x33},
                              {0x67, 0x00},
                              0,
                              0x6700,
                              {}}),
    [](const auto &row) { return std::string(row.param.name); });

// The next open tells whether the last session was ratified: 2 more bytes on
// revisions 1/2 (the low 2 bytes of the number of sessions committed), the
// ratification byte 01 on revision 3.
struct RatificationRow {
    const char *name;
    uint8_t close_p1;
    int then;       // 0 nothing, 1 a command, 2 interrupt, 3 deselect
    bool ratified;  // after a deselect: when application type bit 04 is clear
};

void PrintTo(const RatificationRow &r, std::ostream *os)
{
    *os << r.name;
}

class NextOpen : public ::testing::TestWithParam<RatificationRow> {};

TEST_P(NextOpen, ReportsWhetherTheLastSessionWasRatified)
{
    const RatificationRow &row = GetParam();
    for (const Revision &rev : kRevisions) {
        SCOPED_TRACE(rev.name);
        VirtualCard card;
        card.load(rev.image());
        Host host(card);
        ASSERT_EQ(sw(open(host, rev.opening)), 0x9000);
        ASSERT_EQ(sw(host.close(rev.cla, row.close_p1)), 0x9000);
        if (row.then == 1)
            run(card, {rev.cla, 0xB2, 0x00, 0x00, 0x00});  // the ratification command
        else if (row.then == 2)
            card.interrupt();
        else if (row.then == 3)
            card.deselect();
        // Application types: 03 (revision 1 image) and 20 (revision 3) have
        // bit 04 clear, the default card's 04 has it set.
        const bool ratified = row.then == 3 ? (card.image().startup[2] & 0x04) == 0 : row.ratified;
        const Bytes opened = open(host, rev.opening);
        ASSERT_EQ(sw(opened), 0x9000);
        const Bytes data = data_of(opened);
        switch (card.image().revision) {
        case images::Revision::r1:
            EXPECT_EQ(data.size(), ratified ? 4u : 6u);
            if (!ratified) {
                EXPECT_EQ(Bytes(data.begin() + 4, data.end()), (Bytes{0x00, 0x01}));
            }
            break;
        case images::Revision::r2:
            EXPECT_EQ(data.size(), ratified ? 5u : 7u);
            if (!ratified) {
                EXPECT_EQ(Bytes(data.begin() + 5, data.end()), (Bytes{0x00, 0x01}));
            }
            break;
        case images::Revision::r3:
            ASSERT_EQ(data.size(), 8u);
            EXPECT_EQ(data[4], ratified ? 0x00 : 0x01);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextOpen,
    ::testing::Values(RatificationRow{"CloseP1_80", 0x80, 0, true},
                      RatificationRow{"CloseP1_00", 0x00, 0, false},
                      RatificationRow{"CloseP1_00ThenACommand", 0x00, 1, true},
                      RatificationRow{"CloseP1_00ThenPowerLoss", 0x00, 2, false},
                      RatificationRow{"CloseP1_00ThenDeselect", 0x00, 3, false}),
    [](const auto &row) { return std::string(row.param.name); });

// Revisions 1/2 postpone a session's counter values to the close answer, as
// 04 <value> entries before the signature; revision 3 answers them at once.
TEST(Postponed, CounterValuesComeInTheCloseAnswerOnRevisions1And2)
{
    for (const Revision &rev : kRevisions) {
        SCOPED_TRACE(rev.name);
        VirtualCard card;
        card.load(rev.image());
        Host host(card);
        const Bytes before = images::contents(card, 0x19);
        ASSERT_EQ(sw(open(host, rev.opening)), 0x9000);
        const Bytes decrease = {rev.cla, 0x30, 0x01, 0xC8, 0x03, 0x00, 0x00, 0x02};
        const Bytes increase = {rev.cla, 0x32, 0x02, 0xC8, 0x03, 0x00, 0x01, 0x00, 0x00};
        const Bytes first = {before[0], before[1], static_cast<uint8_t>(before[2] - 2)};
        const Bytes second = {before[3], static_cast<uint8_t>(before[4] + 1), before[5]};
        const bool postpones = card.image().revision != images::Revision::r3;
        EXPECT_EQ(host.exchange(decrease),
                  (postpones ? Bytes{0x62, 0x00} : cat({first, {0x90, 0x00}})));
        EXPECT_EQ(host.exchange(increase),
                  (postpones ? Bytes{0x62, 0x00} : cat({second, {0x90, 0x00}})));
        bool checked = false;
        const Bytes closed = host.close(rev.cla, 0x80, false, &checked);
        ASSERT_EQ(sw(closed), 0x9000);
        EXPECT_TRUE(checked);
        if (postpones) {
            ASSERT_EQ(closed.size(), 8u + 4 + 2);
            EXPECT_EQ(Bytes(closed.begin(), closed.begin() + 8),
                      cat({{0x04}, first, {0x04}, second}));
        } else {
            EXPECT_EQ(closed.size(), 4u + 2);
        }
        const Bytes after = images::contents(card, 0x19);
        EXPECT_EQ(Bytes(after.begin(), after.begin() + 6), cat({first, second}));
    }
}

// Access conditions: "session:K" lets only key index K change the file in a
// session (6982 under another key), "never" refuses always (6985), a read
// that needs a session is refused outside one (6982).
TEST(Access, ConditionsPerOperationAndKeyIndex)
{
    CardImage image = images::revision3();
    images::set_access(image, 0x0A, Operation::update, images::session_keys(0x02));  // key 1
    images::set_access(image, 0x08, Operation::append, images::kNever);
    images::set_access(image, 0x1B, Operation::read, images::kSession);
    images::set_access(image, 0x1B, Operation::increase, images::session_keys(0x08));  // key 3
    VirtualCard card;
    card.load(image);
    const Bytes update0A = {0x00, 0xDC, 0x01, 0x54, 0x01, 0x42};
    const Bytes append08 = {0x00, 0xE2, 0x00, 0x40, 0x01, 0x42};
    const Bytes read1B = {0x00, 0xB2, 0x01, 0xDC, 0x03};
    const Bytes increase1B = {0x00, 0x32, 0x01, 0xD8, 0x03, 0x00, 0x00, 0x01, 0x00};
    const Bytes decrease1B = {0x00, 0x30, 0x01, 0xD8, 0x03, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(run(card, update0A), (Bytes{0x69, 0x82}));
    EXPECT_EQ(run(card, append08), (Bytes{0x69, 0x85}));
    EXPECT_EQ(run(card, read1B), (Bytes{0x69, 0x82}));
    EXPECT_EQ(run(card, decrease1B), (Bytes{0x1B, 0x1C, 0x1C, 0x90, 0x00}));  // always

    // The FCP says so: update 10 with key byte 02.
    const Bytes fcp = run(card, {0x00, 0xA4, 0x09, 0x00, 0x02, 0x20, 0x30, 0x00});
    ASSERT_EQ(fcp.size(), 27u);
    EXPECT_EQ(Bytes(fcp.begin() + 7, fcp.begin() + 15),
              (Bytes{0x00, 0x10, 0x1F, 0x1F, 0x00, 0x02, 0x00, 0x00}));

    Host host(card);
    ASSERT_EQ(sw(host.open(0x00, 0x03, 0x01, 0x30, 0x79)), 0x9000);  // key index 3
    EXPECT_EQ(host.exchange(update0A), (Bytes{0x69, 0x82}));
    EXPECT_EQ(host.exchange(append08), (Bytes{0x69, 0x85}));
    EXPECT_EQ(host.exchange(read1B), (Bytes{0x1B, 0x1C, 0x1C, 0x90, 0x00}));
    EXPECT_EQ(host.exchange(increase1B), (Bytes{0x1B, 0x1C, 0x1D, 0x90, 0x00}));
    ASSERT_EQ(sw(host.close(0x00, 0x80)), 0x9000);

    ASSERT_EQ(sw(host.open(0x00, 0x01, 0x01, 0x21, 0x79)), 0x9000);  // key index 1
    EXPECT_EQ(host.exchange(update0A), (Bytes{0x90, 0x00}));
    EXPECT_EQ(host.exchange(increase1B), (Bytes{0x69, 0x82}));
    bool checked = false;
    ASSERT_EQ(sw(host.close(0x00, 0x80, false, &checked)), 0x9000);
    EXPECT_TRUE(checked);
    EXPECT_EQ(images::contents(card, 0x0A)[0], 0x42);
}

// The record an open reads follows the file's read access under the key
// index it opens with, as a read in that session would: "never" 6985, a
// session rule of other key indexes or "pin" before the PIN 6982; an
// invalidated card still reads.
TEST(Access, OpenReadsItsRecordUnderItsKeyIndex)
{
    struct Row {
        const char *name;
        Access rule;
        uint8_t key;
        bool invalidated;
        uint16_t sw;
    };
    const Row rows[] = {
        {"always", images::kAlways, 1, false, 0x9000},
        {"never", images::kNever, 1, false, 0x6985},
        {"any session key", images::kSession, 2, false, 0x9000},
        {"its key", images::session_keys(0x02), 1, false, 0x9000},
        {"another key", images::session_keys(0x02), 3, false, 0x6982},
        {"one of its keys", images::session_keys(0x0A), 3, false, 0x9000},
        {"pin not presented", Access{Access::Mode::pin, 0}, 1, false, 0x6982},
        {"invalidated", images::kAlways, 1, true, 0x9000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CardImage image = images::revision3();
        images::set_access(image, 0x07, Operation::read, row.rule);
        image.data.invalidated = row.invalidated;
        VirtualCard card;
        ASSERT_TRUE(card.load(image));
        // Record 1 of SFI 07, the revision 3 form.
        const auto p1 = static_cast<uint8_t>(1 << 3 | row.key);
        const Bytes open = {0x00, 0x8A, p1, 0x07 << 3 | 1, 0x04, 1, 2, 3, 4, 0x00};
        const Bytes answer = run(card, open);
        if (row.sw != 0x9000) {
            EXPECT_EQ(answer,
                      (Bytes{static_cast<uint8_t>(row.sw >> 8), static_cast<uint8_t>(row.sw)}));
            EXPECT_FALSE(card.session_open());
            continue;
        }
        // TC(3) rnd(1) ratified KIF KVC Ld, the record, 90 00.
        ASSERT_EQ(answer.size(), 8u + 29 + 2);
        EXPECT_EQ(answer[7], 29);
        const Bytes record = images::contents(card, 0x07);
        EXPECT_EQ(Bytes(answer.begin() + 8, answer.end() - 2),
                  Bytes(record.begin(), record.begin() + 29));
        EXPECT_EQ(sw(answer), 0x9000);
        EXPECT_TRUE(card.session_open());
    }
}

// Revision 3's buffer in bytes: a change costs its data and 6 bytes; with
// indicator 06 (215 bytes) five 29-byte updates and a 34-byte binary update
// fill it exactly, an INVALIDATE (6 bytes) no longer fits.
TEST(Buffer, Revision3CountsBytes)
{
    CardImage image = images::revision3();
    image.startup[0] = 0x06;
    VirtualCard card;
    card.load(image);
    Host host(card);
    ASSERT_EQ(sw(host.open(0x00, 0x01, 0x01, 0x21, 0x79)), 0x9000);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(host.exchange(update(0x00, 0x07, 1, Bytes(29, 0x01))), (Bytes{0x90, 0x00}));
    EXPECT_EQ(host.exchange(cat({{0x00, 0xD6, 0x9A, 0x00, 0x22}, Bytes(34, 0x02)})),
              (Bytes{0x90, 0x00}));
    EXPECT_EQ(host.exchange({0x00, 0x04, 0x00, 0x00, 0x00}), (Bytes{0x64, 0x00}));
    EXPECT_EQ(host.exchange({0x00, 0x32, 0x01, 0xD8, 0x03, 0x00, 0x00, 0x01, 0x00}),
              (Bytes{0x64, 0x00}));
    bool checked = false;
    ASSERT_EQ(sw(host.close(0x00, 0x00, false, &checked)), 0x9000);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(card.image().data.invalidated);
    EXPECT_EQ(images::contents(card, 0x1A)[33], 0x02);
}

// With indicator 0A, 430 bytes: twelve 29-byte appends (35 each) fit, the
// thirteenth does not.
TEST(Buffer, Revision3DefaultIndicatorTakesTwelveRecords)
{
    VirtualCard card;
    card.load(images::revision3());
    Host host(card);
    ASSERT_EQ(sw(host.open(0x00, 0x03, 0x01, 0x30, 0x79)), 0x9000);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(host.exchange(cat({{0x00, 0xE2, 0x00, 0x40, 0x1D}, Bytes(29, 0x03)})),
                  (Bytes{0x90, 0x00}));
    EXPECT_EQ(host.exchange(cat({{0x00, 0xE2, 0x00, 0x40, 0x1D}, Bytes(29, 0x03)})),
              (Bytes{0x64, 0x00}));
}

}  // namespace
