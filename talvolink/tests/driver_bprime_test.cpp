// B-prime frames through the raw type B exchange: the simulated card answers
// the library's APGEN, ATTRIB, COM_RA, COM_R and DISC frames, numbered as the
// library numbers them, each answer ending in its CRC_B.
#include <functional>

#include "driver_support.h"

namespace driver_test {
namespace {

using talvolink::sim::crc_b;
using talvolink::sim::crc_b_bytes;

// The vectors check both forms of the checksum: crc_b gives the 16-bit value, crc_b_bytes the two
// bytes in sending order, low byte first. For the digits 1 to 9 the value 0x906E therefore goes
// out as 6E 90.
TEST(CrcB, StandardVectors)
{
    static constexpr std::array<uint8_t, 9> check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Evaluated at compile time, so crc_b has to stay constexpr and a wrong value stops the build.
    static_assert(crc_b(std::span<const uint8_t>(check)) == 0x906E);
    struct Row {
        Bytes bytes;
        std::array<uint8_t, 2> sent;
    };
    // The last row fixes the empty input: the preset of all ones is inverted at the end with
    // nothing in between, which gives 00 00.
    const Row rows[] = {
        {{0x00, 0x00, 0x00}, {0xCC, 0xC6}},
        {{0x0F, 0xAA, 0xFF}, {0xFC, 0xD1}},
        {{0x0A, 0x12, 0x34, 0x56}, {0x2C, 0xF6}},
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, {0x6E, 0x90}},
        {{}, {0x00, 0x00}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(crc_b_bytes(row.bytes), row.sent) << row.bytes.size();
}

constexpr uint8_t kAddr = 0xAA;

class BprimeTest : public SimTest {
protected:
    // The base set-up runs first, since placing the card and configuring the reader build on it. A
    // failed ASSERT here makes the framework skip the test body.
    void SetUp() override
    {
        SimTest::SetUp();
        ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0), 0);
        configure_bprime();
        uid_ = card_uid();
    }

    Answer apgen() { return bframe({0x00, 0x0B, 0x3F, 0x80}, 128); }
    // The control byte is 0xC0 plus twice the frame number, so number 1 gives 0xC2. The length
    // byte counts itself and the APDU but not the UID behind them: the seven bytes of
    // kSelectMasterFile give 0x08.
    Bytes com_ra(const Bytes &apdu, uint8_t counter) const
    {
        Bytes frame = {kAddr, static_cast<uint8_t>(0xC0 + counter * 2),
                       static_cast<uint8_t>(apdu.size() + 1)};
        return cat(cat(frame, apdu), uid_);
    }
    // The same layout without the UID and without 0xC0 in the control byte: number 1 gives 0x02,
    // number 7 gives 0x0E.
    static Bytes com_r(const Bytes &apdu, uint8_t counter)
    {
        return cat({kAddr, static_cast<uint8_t>(counter * 2),
                    static_cast<uint8_t>(apdu.size() + 1)},
                   apdu);
    }
    // The answer to a data frame: address, control, length byte, data, CRC_B.
    static Bytes data_of(const Answer &a, uint8_t counter)
    {
        EXPECT_EQ(a.status, 0);
        // Five bytes is the smallest frame with address, control, length and CRC_B. A shorter one
        // returns empty data, so the indexing below stays in range.
        if (a.bytes.size() < 5)
            return {};
        EXPECT_EQ(a.bytes[0], kAddr);
        EXPECT_EQ(a.bytes[1], 0x40 + counter * 2);
        // The length byte counts itself and the data, leaving out address, control and the two
        // check bytes: a 36-byte answer has 0x20 here and carries 31 bytes.
        EXPECT_EQ(a.bytes[2], a.bytes.size() - 4);
        EXPECT_TRUE(crc_ok(a.bytes));
        return Bytes(a.bytes.begin() + 3, a.bytes.end() - 2);
    }

