/*
 * Runs the SAM calls against a scripted driver and checks the slot, the buffer capacity, the
 * status word and the trace text. A test queues the driver calls it expects with their replies,
 * then makes the library calls that should cause them. The library keeps the chosen slot and the
 * last status word between calls: an exchange replaces the word, while power-up and power-down
 * leave it alone. Lengths go in as capacity and come back as the count received, so they are set
 * again before a buffer is reused.
 */
#include <ostream>

#include "library_test.h"

namespace {

class SamChannel : public LibraryTest {};

// Heads the dump of each direction. Failure lines have no space after the colon and are therefore
// written out in full.
const std::string kHead = "TALVO_CalypsoSam_Exchange: ";

TEST_F(SamChannel, StartsInSlotOneWithNoStatusWord)
{
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);
    fake::expect(fake::card_power_up(1, 40), {0, {0x3B, 0x88}});
    // The fill value shows how far the library writes: after a two-byte answer to reset, atr[2]
    // must still be 0xEE.
    Bytes atr(40, 0xEE);
    uint16_t atr_len = 40;
    EXPECT_EQ(TALVO_CalypsoSam_Connect(atr.data(), &atr_len), 0);
    EXPECT_EQ(atr_len, 2);
    EXPECT_EQ(atr[0], 0x3B);
    EXPECT_EQ(atr[1], 0x88);
    EXPECT_EQ(atr[2], 0xEE);
}

TEST_F(SamChannel, SelectNamesTheSlotToEveryLaterCall)
{
    start_trace();
    EXPECT_EQ(TALVO_CalypsoSam_Select(3), 0);
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(trace(), "\nTALVO_CalypsoSam_Select(3)");

    uint8_t atr[16];
    uint16_t atr_len = sizeof atr;
    uint8_t buf[16] = {0x00, 0x84};
    uint16_t len = sizeof buf;
    // The three steps cover power-up, exchange and power-down, all naming slot 3 after a single
    // Select.
    fake::expect(fake::card_power_up(3, 16), {0, {0x3B}});
    fake::expect(fake::card_exchange(3, {0x00, 0x84}, 16), {0, {0x90, 0x00}});
    fake::expect(fake::card_power_down(3));
    EXPECT_EQ(TALVO_CalypsoSam_Connect(atr, &atr_len), 0);
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(buf, 2, buf, &len), 0);
    EXPECT_EQ(TALVO_CalypsoSam_Disconnect(), 0);
}

TEST_F(SamChannel, AnySlotNumberIsAccepted)
{
    start_trace();
    // Here 255 is a slot number like any other, whereas TALVO_Calypso_Select takes it as the T=CL
    // channel.
    EXPECT_EQ(TALVO_CalypsoSam_Select(255), 0);
    EXPECT_EQ(trace(), "\nTALVO_CalypsoSam_Select(255)");
    fake::expect(fake::card_power_down(255));
    EXPECT_EQ(TALVO_CalypsoSam_Disconnect(), 0);
}

// An answer from the SAM and the status word that should remain after it.
struct ExchangeCase {
    const char *name;
    Bytes answer;
    // The last two answer bytes, high byte first, or 0xFFFF if the answer is shorter than that.
    uint16_t sw;
};

// Test names stay the same from run to run (no bytes of the object).
void PrintTo(const ExchangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class SamExchangeAnswer : public LibraryTest, public ::testing::WithParamInterface<ExchangeCase> {};

// The exchange judges nothing: every answer gives 0, the status word is read
// when there are two bytes or more.
TEST_P(SamExchangeAnswer, TracesBothDirectionsAndKeepsTheStatusWord)
{
    const ExchangeCase &c = GetParam();
    start_trace();
    const Bytes cmd = {0x94, 0x84, 0x00, 0x00, 0x04};
    fake::expect(fake::card_exchange(1, cmd, 64), {0, c.answer});
    uint8_t ans[64];
    uint16_t ans_len = sizeof ans;
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(cmd.data(), 5, ans, &ans_len), 0);
    EXPECT_EQ(ans_len, c.answer.size());
    EXPECT_EQ(Bytes(ans, ans + ans_len), c.answer);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), c.sw);
    // Command first, then answer, with nothing in between or after: an error word such as 6A 82
    // adds no failure line.
    EXPECT_EQ(trace(), dump(kHead, "SAM < ", cmd) + dump(kHead, "SAM > ", c.answer));
}

// DataAndError gives 0x6A82 from the end of 11 22 6A 82, not from its start. OneByte and Empty
// show that an answer without a status word still counts as a successful exchange.
INSTANTIATE_TEST_SUITE_P(
    Answers, SamExchangeAnswer,
    ::testing::Values(ExchangeCase{"Success", {0x90, 0x00}, 0x9000},
                      ExchangeCase{"DataAndError", {0x11, 0x22, 0x6A, 0x82}, 0x6A82},
                      ExchangeCase{"OneByte", {0x6A}, 0xFFFF}, ExchangeCase{"Empty", {}, 0xFFFF}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(SamChannel, DriverFailureClearsTheStatusWordAndWritesNoAnswer)
{
    const Bytes cmd = {0x94, 0x84, 0x00, 0x00, 0x04};
    uint8_t ans[64];
    uint16_t ans_len = sizeof ans;
    fake::expect(fake::card_exchange(1, cmd, 64), {0, {0x90, 0x00}});
    // Leaves 0x9000 behind, so that the failure below has a word to clear.
    ASSERT_EQ(TALVO_CalypsoSam_Exchange(cmd.data(), 5, ans, &ans_len), 0);
    ASSERT_EQ(TALVO_CalypsoSam_SW(), 0x9000);

    start_trace();
    // The first exchange reduced the length to 2; without the reset the driver would be offered 2
    // bytes instead of the scripted 64.
    ans_len = sizeof ans;
    fake::expect(fake::card_exchange(1, cmd, 64), {-2005, {}});
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(cmd.data(), 5, ans, &ans_len), -2005);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);
    // The command is dumped before it is sent, so it appears even though the driver fails; no
    // answer dump follows.
    EXPECT_EQ(trace(), dump(kHead, "SAM < ", cmd) +
                           "\nTALVO_CalypsoSam_Exchange:TALVO_Card_Exchange:rc=-2005");
}

