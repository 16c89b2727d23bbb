/*
 * Drives TALVO_Calypso_Exchange against a fake driver, checking the return status, answer length,
 * card status word and trace text. A test queues each driver call it expects with fake::expect,
 * together with the reply to give, and then makes the exchange. The first half runs without a
 * session and covers the three kinds of channel, their buffer limits and their failures. The
 * second half opens a session in SetUp, after which a successful exchange also sends two digest
 * updates through slot 1. Where trace text is compared, start_trace comes just before the calls
 * whose lines are wanted.
 */
#include "library_test.h"

namespace {

// Test parameters print as their row name.
template <class Row>
requires requires(const Row &row)
{
    // Limits the printer to types with a name member, so other types keep googletest's own
    // printing.
    row.name;
}
// googletest finds this function by argument-dependent lookup, so it has to stay in the same
// namespace as the row structs.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

const std::string kHead = "TALVO_Calypso_Exchange: ";
// Five bytes, the longest command the digest feed treats as short. The last byte, 0x1D, is 29, the
// size record() returns.
const Bytes kReadRecord = {0x94, 0xB2, 0x01, 0x44, 0x1D};

Bytes record(uint8_t fill)
{
    // The parentheses matter: they ask for 29 copies of fill, where braces would give a two-byte
    // list.
    return Bytes(29, fill);
}

class CardExchange : public LibraryTest {};

struct AnswerCase {
    // Used as the test name suffix as well, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char *name;
    // The whole answer, status word included.
    Bytes answer;
    uint16_t sw;
};

class CardExchangeAnswer : public LibraryTest, public ::testing::WithParamInterface<AnswerCase> {};

// The exchange judges no status word: every answer the transport completes
// gives 0, and card_sw holds the last two bytes or 0xFFFF.
TEST_P(CardExchangeAnswer, TracesBothDirectionsAndRecordsTheStatusWord)
{
    const AnswerCase &c = GetParam();
    start_trace();
    fake::expect(fake::tcl_exchange(0xFF, kReadRecord, 64), {0, c.answer});
    uint8_t ans[64];
    // Goes in as the capacity of ans and comes back as the number of bytes delivered.
    uint16_t ans_len = sizeof ans;
    EXPECT_EQ(TALVO_Calypso_Exchange(kReadRecord.data(), 5, ans, &ans_len), 0);
    EXPECT_EQ(Bytes(ans, ans + ans_len), c.answer);
    EXPECT_EQ(TALVO_Calypso_SW(), c.sw);
    EXPECT_EQ(trace(), dump(kHead, "Card< ", kReadRecord) + dump(kHead, "Card> ", c.answer));
}

// Record is 29 + 2 = 31 bytes, and its last two give 0x9000. OneByte and Empty are too short to
// hold a status word, so both expect 0xFFFF while the call still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, CardExchangeAnswer,
    ::testing::Values(AnswerCase{"Record", cat({record(0x11), {0x90, 0x00}}), 0x9000},
                      AnswerCase{"Refused", {0x6A, 0x82}, 0x6A82},
                      AnswerCase{"OneByte", {0x6A}, 0xFFFF}, AnswerCase{"Empty", {}, 0xFFFF}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(CardExchange, EmptyCommandGivesAnEmptyDumpAndIsSent)
{
    start_trace();
    fake::expect(fake::tcl_exchange(0xFF, {}, 8), {0, {0x67, 0x00}});
    uint8_t ans[8];
    uint16_t ans_len = sizeof ans;
    // The command pointer is the uninitialised answer buffer. With length 0 there is nothing to
    // read from it, and the driver must see an empty command.
    EXPECT_EQ(TALVO_Calypso_Exchange(ans, 0, ans, &ans_len), 0);
    // The empty dump is spelled out instead of built with dump(), which pins its layout: the
    // "Card< " line appears even with no bytes after it.
    EXPECT_EQ(trace(), "\n" + kHead + "\nCard< \n\n" + dump(kHead, "Card> ", {0x67, 0x00}));
}

TEST_F(CardExchange, ContactSlotCarriesTheApdu)
{
    // Selecting 2 sends the command through the contact slot call with slot number 2. Tests that
    // select nothing expect T=CL.
    ASSERT_EQ(TALVO_Calypso_Select(2), 0);
    fake::expect(fake::card_exchange(2, kReadRecord, 40), {0, {0x62, 0x83}});
    uint8_t ans[40];
    uint16_t ans_len = sizeof ans;
    EXPECT_EQ(TALVO_Calypso_Exchange(kReadRecord.data(), 5, ans, &ans_len), 0);
    EXPECT_EQ(ans_len, 2);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6283);
}

// A driver that claims more bytes than the buffer holds: nothing beyond the
// buffer is read, and the length handed back is the capacity.
TEST_F(CardExchange, LengthBeyondTheCapacityIsCutToIt)
{
    start_trace();
    fake::Reply reply{0, {0x01, 0x02, 0x03, 0x90}};
    // The reply holds four bytes, but the driver reports 4000, far past the four-byte buffer.
    reply.reported_len = 4000;
    fake::expect(fake::tcl_exchange(0xFF, kReadRecord, 4), reply);
    uint8_t ans[4];
    uint16_t ans_len = sizeof ans;
    EXPECT_EQ(TALVO_Calypso_Exchange(kReadRecord.data(), 5, ans, &ans_len), 0);
    EXPECT_EQ(ans_len, 4);
    // The status word comes from the end of the cut answer: the last two of 01 02 03 90 are 03 90,
    // high byte first.
    EXPECT_EQ(TALVO_Calypso_SW(), 0x0390);
    EXPECT_EQ(trace(),
              dump(kHead, "Card< ", kReadRecord) + dump(kHead, "Card> ", {0x01, 0x02, 0x03, 0x90}));
}

struct TransportCase {
    const char *name;
    uint8_t channel;
    // The expected error line without its leading newline, which the test adds.
    const char *line;
};

class CardExchangeTransportFailure : public LibraryTest,
                                     public ::testing::WithParamInterface<TransportCase> {};

// The status is passed on, card_sw keeps the previous exchange's value and
// no answer is traced.
TEST_P(CardExchangeTransportFailure, IsTracedAndLeavesTheStatusWord)
{
    const TransportCase &c = GetParam();
    ASSERT_EQ(TALVO_Calypso_Select(c.channel), 0);
    // Larger than 255, so that the B-prime row can show the length being reduced while the other
    // rows keep 300.
    uint8_t ans[300];
    uint16_t ans_len = sizeof ans;
    // Queues the same command and answer in the form the selected channel's driver call takes.
    // T=CL and contact slots carry them bare, and B-prime wraps both in frames.
    auto expect_exchange = [&](int16_t status, Bytes answer) {
        if (c.channel == 0xFF) {
            fake::expect(fake::tcl_exchange(0xFF, kReadRecord, 300), {status, answer});
        } else if (c.channel == 0xFE) {
            // COM_R frames: address AA, counters 1 then 2.
            static uint8_t counter = 1;
            // The second byte is twice the counter and the third is the payload size plus one. The
            // first exchange sends AA 02 06 and is answered AA 42 03 69 85; the failing one sends
            // AA 04 06, with AA 44 01 and no payload as its reply.
            fake::expect(fake::b_exchange(cat({{0xAA, uint8_t(counter * 2), 0x06},
                                               kReadRecord,
                                               {0xCC, 0xCC}}),
                                          254),
                         {status,
                          cat({{0xAA, uint8_t(0x40 + counter * 2), uint8_t(answer.size() + 1)},
                               answer,
                               {0x00, 0x00}})});
            ++counter;
        } else {
            fake::expect(fake::card_exchange(c.channel, kReadRecord, 300), {status, answer});
        }
    };
    // A first exchange that succeeds puts a known value, 0x6985, in card_sw. Without it the later
    // check could not tell a kept value from one never set.
    expect_exchange(0, {0x69, 0x85});
    ASSERT_EQ(TALVO_Calypso_Exchange(kReadRecord.data(), 5, ans, &ans_len), 0);
    ASSERT_EQ(TALVO_Calypso_SW(), 0x6985);

    // Started after the first exchange so that the compared text holds the failing one alone.
    start_trace();
    // The first exchange left 2 here, so the capacity has to be set again.
    ans_len = sizeof ans;
    expect_exchange(-2012, {});
    EXPECT_EQ(TALVO_Calypso_Exchange(kReadRecord.data(), 5, ans, &ans_len), -2012);
    // Over B-prime the length becomes the one-byte count COM_R was given,
    // failure or not; the driver leaves it alone on the other channels.
    EXPECT_EQ(ans_len, c.channel == 0xFE ? 255 : 300);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6985);
    EXPECT_EQ(trace(), dump(kHead, "Card< ", kReadRecord) + "\n" + c.line);
}

