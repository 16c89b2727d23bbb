/*
 * Tests opening and closing a Calypso secure session against scripted card and SAM exchanges.
 * Opening sends a challenge and classifies the answer by its length; closing sends the SAM's
 * signature and hands back the card's. Whether a session is open is observed from outside, through
 * expect_exchange_fed(), which runs a further exchange and scripts the SAM digest updates that
 * belong to it only in an open session. That exchange comes last in a test, after the status word
 * and trace have been checked. The final tests cover the GET RESPONSE loop that both functions use
 * when the card answers 6C xx.
 */
#include "library_test.h"

#include <algorithm>

namespace {

// Test parameters print as their row name.
template <class Row>
requires requires(const Row &row)
{
    row.name;
}
// The constraint limits this overload to types with a name member, so googletest prints byte
// vectors and numbers in its usual way.
void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

const std::string kExHead = "TALVO_Calypso_Exchange: ";
const Bytes kChallenge = {0xC1, 0xC2, 0xC3, 0xC4};
const Bytes kSamMac = {0x5A, 0x5B, 0x5C, 0x5D};
// 0x03 and 0x49 are the two arguments open() passes, and the last header byte is the fixed
// challenge length of 4.
const Bytes kOpen = cat({{0x94, 0x8A, 0x03, 0x49, 0x04}, kChallenge});
const Bytes kClose = cat({{0x94, 0x8E, 0x00, 0x00, 0x04}, kSamMac});
// Stands for any command sent after opening or closing. Its 5 bytes are what the digest update
// then carries, hence the length 0x05 there.
const Bytes kReadRecord = {0x94, 0xB2, 0x01, 0x44, 0x1D};

// Starts at 0x10 so that the data can't be mistaken for the 0xEE fill: the largest case, 62 bytes,
// ends at 0x4D.
Bytes data_bytes(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(0x10 + i);
    return b;
}

// The command that fetches a deferred answer; le is its last byte, the one that changes from round
// to round.
Bytes get_response(uint8_t le)
{
    return {0x00, 0xC0, 0x00, 0x00, le};
}

class SecureSession : public LibraryTest {
protected:
    // Without arguments both output pointers are null, which the function accepts.
    int16_t open(uint8_t *answer = nullptr, uint16_t *answer_len = nullptr)
    {
        return TALVO_Calypso_OpenSecureSession(0x03, 0x49, kChallenge.data(), answer, answer_len);
    }

    // Passes card_mac on as it is, so a test can hand over null.
    int16_t close(uint8_t *card_mac)
    {
        return TALVO_Calypso_CloseSecureSession(kSamMac.data(), card_mac);
    }

    // Whether a session is open shows in the next exchange: it is fed to the
    // SAM digest only then.
    static void expect_exchange_fed(bool fed)
    {
        fake::expect(fake::tcl_exchange(0xFF, kReadRecord, 8), {0, {0x90, 0x00}});
        // An open session feeds two digest updates, first the command and then the card's complete
        // answer with its status word, so 90 00 goes in as two data bytes. With fed false no SAM
        // exchange is scripted.
        if (fed) {
            fake::expect(fake::card_exchange(1, cat({{0x94, 0x8C, 0x00, 0x00, 0x05}, kReadRecord}),
                                             128),
                         {0, {0x90, 0x00}});
            fake::expect(fake::card_exchange(1, {0x94, 0x8C, 0x00, 0x00, 0x02, 0x90, 0x00}, 128),
                         {0, {0x90, 0x00}});
        }
        uint8_t ans[8];
        // Goes in as the buffer size, which is the capacity of 8 expected above.
        uint16_t ans_len = sizeof ans;
        EXPECT_EQ(TALVO_Calypso_Exchange(kReadRecord.data(), 5, ans, &ans_len), 0);
    }
};

struct OpenSuccessCase {
    const char *name;
    // Data bytes ahead of 90 00, which is also the length the caller must get back.
    std::size_t n;
    const char *line;
};

class OpenSuccess : public SecureSession, public ::testing::WithParamInterface<OpenSuccessCase> {};

TEST_P(OpenSuccess, ClassifiesTheAnswerLengthAndDeliversTheData)
{
    const OpenSuccessCase &c = GetParam();
    const Bytes answer = cat({data_bytes(c.n), {0x90, 0x00}});
    start_trace();
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, answer});
    // 62 bytes is the most data that fits the 64-byte answer space beside the status word.
    Bytes out(62, 0xEE);
    // A preset that no case expects, so a length that isn't written shows up.
    uint16_t out_len = 0xBEEF;
    EXPECT_EQ(open(out.data(), &out_len), 0);
    EXPECT_EQ(out_len, c.n);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.n), data_bytes(c.n));
    // Everything behind the delivered data must keep its fill: with 4 data bytes, 58 bytes of 0xEE
    // remain.
    EXPECT_EQ(std::count(out.begin() + c.n, out.end(), 0xEE), 62 - c.n);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
    EXPECT_EQ(trace(), "\nCard: Open secure session\n" + dump(kExHead, "Card< ", kOpen) +
                           dump(kExHead, "Card> ", answer) + "\n" + c.line);
    // Must follow the trace comparison, since this exchange adds dumps of its own.
    expect_exchange_fed(true);
}