TEST_F(SamChannel, EmptyCommandIsPassedOn)
{
    start_trace();
    uint8_t ans[8];
    uint16_t ans_len = sizeof ans;
    fake::expect(fake::card_exchange(1, {}, 8), {0, {0x67, 0x00}});
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(ans, 0, ans, &ans_len), 0);
    // The empty command keeps its heading and its blank line in the trace, written out here rather
    // than built by dump().
    EXPECT_EQ(trace(), "\n" + kHead + "\nSAM < \n\n" + dump(kHead, "SAM > ", {0x67, 0x00}));
}

TEST_F(SamChannel, OneBufferServesAsCommandAndAnswer)
{
    // Five command bytes in a buffer of eight. The six-byte answer overwrites them, so the command
    // must have gone out before the answer is stored.
    uint8_t buf[8] = {0x94, 0x84, 0x00, 0x00, 0x04};
    uint16_t len = sizeof buf;
    fake::expect(fake::card_exchange(1, {0x94, 0x84, 0x00, 0x00, 0x04}, 8),
                 {0, {1, 2, 3, 4, 0x90, 0x00}});
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(buf, 5, buf, &len), 0);
    EXPECT_EQ(Bytes(buf, buf + len), (Bytes{1, 2, 3, 4, 0x90, 0x00}));
}

TEST_F(SamChannel, PowerFailuresAreTracedAndLeaveTheStatusWord)
{
    const Bytes cmd = {0x94, 0x84, 0x00, 0x00, 0x04};
    uint8_t buf[64];
    uint16_t len = sizeof buf;
    // Sets 0x6985, a word different from the starting 0xFFFF, so that a power call which cleared
    // or replaced it would be noticed.
    fake::expect(fake::card_exchange(1, cmd, 64), {0, {0x69, 0x85}});
    ASSERT_EQ(TALVO_CalypsoSam_Exchange(cmd.data(), 5, buf, &len), 0);

    start_trace();
    // The exchange left 2 here; the power-up is expected to offer the full 64 again.
    len = sizeof buf;
    fake::expect(fake::card_power_up(1, 64), {-2003, {}});
    fake::expect(fake::card_power_down(1), {-2004, {}});
    EXPECT_EQ(TALVO_CalypsoSam_Connect(buf, &len), -2003);
    EXPECT_EQ(TALVO_CalypsoSam_Disconnect(), -2004);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x6985);
    EXPECT_EQ(trace(), "\nTALVO_CalypsoSam_Connect:TALVO_Card_PowerUp_Auto:rc=-2003"
                       "\nTALVO_CalypsoSam_Disconnect:TALVO_Card_PowerDown:rc=-2004");

    // Successful power calls write no line.
    start_trace();
    len = sizeof buf;
    fake::expect(fake::card_power_up(1, 64), {0, {0x3B}});
    fake::expect(fake::card_power_down(1));
    EXPECT_EQ(TALVO_CalypsoSam_Connect(buf, &len), 0);
    EXPECT_EQ(TALVO_CalypsoSam_Disconnect(), 0);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x6985);
    EXPECT_EQ(trace(), "");
}

// A driver that claims more bytes than the buffer holds: the caller gets
// the capacity back, and nothing beyond the buffer is read.
TEST_F(SamChannel, LengthBeyondTheCapacityIsCutToIt)
{
    start_trace();
    const Bytes cmd = {0x94, 0x84, 0x00, 0x00, 0x04};
    fake::Reply reply{0, {0x11, 0x22, 0x90}};
    // The reply holds 3 bytes but claims 65535. With the length cut to 3, the status word comes
    // from the second and third bytes, 22 90.
    reply.reported_len = 0xFFFF;
    fake::expect(fake::card_exchange(1, cmd, 3), reply);
    uint8_t ans[3];
    uint16_t ans_len = sizeof ans;
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(cmd.data(), 5, ans, &ans_len), 0);
    EXPECT_EQ(ans_len, 3);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x2290);
    EXPECT_EQ(trace(), dump(kHead, "SAM < ", cmd) + dump(kHead, "SAM > ", {0x11, 0x22, 0x90}));
}

// The answer to reset obeys the same rule: a length beyond the capacity
// comes back as the capacity.
TEST_F(SamChannel, AnswerToResetBeyondTheCapacityIsCutToIt)
{
    fake::Reply reply{0, {}};
    // One more than the 212 bytes offered, the smallest excess there is. The reply carries no
    // bytes, so only the length is checked.
    reply.reported_len = 213;
    fake::expect(fake::card_power_up(1, 212), reply);
    uint8_t atr[212];
    uint16_t atr_len = sizeof atr;
    EXPECT_EQ(TALVO_CalypsoSam_Connect(atr, &atr_len), 0);
    EXPECT_EQ(atr_len, 212);
}

}  // namespace