    Bytes uid_;
};

TEST_F(BprimeTest, LibraryConnectionApgenThenComRaThenComR)
{
    const Answer gen = apgen();
    ASSERT_EQ(gen.status, 0);
    // Two leading bytes, four of UID and two of CRC_B; this must hold before the iterators below
    // step that far into the answer.
    ASSERT_GE(gen.bytes.size(), 8u);
    EXPECT_EQ(gen.len_after, gen.bytes.size());
    EXPECT_EQ(gen.bytes[0], 0x00);
    EXPECT_EQ(gen.bytes[1], 0x07);
    EXPECT_EQ(Bytes(gen.bytes.begin() + 2, gen.bytes.begin() + 6), uid_);
    EXPECT_TRUE(crc_ok(gen.bytes));

    // The further data are the historical bytes of the card's answer to reset.
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2), 0);
    // There is one card to place, so it moves to slot 2 to give its answer to reset and then back
    // for the B-prime frames.
    const Bytes atr = power_up(2).bytes;
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0), 0);
    const Bytes further(gen.bytes.begin() + 6, gen.bytes.end() - 2);
    ASSERT_LE(further.size(), atr.size());
    EXPECT_NE(std::search(atr.begin(), atr.end(), further.begin(), further.end()), atr.end());
    // The low half of the second ATR byte is the number of historical bytes. The size check is
    // needed beside the search, which would also find a shorter piece, even an empty one.
    EXPECT_EQ(further.size(), atr[1] & 0x0Fu);

    // The card has been moved since the first APGEN, so the connection is started afresh before
    // COM_RA.
    ASSERT_EQ(apgen().status, 0);
    const Bytes mf = data_of(bframe(com_ra(kSelectMasterFile, 1)), 1);
    EXPECT_EQ(sw(mf), (Bytes{0x90, 0x00}));
    const Bytes record = data_of(bframe(com_r(kReadEnvironment, 2)), 2);
    EXPECT_EQ(record.size(), 29u + 2u);
    EXPECT_EQ(sw(record), (Bytes{0x90, 0x00}));
}

TEST_F(BprimeTest, AnswersCarryTheSendersFrameNumber)
{
    // COM_RA attributes the card with number 1; the COM_R frames that follow jump, repeat and go
    // backwards, and data_of checks that the answer carries the number just sent.
    ASSERT_EQ(apgen().status, 0);
    ASSERT_EQ(sw(data_of(bframe(com_ra(kSelectMasterFile, 1)), 1)), (Bytes{0x90, 0x00}));
    // After a failure the library starts again from 0; after a refused answer
    // it repeats the number; every number 0..7 is answered as sent.
    for (const uint8_t counter : {0, 0, 5, 7, 3, 1})
        EXPECT_EQ(sw(data_of(bframe(com_r(kReadEnvironment, counter)), counter)),
                  (Bytes{0x90, 0x00}))
            << int{counter};
}

TEST_F(BprimeTest, ShortApgenAttribAndDisc)
{
    const Answer gen = bframe({0x00, 0x0B, 0x7F}, 128);
    ASSERT_EQ(gen.status, 0);
    EXPECT_EQ(gen.bytes[1], 0x07);

    // Here ATTRIB is a frame of its own with no APDU, so the first COM_R can follow with number 1
    // and no COM_RA before it.
    const Answer attrib = bframe(cat({kAddr, 0x0F}, uid_));
    ASSERT_EQ(attrib.status, 0);
    // ATTRIB and DISC get the same short answer, address and 0x01, so one pair of check bytes
    // serves both comparisons.
    const auto check = crc_b_bytes(Bytes{kAddr, 0x01});
    EXPECT_EQ(attrib.bytes, (Bytes{kAddr, 0x01, check[0], check[1]}));
    EXPECT_EQ(sw(data_of(bframe(com_r(kReadEnvironment, 1)), 1)), (Bytes{0x90, 0x00}));

    const Answer disc = bframe({kAddr, 0x03});
    ASSERT_EQ(disc.status, 0);
    EXPECT_EQ(disc.bytes, (Bytes{kAddr, 0x01, check[0], check[1]}));
    EXPECT_EQ(bframe(com_r(kReadEnvironment, 2)).status, TALVOLINK_E_MUTE) << "released by DISC";
    // A second DISC finds no link to end and is met with silence, not with the short answer again.
    EXPECT_EQ(bframe({kAddr, 0x03}).status, TALVOLINK_E_MUTE);

    ASSERT_EQ(apgen().status, 0);
    EXPECT_EQ(sw(data_of(bframe(com_ra(kSelectMasterFile, 1)), 1)), (Bytes{0x90, 0x00}))
        << "a new APGEN starts over";
}