// Lengths 4 and 5 count as ratified, 6 and 7 as not ratified, and the same pattern returns 29
// bytes higher at 33 to 36. The neighbours 8, 32 and 37 pin the edges of these groups. An
// unhandled length is still a success and opens the session; lengths below 4 belong to the failure
// rows.
INSTANTIATE_TEST_SUITE_P(
    Lengths, OpenSuccess,
    ::testing::Values(
        OpenSuccessCase{"Four", 4, "TALVO_Calypso_OpenSecureSession:OK, last session ratified (4)"},
        OpenSuccessCase{"Five", 5, "TALVO_Calypso_OpenSecureSession:OK, last session ratified (5)"},
        OpenSuccessCase{"Six", 6,
                        "TALVO_Calypso_OpenSecureSession:OK, last session NOT ratified (6)"},
        OpenSuccessCase{"Seven", 7,
                        "TALVO_Calypso_OpenSecureSession:OK, last session NOT ratified (7)"},
        OpenSuccessCase{"Eight", 8, "TALVO_Calypso_OpenSecureSession:OK, unhandled length (8)"},
        OpenSuccessCase{"Twenty", 20, "TALVO_Calypso_OpenSecureSession:OK, unhandled length (20)"},
        OpenSuccessCase{"ThirtyTwo", 32,
                        "TALVO_Calypso_OpenSecureSession:OK, unhandled length (32)"},
        OpenSuccessCase{"ThirtyThree", 33,
                        "TALVO_Calypso_OpenSecureSession:OK, last session ratified (33)"},
        OpenSuccessCase{"ThirtyFour", 34,
                        "TALVO_Calypso_OpenSecureSession:OK, last session ratified (34)"},
        OpenSuccessCase{"ThirtyFive", 35,
                        "TALVO_Calypso_OpenSecureSession:OK, last session NOT ratified (35)"},
        OpenSuccessCase{"ThirtySix", 36,
                        "TALVO_Calypso_OpenSecureSession:OK, last session NOT ratified (36)"},
        OpenSuccessCase{"ThirtySeven", 37,
                        "TALVO_Calypso_OpenSecureSession:OK, unhandled length (37)"},
        OpenSuccessCase{"Largest", 62,
                        "TALVO_Calypso_OpenSecureSession:OK, unhandled length (62)"}),
    [](const auto &row) { return std::string(row.param.name); });

// Null outputs only drop the data; the session opens all the same.
TEST_F(SecureSession, OpenWithoutOutputsWritesNothing)
{
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, {1, 2, 3, 4, 0x90, 0x00}});
    EXPECT_EQ(open(), 0);
    expect_exchange_fed(true);
}

// One row for a failing open or a failing close; both suites share the type.
struct FailureCase {
    const char *name;
    int16_t driver_status;  // of the first exchange
    // The whole answer, status word included, so a single byte or none means there is no status
    // word.
    Bytes answer;
    int16_t status;
    // Given without its leading newline; the tests compare just the end of the trace with it.
    const char *line;  // the function's own last line
};

class OpenFailure : public SecureSession, public ::testing::WithParamInterface<FailureCase> {};