// Each line names the driver-side call that failed, while the status -2012 reaches the caller
// unchanged on all three channels.
INSTANTIATE_TEST_SUITE_P(
    Channels, CardExchangeTransportFailure,
    ::testing::Values(
        TransportCase{"Tcl", 0xFF, "TALVO_Calypso_Exchange:TALVO_Tcl_Exchange:rc=-2012"},
        TransportCase{"Bprime", 0xFE, "TALVO_Calypso_Exchange:TALVO_Calypso_COM_R:rc=-2012"},
        TransportCase{"Contact", 3, "TALVO_Calypso_Exchange:TALVO_Card_Exchange:rc=-2012"}),
    [](const auto &row) { return std::string(row.param.name); });

// Over B-prime the 16-bit capacity becomes the frame's one-byte count by
// clamping: a 256-byte buffer keeps room for the answer instead of none.
struct BprimeCapacityCase {
    const char *name;
    uint16_t capacity;
    int16_t status;
    // The answer length on success. In the failing row it is the capacity, which was already
    // within one byte.
    uint16_t len_after;
};

class CardExchangeBprimeCapacity : public LibraryTest,
                                   public ::testing::WithParamInterface<BprimeCapacityCase> {};

TEST_P(CardExchangeBprimeCapacity, IsClampedToOneByte)
{
    const BprimeCapacityCase &c = GetParam();
    ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
    start_trace();
    // First frame after selecting the channel, so the counter is 1 and the second byte 0x02. The
    // reply's count of 3 covers the two answer bytes plus one; the trailing 12 34 must not reach
    // the caller.
    fake::expect(fake::b_exchange(cat({{0xAA, 0x02, 0x06}, kReadRecord, {0xCC, 0xCC}}), 254),
                 {0, {0xAA, 0x42, 0x03, 0x90, 0x00, 0x12, 0x34}});
    // The 0xEE fill makes sure that the 0x90 checked below was written by the exchange.
    Bytes ans(c.capacity, 0xEE);
    uint16_t ans_len = c.capacity;
    EXPECT_EQ(TALVO_Calypso_Exchange(kReadRecord.data(), 5, ans.data(), &ans_len), c.status);
    EXPECT_EQ(ans_len, c.len_after);
    // Holds for the failing row too: with room for one byte, the first answer byte is still
    // delivered alongside -1004.
    EXPECT_EQ(ans[0], 0x90);
    if (c.status == 0) {
        EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
        EXPECT_EQ(trace(),
                  dump(kHead, "Card< ", kReadRecord) + dump(kHead, "Card> ", {0x90, 0x00}));
    } else {
        // No earlier exchange in this test set a status word, and the failed one records none.
        EXPECT_EQ(TALVO_Calypso_SW(), 0xFFFF);
        EXPECT_EQ(trace(), dump(kHead, "Card< ", kReadRecord) +
                               "\nTALVO_Calypso_Exchange:TALVO_Calypso_COM_R:rc=-1004");
    }
}