// Two requests that differ just in the filler of their last two bytes must get equal answers: what
// the caller leaves in the CRC_B places has no effect.
TEST_F(BprimeTest, CheckBytesOfTheRequestAreTheDrivers)
{
    const Answer with_fill = bframe({0x00, 0x0B, 0x3F, 0x80}, 128, 0xCC);
    const Answer with_zeros = bframe({0x00, 0x0B, 0x3F, 0x80}, 128, 0x00);
    ASSERT_EQ(with_fill.status, 0);
    EXPECT_EQ(with_fill.bytes, with_zeros.bytes);
}

TEST_F(BprimeTest, FrameAndAnswerMayShareOneBuffer)
{
    ASSERT_EQ(apgen().status, 0);
    std::array<uint8_t, 254> buffer{};
    buffer.fill(0xCC);
    const Bytes request = com_ra(kSelectMasterFile, 1);
    std::copy(request.begin(), request.end(), buffer.begin());
    uint16_t count = 254;
    // The length includes two places for CRC_B behind the request, still holding the 0xCC fill.
    // The count goes in as the capacity of 254 and comes back as the answer's length.
    ASSERT_EQ(TALVO_B_Exchange(buffer.data(), static_cast<uint16_t>(request.size() + 2),
                               buffer.data(), &count, 1, 0x8000),
              0);
    const Bytes answer(buffer.begin(), buffer.begin() + count);
    // 0x40 plus twice frame number 1. In the request this place held 0xC2, so the check also shows
    // that the answer has overwritten the frame.
    EXPECT_EQ(answer[1], 0x42);
    EXPECT_EQ(sw(Bytes(answer.begin(), answer.end() - 2)), (Bytes{0x90, 0x00}));
    EXPECT_TRUE(crc_ok(answer));
}

// One refused exchange: the steps that bring card and reader into a state, the frame sent then,
// and the status expected. The name becomes part of the test's name, so it must be unique and made
// of letters and digits.
struct MuteRow {
    const char *name;
    std::function<void()> before;  // after the reader set-up
    std::function<Bytes(const Bytes &uid)> request;
    int16_t status;
};

void PrintTo(const MuteRow &row, std::ostream *os)
{
    *os << row.name;
}

class BprimeRefusal : public BprimeTest, public ::testing::WithParamInterface<MuteRow> {};

TEST_P(BprimeRefusal, AnswersItsStatus)
{
    GetParam().before();
    const Answer a = bframe(GetParam().request(uid_));
    EXPECT_EQ(a.status, GetParam().status);
    // A refusal leaves the caller's buffer and length alone; 254 is the capacity that went in.
    EXPECT_FALSE(a.touched);
    EXPECT_EQ(a.len_after, 254);
}

Bytes apgen_request(const Bytes &)
{
    return {0x00, 0x0B, 0x3F, 0x80};
}
// The frame com_r would build for number 1, written out because the table's functions lie outside
// the fixture. The length byte 0x06 is five APDU bytes plus itself.
Bytes read_request(const Bytes &)
{
    return cat({kAddr, 0x02, 0x06}, kReadEnvironment);
}
// The answer is dropped, so if APGEN failed here it would show up just as a different status in
// the row's own exchange.
void generated()
{
    bframe({0x00, 0x0B, 0x3F, 0x80}, 128);
}
// Needs an APGEN answered before it, hence the order generated, then attributed, in the rows
// below.
void attributed(const Bytes &uid)
{
    bframe(cat(cat({kAddr, 0xC2, 0x08}, kSelectMasterFile), uid));
}