// A failed open writes no output, leaves session_open clear (also after an
// earlier successful open) and ends the trace with its own line.
TEST_P(OpenFailure, WritesNothingAndLeavesNoSession)
{
    const FailureCase &c = GetParam();
    // This first open succeeds, so the check at the end shows that the failed second one cleared
    // the session.
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, {1, 2, 3, 4, 0x90, 0x00}});
    ASSERT_EQ(open(), 0);

    start_trace();
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {c.driver_status, c.answer});
    Bytes out(62, 0xEE);
    // Together with the 0xEE fill this shows that neither the data nor the length is written on
    // failure.
    uint16_t out_len = 0xBEEF;
    EXPECT_EQ(open(out.data(), &out_len), c.status);
    EXPECT_EQ(out, Bytes(62, 0xEE));
    EXPECT_EQ(out_len, 0xBEEF);
    EXPECT_TRUE(trace().ends_with(std::string("\n") + c.line)) << trace();
    expect_exchange_fed(false);
}

// A status word other than 0x9000 decides before the data length does: DataAndSw6D00 has 4 data
// bytes, a valid length, and still fails with -1030. The length check gives -1031 and applies
// after 90 00. The driver row's line quotes the five header bytes of the command and leaves the
// challenge out.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpenFailure,
    ::testing::Values(
        FailureCase{
            "Driver",
            -2012,
            {},
            -2012,
            "TALVO_Calypso_OpenSecureSession:TALVO_Calypso_Exchange(94 8A 03 49 04):rc=-2012"},
        FailureCase{"OneByte",
                    0,
                    {0x90},
                    -1006,
                    "TALVO_Calypso_OpenSecureSession:card answer is too short (1)"},
        FailureCase{"Empty",
                    0,
                    {},
                    -1006,
                    "TALVO_Calypso_OpenSecureSession:card answer is too short (0)"},
        FailureCase{"ThreeBytes",
                    0,
                    {1, 2, 3, 0x90, 0x00},
                    -1031,
                    "TALVO_Calypso_OpenSecureSession:bad length for challenge (3)"},
        FailureCase{"NoData",
                    0,
                    {0x90, 0x00},
                    -1031,
                    "TALVO_Calypso_OpenSecureSession:bad length for challenge (0)"},
        FailureCase{"Sw6400", 0, {0x64, 0x00}, -1028, "TALVO_Calypso_OpenSecureSession:SW=6400"},
        FailureCase{"Sw6700", 0, {0x67, 0x00}, -1021, "TALVO_Calypso_OpenSecureSession:SW=6700"},
        FailureCase{"Sw6985", 0, {0x69, 0x85}, -1033, "TALVO_Calypso_OpenSecureSession:SW=6985"},
        FailureCase{"Sw6A81", 0, {0x6A, 0x81}, -1022, "TALVO_Calypso_OpenSecureSession:SW=6A81"},
        FailureCase{"Sw6A82", 0, {0x6A, 0x82}, -1020, "TALVO_Calypso_OpenSecureSession:SW=6A82"},
        FailureCase{"Sw6A83", 0, {0x6A, 0x83}, -1020, "TALVO_Calypso_OpenSecureSession:SW=6A83"},
        FailureCase{"Sw6B00", 0, {0x6B, 0x00}, -1020, "TALVO_Calypso_OpenSecureSession:SW=6B00"},
        FailureCase{"Sw6982", 0, {0x69, 0x82}, -1030, "TALVO_Calypso_OpenSecureSession:SW=6982"},
        FailureCase{"DataAndSw6D00",
                    0,
                    {1, 2, 3, 4, 0x6D, 0x00},
                    -1030,
                    "TALVO_Calypso_OpenSecureSession:SW=6D00"}),
    [](const auto &row) { return std::string(row.param.name); });

// Although the call fails, the card's status word stays readable afterwards.
TEST_F(SecureSession, FailedOpenRecordsTheStatusWord)
{
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, {0x69, 0x85}});
    EXPECT_EQ(open(), -1033);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6985);
}

TEST_F(SecureSession, CloseSendsTheSignatureAndReturnsTheCardsOne)
{
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, {1, 2, 3, 4, 0x90, 0x00}});
    ASSERT_EQ(open(), 0);

    start_trace();
    const Bytes answer = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0x90, 0x00};
    fake::expect(fake::tcl_exchange(0xFF, kClose, 64), {0, answer});
    // The fifth byte is a guard: exactly 4 bytes may be written.
    uint8_t card_mac[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(close(card_mac), 0);
    // The signature is the last 4 bytes: postponed data come before it.
    EXPECT_EQ(Bytes(card_mac, card_mac + 5), (Bytes{0xA5, 0xA6, 0xA7, 0xA8, 0xEE}));
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
    // The close itself is not fed, and no line marks its start.
    EXPECT_EQ(trace(), dump(kExHead, "Card< ", kClose) + dump(kExHead, "Card> ", answer));
    // The session was open before, so an unfed exchange shows that the successful close ended it.
    expect_exchange_fed(false);
}