// Two is the smallest buffer that takes the answer, and One falls a byte short. Wide is the row
// that catches truncation, since the low byte of 256 is 0. Widest would pass either way, because
// the low byte of 0xFFFF is already 255.
INSTANTIATE_TEST_SUITE_P(Capacities, CardExchangeBprimeCapacity,
                         ::testing::Values(BprimeCapacityCase{"Two", 2, 0, 2},
                                           BprimeCapacityCase{"Max", 255, 0, 2},
                                           BprimeCapacityCase{"Wide", 256, 0, 2},
                                           BprimeCapacityCase{"Widest", 0xFFFF, 0, 2},
                                           BprimeCapacityCase{"One", 1, -1004, 1}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(CardExchange, BprimeRefusesACommandLongerThanAFrame)
{
    ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
    start_trace();
    // One byte more than the 249 that a B-prime frame carries.
    Bytes cmd(250, 0x00);
    uint8_t ans[64];
    uint16_t ans_len = sizeof ans;
    EXPECT_EQ(TALVO_Calypso_Exchange(cmd.data(), 250, ans, &ans_len), -1021);
    // The refusal comes before any driver call, so ans_len keeps its capacity and the trace has no
    // "Card< " dump.
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(ans_len, sizeof ans);
    EXPECT_EQ(trace(), "\nTALVO_Calypso_Exchange:command too long for B-prime (250)");
}

// Tests of the digest feed start with a session opened over T=CL.
class SessionFeed : public LibraryTest {
protected:
    void SetUp() override
    {
        // The base fixture has to be set up before the first expectation is queued.
        LibraryTest::SetUp();
        const Bytes open = {0x94, 0x8A, 0x00, 0x00, 0x04, 0xC1, 0xC2, 0xC3, 0xC4};
        // Four data bytes and a status word answer the open. This call stays in fake::calls(),
        // which is why tests that send nothing more expect a count of 1.
        fake::expect(fake::tcl_exchange(0xFF, open, 64), {0, {1, 2, 3, 4, 0x90, 0x00}});
        uint8_t challenge[4] = {0xC1, 0xC2, 0xC3, 0xC4};
        // A fatal failure here makes googletest skip the test body, which would be meaningless
        // without a session. Tests that need another channel select it afterwards, and the session
        // carries on.
        ASSERT_EQ(TALVO_Calypso_OpenSecureSession(0, 0, challenge, nullptr, nullptr), 0);
    }

    // Expects one DIGEST UPDATE on slot 1: a five-byte header ending in the block's length, then
    // the block. Passing another answer makes the update fail.
    static void expect_update(const Bytes &block, Bytes answer = {0x90, 0x00})
    {
        fake::expect(fake::card_exchange(1,
                                         cat({{0x94, 0x8C, 0x00, 0x00, uint8_t(block.size())},
                                              block}),
                                         128),
                     {0, std::move(answer)});
    }

    // Sends cmd with a fresh 256-byte buffer, so tests using this helper expect a capacity of 256
    // at the transport.
    static int16_t exchange(const Bytes &cmd, Bytes &ans, uint16_t &ans_len)
    {
        // Refilled on each call so that bytes from an earlier exchange cannot pass for the new
        // answer.
        ans.assign(256, 0xEE);
        ans_len = 256;
        return TALVO_Calypso_Exchange(cmd.data(), static_cast<uint16_t>(cmd.size()), ans.data(),
                                      &ans_len);
    }
};

TEST_F(SessionFeed, ShortCommandGoesWithTheAnswerDataThenTheStatusWord)
{
    const Bytes answer = cat({record(0x5A), {0x90, 0x00}});
    fake::expect(fake::tcl_exchange(0xFF, kReadRecord, 256), {0, answer});
    expect_update(cat({kReadRecord, record(0x5A)}));  // 34 bytes
    // The status word is a block of its own; the 29 data bytes already went with the command.
    expect_update({0x90, 0x00});
    Bytes ans;
    uint16_t ans_len = 0;
    EXPECT_EQ(exchange(kReadRecord, ans, ans_len), 0);
    EXPECT_EQ(ans_len, 31);
}

TEST_F(SessionFeed, LongCommandGoesAloneThenTheWholeAnswer)
{
    // 5 + 29 = 34 bytes with no Le, so the whole command is fed.
    const Bytes update = cat({{0x94, 0xDC, 0x01, 0x44, 0x1D}, record(0x33)});
    fake::expect(fake::tcl_exchange(0xFF, update, 256), {0, {0x90, 0x00}});
    expect_update(update);
    expect_update({0x90, 0x00});
    Bytes ans;
    uint16_t ans_len = 0;
    EXPECT_EQ(exchange(update, ans, ans_len), 0);

    // Six bytes is already a long command; an error status word is fed as any.
    const Bytes six = {0x94, 0xB2, 0x01, 0x44, 0x01, 0x00};
    fake::expect(fake::tcl_exchange(0xFF, six, 256), {0, {0x6A, 0x83}});
    // The fifth byte is 1, so a trailing Le would need 1 + 6 = 7 bytes. With six, nothing is left
    // out.
    expect_update(six);
    expect_update({0x6A, 0x83});
    EXPECT_EQ(exchange(six, ans, ans_len), 0);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6A83);
}

// A command with data and an answer (CLA INS P1 P2 Lc, data, Le) reaches the
// digest without its trailing Le byte, as cards digest it; every other
// command as sent, its answer whole.
struct FedCommandCase {
    const char *name;
    Bytes cmd;
    Bytes answer;
    Bytes fed;  // the first DIGEST UPDATE's data
};

class SessionFeedCommand : public SessionFeed,
                           public ::testing::WithParamInterface<FedCommandCase> {};

TEST_P(SessionFeedCommand, FeedsWhatTheCardDigests)
{
    const FedCommandCase &c = GetParam();
    fake::expect(fake::tcl_exchange(0xFF, c.cmd, 256), {0, c.answer});
    expect_update(c.fed);
    // Up to five command bytes, the answer data was already fed with the command and only the
    // status word remains. A longer command went alone, so the whole answer follows, such as the
    // five bytes of kNewValue.
    expect_update(c.cmd.size() <= 5 ? Bytes(c.answer.end() - 2, c.answer.end()) : c.answer);
    Bytes ans;
    uint16_t ans_len = 0;
    EXPECT_EQ(exchange(c.cmd, ans, ans_len), 0);
    EXPECT_EQ(Bytes(ans.begin(), ans.begin() + ans_len), c.answer);
}

// Lc is 3, so these 5 + 3 = 8 bytes are complete without Le. Appending one byte gives 9 = Lc + 6,
// the length at which the last byte is taken as Le.
const Bytes kDecrease = {0x94, 0x30, 0x01, 0xC8, 0x03, 0x00, 0x00, 0x01};  // no Le
const Bytes kNewValue = {0x00, 0x00, 0x04, 0x90, 0x00};

// Case4WithLe and Case4WithLe03 show that the value of Le plays no part, only its position.
// SixBytesP3Zero has the length P3 + 6 but is fed whole because P3 is 0. LongerThanCase4 is 10
// bytes where 9 would match. Case4Longest sends 5 + 117 + 1 = 123 bytes and feeds the first 122.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionFeedCommand,
    ::testing::Values(FedCommandCase{"Case4WithLe", cat({kDecrease, {0x00}}), kNewValue, kDecrease},
                      FedCommandCase{"Case4WithLe03", cat({kDecrease, {0x03}}), kNewValue,
                                     kDecrease},
                      FedCommandCase{"Case3", kDecrease, kNewValue, kDecrease},
                      FedCommandCase{"Case2", kReadRecord, cat({record(0x5A), {0x90, 0x00}}),
                                     cat({kReadRecord, record(0x5A)})},
                      FedCommandCase{"Case1",
                                     {0x94, 0x8E, 0x00, 0x00, 0x00},
                                     {0x90, 0x00},
                                     {0x94, 0x8E, 0x00, 0x00, 0x00}},
                      // P3 0 carries no data: a sixth byte is not an Le to leave out.
                      FedCommandCase{"SixBytesP3Zero",
                                     {0x94, 0xB2, 0x01, 0x44, 0x00, 0x00},
                                     {0x6A, 0x83},
                                     {0x94, 0xB2, 0x01, 0x44, 0x00, 0x00}},
                      // One byte more or less than Lc + 6: not an Le either.
                      FedCommandCase{"LongerThanCase4",
                                     cat({kDecrease, {0x00, 0x00}}),
                                     {0x67, 0x00},
                                     cat({kDecrease, {0x00, 0x00}})},
                      // The longest: 117 data bytes and Le, 123 bytes fed.
                      FedCommandCase{"Case4Longest",
                                     cat({{0x94, 0xE2, 0x00, 0x40, 117}, Bytes(117, 0x11), {0x00}}),
                                     {0x90, 0x00},
                                     cat({{0x94, 0xE2, 0x00, 0x40, 117}, Bytes(117, 0x11)})}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(SessionFeed, FirstUpdateFailureSkipsTheSecond)
{
    start_trace();
    fake::expect(fake::tcl_exchange(0xFF, kReadRecord, 256), {0, {0x42, 0x90, 0x00}});
    // The first block is the command plus the single data byte 0x42. The 69 85 answer fails it,
    // and no second update is queued, so sending one would be an unexpected call.
    expect_update(cat({kReadRecord, {0x42}}), {0x69, 0x85});
    Bytes ans;
    uint16_t ans_len = 0;
    EXPECT_EQ(exchange(kReadRecord, ans, ans_len), -1029);
    // A digest failure does not take the card's answer back: the bytes, their length and the
    // card's own status word are all delivered with the error status.
    EXPECT_EQ(Bytes(ans.begin(), ans.begin() + ans_len), (Bytes{0x42, 0x90, 0x00}));
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
    // Only the end is compared, since the dumps of both directions come first. The digest update
    // writes its own line before the exchange adds the one with the status.
    EXPECT_TRUE(
        trace().ends_with("\nTALVO_CalypsoSam_DigestUpdate:SW=6985"
                          "\nTALVO_Calypso_Exchange:TALVO_CalypsoSam_DigestUpdate:rc=-1029"));

    // The session stays open: the next exchange is fed again.
    fake::expect(fake::tcl_exchange(0xFF, kReadRecord, 256), {0, {0x90, 0x00}});
    // The card's answer is a bare status word, so the first block is the command alone.
    expect_update(kReadRecord);
    // This time the second update fails, and its status is returned just as the first one's was.
    expect_update({0x90, 0x00}, {0x6A, 0x00});
    EXPECT_EQ(exchange(kReadRecord, ans, ans_len), -1030);
}

struct UnfedCase {
    const char *name;
    Bytes cmd;
    Bytes answer;
    // What the exchange returns although the card answered.
    int16_t status;
    const char *line;
};

class SessionFeedRefused : public SessionFeed, public ::testing::WithParamInterface<UnfedCase> {};

// What the digest cannot take: the answer is delivered and card_sw set, but
// nothing is fed and the status says why.
TEST_P(SessionFeedRefused, FeedsNothing)
{
    const UnfedCase &c = GetParam();
    start_trace();
    fake::expect(fake::tcl_exchange(0xFF, c.cmd, 256), {0, c.answer});
    Bytes ans;
    uint16_t ans_len = 0;
    EXPECT_EQ(exchange(c.cmd, ans, ans_len), c.status);
    EXPECT_EQ(Bytes(ans.begin(), ans.begin() + ans_len), c.answer);
    // Rows with at least two answer bytes all end in 90 00; the one-byte answer leaves no status
    // word to record.
    EXPECT_EQ(TALVO_Calypso_SW(), c.answer.size() >= 2 ? 0x9000 : 0xFFFF);
    EXPECT_EQ(trace(),
              dump(kHead, "Card< ", c.cmd) + dump(kHead, "Card> ", c.answer) + "\n" + c.line);
}

// The number in brackets is the size of the block refused, and 123 is the most that fits.
// ShortCommandBigAnswer joins 5 command bytes to 119 data bytes, giving 124. LongCommandBigAnswer
// has a six-byte command, which is fed apart, so its answer alone counts: 122 + 2 = 124.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SessionFeedRefused,
    ::testing::Values(UnfedCase{"NoStatusWord",
                                kReadRecord,
                                {0x90},
                                -1006,
                                "TALVO_Calypso_Exchange:no status word to digest (1)"},
                      UnfedCase{"ShortCommandBigAnswer", kReadRecord,
                                cat({Bytes(119, 0x01), {0x90, 0x00}}), -1021,
                                "TALVO_Calypso_Exchange:answer too long for the digest (124)"},
                      UnfedCase{"LongCommandBigAnswer", cat({kReadRecord, {0x00}}),
                                cat({Bytes(122, 0x01), {0x90, 0x00}}), -1021,
                                "TALVO_Calypso_Exchange:answer too long for the digest (124)"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(SessionFeed, LargestBlocksAreFed)
{
    // 5 + 118 = 123, exactly the limit. The status word does not count, as it goes in the second
    // block.
    const Bytes answer = cat({Bytes(118, 0x07), {0x90, 0x00}});
    fake::expect(fake::tcl_exchange(0xFF, kReadRecord, 256), {0, answer});
    expect_update(cat({kReadRecord, Bytes(118, 0x07)}));  // 123 bytes
    expect_update({0x90, 0x00});
    Bytes ans;
    uint16_t ans_len = 0;
    EXPECT_EQ(exchange(kReadRecord, ans, ans_len), 0);

    // The fifth byte is 0x94, or 148, and 148 + 6 is not 123, so no byte is taken for Le and all
    // 123 are fed.
    const Bytes cmd(123, 0x94);
    fake::expect(fake::tcl_exchange(0xFF, cmd, 256), {0, {0x90, 0x00}});
    expect_update(cmd);
    expect_update({0x90, 0x00});
    EXPECT_EQ(exchange(cmd, ans, ans_len), 0);
}

TEST_F(SessionFeed, CommandTooLongForTheDigestIsNotSent)
{
    start_trace();
    // One byte over the limit. A command's size is known beforehand, so it is refused before the
    // card sees it, unlike an answer that proves too long.
    const Bytes cmd(124, 0x94);
    Bytes ans;
    uint16_t ans_len = 0;
    EXPECT_EQ(exchange(cmd, ans, ans_len), -1021);
    EXPECT_EQ(fake::calls().size(), 1u);  // the open only
    EXPECT_EQ(ans_len, 256);
    EXPECT_EQ(trace(), "\nTALVO_Calypso_Exchange:command too long for the digest (124)");
}

struct OneBufferCase {
    const char *name;
    uint8_t channel;
    // The driver call and its reply differ by channel, so each row carries both ready-made.
    fake::Call transport;
    fake::Reply reply;
};

class SessionFeedOneBuffer : public SessionFeed,
                             public ::testing::WithParamInterface<OneBufferCase> {};

// The caller's command buffer also takes the answer, as the driver allows:
// the digest still gets the command as it was sent.
TEST_P(SessionFeedOneBuffer, DigestsTheCommandSent)
{
    const OneBufferCase &c = GetParam();
    ASSERT_EQ(TALVO_Calypso_Select(c.channel), 0);
    fake::expect(c.transport, c.reply);
    // By the time the digest is fed, the answer has overwritten the start of buf with AB CD 90 00.
    // The block must still begin with 94 B2 01 44 1D, so the command has to be kept from before
    // the transport call.
    expect_update(cat({kReadRecord, {0xAB, 0xCD}}));
    expect_update({0x90, 0x00});
    uint8_t buf[64] = {};
    std::copy(kReadRecord.begin(), kReadRecord.end(), buf);
    uint16_t len = sizeof buf;
    EXPECT_EQ(TALVO_Calypso_Exchange(buf, 5, buf, &len), 0);
    EXPECT_EQ(Bytes(buf, buf + len), (Bytes{0xAB, 0xCD, 0x90, 0x00}));
}

// All three rows deliver the same four bytes. For B-prime the count 5 is those four plus one, and
// the trailing 5A A5 is dropped. The counter starts at 1 because the session was opened over T=CL.
INSTANTIATE_TEST_SUITE_P(
    Channels, SessionFeedOneBuffer,
    ::testing::Values(
        OneBufferCase{"Tcl",
                      0xFF,
                      fake::tcl_exchange(0xFF, kReadRecord, 64),
                      {0, {0xAB, 0xCD, 0x90, 0x00}}},
        OneBufferCase{"Contact",
                      2,
                      fake::card_exchange(2, kReadRecord, 64),
                      {0, {0xAB, 0xCD, 0x90, 0x00}}},
        OneBufferCase{"Bprime",
                      0xFE,
                      fake::b_exchange(cat({{0xAA, 0x02, 0x06}, kReadRecord, {0xCC, 0xCC}}), 254),
                      {0, {0xAA, 0x42, 0x05, 0xAB, 0xCD, 0x90, 0x00, 0x5A, 0xA5}}}),
    [](const auto &row) { return std::string(row.param.name); });

// A null command of length 0 is an empty command, fed as one.
TEST_F(SessionFeed, EmptyCommandIsFedEmpty)
{
    fake::expect(fake::tcl_exchange(0xFF, {}, 8), {0, {0x42, 0x90, 0x00}});
    // Zero bytes count as a short command, so the answer's data byte goes with it and makes up the
    // whole first block.
    expect_update({0x42});
    expect_update({0x90, 0x00});
    uint8_t ans[8];
    uint16_t len = sizeof ans;
    EXPECT_EQ(TALVO_Calypso_Exchange(nullptr, 0, ans, &len), 0);
    EXPECT_EQ(len, 3);
}

// Without an answer buffer the answer cannot reach the digest as the card
// sent it (over B-prime COM_R would drop it): refused before sending.
TEST_F(SessionFeed, NoAnswerBufferIsRefusedOnEveryChannel)
{
    const Bytes cmd = cat({{0x94, 0xDC, 0x01, 0x44, 0x1D}, record(0x33)});
    for (const uint8_t channel : {0xFF, 0xFE, 0x02}) {
        ASSERT_EQ(TALVO_Calypso_Select(channel), 0);
        // Restarted on each pass, so the comparison sees the current channel's line alone.
        start_trace();
        uint16_t len = 0;
        EXPECT_EQ(TALVO_Calypso_Exchange(cmd.data(), 34, nullptr, &len), -1020);
        EXPECT_EQ(trace(), "\nTALVO_Calypso_Exchange:null pointer (ans)");
    }
    // Checked after the loop, so one count covers all three channels.
    EXPECT_EQ(fake::calls().size(), 1u);  // the open only
}

}  // namespace