const MuteRow kRefusals[] = {
    {"ComRBeforeApgen", [] {}, read_request, TALVOLINK_E_MUTE},
    {"ComRBeforeAttrib", generated, read_request, TALVOLINK_E_MUTE},
    {"ComRaOtherUid", generated,
     [](const Bytes &) {
         return cat(cat({kAddr, 0xC2, 0x08}, kSelectMasterFile), {1, 2, 3, 4});
     },
     TALVOLINK_E_MUTE},
    {"AttribOtherUid", generated, [](const Bytes &) { return Bytes{kAddr, 0x0F, 1, 2, 3, 4}; },
     TALVOLINK_E_MUTE},
    {"LengthByteDisagrees", [] { generated(); },
     [](const Bytes &uid) {
         // One more than the 0x08 that fits the seven-byte APDU; everything else in the frame is
         // right.
         return cat(cat({kAddr, 0xC2, 0x09}, kSelectMasterFile), uid);
     },
     TALVOLINK_E_MUTE},
    {"UnknownCommand", generated,
     [](const Bytes &) {
         return Bytes{kAddr, 0x05};
     },
     TALVOLINK_E_MUTE},
    {"CardInTclPosition", [] { TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0); }, apgen_request,
     TALVOLINK_E_MUTE},
    {"NoCard", [] { TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0); }, apgen_request,
     TALVOLINK_E_MUTE},
    {"FieldOff", [] { TALVO_ControlRF(0); }, apgen_request, TALVOLINK_E_FIELD_OFF},
    {"NotConfigured",
     [] {
         // The field is on again, but the second configuration step is left out, so the refusal
         // comes from the missing set-up and not from the field.
         TALVO_SetConfig(1);
         TALVO_ControlRF(1);
     },
     apgen_request, TALVOLINK_E_NOT_CONFIGURED},
    {"FieldOffDropsTheLink",
     [] {
         const Bytes uid = card_uid();
         generated();
         attributed(uid);
         // Switching the field off and on ends the link without moving the card, so the next COM_R
         // meets silence instead of the card-gone status.
         TALVO_ControlRF(0);
         TALVO_ControlRF(1);
     },
     read_request, TALVOLINK_E_MUTE},
    {"CardLeftTheLink",
     [] {
         const Bytes uid = card_uid();
         generated();
         attributed(uid);
         // The card leaves while attributed. That is what sets this row apart from NoCard, where
         // no link existed and the status is mute.
         TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0);
     },
     read_request, TALVOLINK_E_CARD_GONE},
    {"DiscAfterCardLeft",
     [] {
         const Bytes uid = card_uid();
         generated();
         attributed(uid);
         // Placing the card where it already is still counts as leaving the link.
         TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0);
     },
     [](const Bytes &) {
         return Bytes{kAddr, 0x03};
     },
     TALVOLINK_E_CARD_GONE},
    {"AfterGoneAndDisc",
     [] {
         const Bytes uid = card_uid();
         generated();
         attributed(uid);
         TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0);
         // This DISC takes the card-gone status and clears the broken link, so the read after it
         // is simply unanswered.
         bframe({kAddr, 0x03});
     },
     read_request, TALVOLINK_E_MUTE},
};

INSTANTIATE_TEST_SUITE_P(Frames, BprimeRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(BprimeTest, FrameLengthsOutsideTheReadersLimits)
{
    std::array<uint8_t, 300> frame{};
    std::array<uint8_t, 254> ans{};
    // DISC with its two check bytes makes 4, the shortest frame used in these tests, so 3 lies
    // just below it. The 300-byte array keeps the read in range even for 260.
    for (const uint16_t len : {0, 1, 3, 260}) {
        uint16_t count = 254;
        EXPECT_EQ(TALVO_B_Exchange(frame.data(), len, ans.data(), &count, 1, 0x8000),
                  TALVOLINK_E_PARAMETER)
            << len;
    }
}

TEST_F(BprimeTest, DataFramesInterruptOnlyWhenTheLinkEnds)
{
    ASSERT_EQ(apgen().status, 0);
    ASSERT_EQ(sw(data_of(bframe(com_ra(kSelectMasterFile, 1)), 1)), (Bytes{0x90, 0x00}));
    ASSERT_EQ(sw(data_of(bframe(com_r(kOpenSession, 2)), 2)), (Bytes{0x90, 0x00}));
    // 69 88 refuses the signature, which needs an open session to check against; without one the
    // answer would be 69 85, as at the end of this test.
    EXPECT_EQ(sw(data_of(bframe(com_r(kCloseSession, 3)), 3)), (Bytes{0x69, 0x88}))
        << "the session is still open";

    // The refused close is followed by a new opening, so that DISC has a session to end.
    ASSERT_EQ(sw(data_of(bframe(com_r(kOpenSession, 4)), 4)), (Bytes{0x90, 0x00}));
    ASSERT_EQ(bframe({kAddr, 0x03}).status, 0);
    ASSERT_EQ(apgen().status, 0);
    ASSERT_EQ(sw(data_of(bframe(com_ra(kSelectMasterFile, 1)), 1)), (Bytes{0x90, 0x00}));
    EXPECT_EQ(sw(data_of(bframe(com_r(kCloseSession, 2)), 2)), (Bytes{0x69, 0x85}))
        << "DISC ended the session";
}

}  // namespace
}  // namespace driver_test