class CloseFailure : public SecureSession, public ::testing::WithParamInterface<FailureCase> {};

// Any failure of the close, even one of the driver, ends the session that was opened here first,
// so a caller can't simply retry within it.
TEST_P(CloseFailure, WritesNothingAndEndsTheSession)
{
    const FailureCase &c = GetParam();
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, {1, 2, 3, 4, 0x90, 0x00}});
    ASSERT_EQ(open(), 0);

    start_trace();
    fake::expect(fake::tcl_exchange(0xFF, kClose, 64), {c.driver_status, c.answer});
    uint8_t card_mac[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(close(card_mac), c.status);
    EXPECT_EQ(Bytes(card_mac, card_mac + 4), Bytes(4, 0xEE));
    EXPECT_TRUE(trace().ends_with(std::string("\n") + c.line)) << trace();
    expect_exchange_fed(false);
}

// The mapping differs from that of the open: 6985 gives -1029 here and -1033 there, 6982 gives
// -1035 against -1030, and 6400 gives -1030 against -1028. The two tables must not be merged.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloseFailure,
    ::testing::Values(
        FailureCase{
            "Driver",
            -2012,
            {},
            -2012,
            "TALVO_Calypso_CloseSecureSession:TALVO_Calypso_Exchange(94 8E 00 00 04):rc=-2012"},
        FailureCase{"OneByte",
                    0,
                    {0x90},
                    -1006,
                    "TALVO_Calypso_CloseSecureSession:card answer is too short (1)"},
        FailureCase{"ThreeBytes",
                    0,
                    {1, 2, 3, 0x90, 0x00},
                    -1031,
                    "TALVO_Calypso_CloseSecureSession:bad length for MAC (3)"},
        FailureCase{"NoData",
                    0,
                    {0x90, 0x00},
                    -1031,
                    "TALVO_Calypso_CloseSecureSession:bad length for MAC (0)"},
        FailureCase{"Sw6700", 0, {0x67, 0x00}, -1021, "TALVO_Calypso_CloseSecureSession:SW=6700"},
        FailureCase{"Sw6982", 0, {0x69, 0x82}, -1035, "TALVO_Calypso_CloseSecureSession:SW=6982"},
        FailureCase{"Sw6985", 0, {0x69, 0x85}, -1029, "TALVO_Calypso_CloseSecureSession:SW=6985"},
        FailureCase{"Sw6B00", 0, {0x6B, 0x00}, -1020, "TALVO_Calypso_CloseSecureSession:SW=6B00"},
        FailureCase{"Sw6400", 0, {0x64, 0x00}, -1030, "TALVO_Calypso_CloseSecureSession:SW=6400"},
        FailureCase{"Sw6A82", 0, {0x6A, 0x82}, -1030, "TALVO_Calypso_CloseSecureSession:SW=6A82"}),
    [](const auto &row) { return std::string(row.param.name); });

// The session is opened first because even this refusal, which sends nothing to the card, has to
// end it.
TEST_F(SecureSession, CloseWithoutAnswerBufferIsRefusedBeforeSending)
{
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, {1, 2, 3, 4, 0x90, 0x00}});
    ASSERT_EQ(open(), 0);
    start_trace();
    EXPECT_EQ(close(nullptr), -1020);
    EXPECT_EQ(trace(), "\nTALVO_Calypso_CloseSecureSession:null pointer (card_mac)");
    expect_exchange_fed(false);
}

// GET RESPONSE carries Le 00 first, then the last byte of the previous
// answer; the loop ends on the first answer that is not 6C xx alone.
TEST_F(SecureSession, GetResponseLoopFetchesTheDeferredAnswer)
{
    start_trace();
    const Bytes answer = {1, 2, 3, 4, 5, 6, 0x90, 0x00};
    // The 08 of this first answer is not used, as the first GET RESPONSE asks with 00. The 10 of
    // the second answer is what the next request carries.
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, {0x6C, 0x08}});
    fake::expect(fake::tcl_exchange(0xFF, get_response(0x00), 64), {0, {0x6C, 0x10}});
    fake::expect(fake::tcl_exchange(0xFF, get_response(0x10), 64), {0, answer});
    Bytes out(62, 0xEE);
    uint16_t out_len = 0;
    EXPECT_EQ(open(out.data(), &out_len), 0);
    // The length counts the final answer alone: 8 bytes less the status word.
    EXPECT_EQ(out_len, 6);
    EXPECT_EQ(trace(), "\nCard: Open secure session\n" + dump(kExHead, "Card< ", kOpen) +
                           dump(kExHead, "Card> ", {0x6C, 0x08}) +
                           dump(kExHead, "Card< ", get_response(0x00)) +
                           dump(kExHead, "Card> ", {0x6C, 0x10}) +
                           dump(kExHead, "Card< ", get_response(0x10)) +
                           dump(kExHead, "Card> ", answer) +
                           "\nTALVO_Calypso_OpenSecureSession:OK, last session NOT ratified (6)");
}

// No session is opened beforehand, and the close still succeeds: it doesn't depend on an earlier
// open. One round is enough here, since the first GET RESPONSE brings an answer that is not 6C xx.
TEST_F(SecureSession, GetResponseLoopServesTheCloseToo)
{
    fake::expect(fake::tcl_exchange(0xFF, kClose, 64), {0, {0x6C, 0x04}});
    fake::expect(fake::tcl_exchange(0xFF, get_response(0x00), 64), {0, {9, 8, 7, 6, 0x90, 0x00}});
    uint8_t card_mac[4] = {};
    EXPECT_EQ(close(card_mac), 0);
    EXPECT_EQ(Bytes(card_mac, card_mac + 4), (Bytes{9, 8, 7, 6}));
}

// A card that keeps answering 6C: after four GET RESPONSE the last answer
// is judged as the final one.
TEST_F(SecureSession, GetResponseLoopIsBounded)
{
    start_trace();
    // The four rounds are one request with 00 and three with the 10 taken from the answer before.
    // The fourth 6C 10 is then treated like any status word without a result of its own, giving
    // -1030, and is the one recorded.
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, {0x6C, 0x10}});
    fake::expect(fake::tcl_exchange(0xFF, get_response(0x00), 64), {0, {0x6C, 0x10}});
    for (int i = 0; i < 3; ++i)
        fake::expect(fake::tcl_exchange(0xFF, get_response(0x10), 64), {0, {0x6C, 0x10}});
    EXPECT_EQ(open(), -1030);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6C10);
    EXPECT_TRUE(trace().ends_with("\nTALVO_Calypso_OpenSecureSession:SW=6C10")) << trace();
}

// All four exchanges are scripted up front, two for the open and two for the close. The different
// driver errors, -2014 and -2012, keep the two calls apart in the checks.
TEST_F(SecureSession, GetResponseFailureIsTracedPerFunction)
{
    start_trace();
    fake::expect(fake::tcl_exchange(0xFF, kOpen, 64), {0, {0x6C, 0x08}});
    fake::expect(fake::tcl_exchange(0xFF, get_response(0x00), 64), {-2014, {}});
    fake::expect(fake::tcl_exchange(0xFF, kClose, 64), {0, {0x6C, 0x04}});
    fake::expect(fake::tcl_exchange(0xFF, get_response(0x00), 64), {-2012, {}});
    EXPECT_EQ(open(), -2014);
    // For a failed GET RESPONSE the function's line says GET RESP in place of the header bytes it
    // quotes when the first exchange fails.
    EXPECT_TRUE(trace().ends_with(
        "\nTALVO_Calypso_Exchange:TALVO_Tcl_Exchange:rc=-2014"
        "\nTALVO_Calypso_OpenSecureSession:TALVO_Calypso_Exchange(GET RESP):rc=-2014"))
        << trace();
    uint8_t card_mac[4] = {};
    EXPECT_EQ(close(card_mac), -2012);
    EXPECT_TRUE(trace().ends_with(
        "\nTALVO_Calypso_Exchange:TALVO_Tcl_Exchange:rc=-2012"
        "\nTALVO_Calypso_CloseSecureSession:TALVO_Calypso_Exchange(GET RESP):rc=-2012"))
        << trace();
}

}  // namespace
