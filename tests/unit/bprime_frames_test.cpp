/*
 * Tests the data-frame calls COM_R and COM_RA against a scripted fake driver: the bytes they send,
 * how they judge and deliver an answer, and how the frame counter they share moves. In the
 * table-driven tests a row scripts one exchange with fake::expect, the call is made, and the
 * result, the caller's buffer and the count are compared with the row. The counter is observed
 * from outside, by sending one more COM_R through expect_com_r_with_counter. The rows count on a
 * fresh counter at the start of a test, so the first frame carries control byte 02 or C2.
 */
#include <algorithm>
#include <array>
#include <ostream>

#include "bprime_frames.h"
#include "library_test.h"

namespace {

const Bytes kUid = {0x11, 0x22, 0x33, 0x44};
// Seven bytes long, so a frame that carries it has the length byte 08, one more than the APDU.
const Bytes kSelectMf = {0x94, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
// Seven bytes in all once answer() has appended its two check bytes, and the length byte 03 is
// that total less 4. The control byte 42 answers both 02 from COM_R and C2 from COM_RA, so one
// constant serves both commands.
const Bytes kOkAnswer = answer({0xAA, 0x42, 0x03, 0x90, 0x00});  // to counter 1

// n APDU bytes, none equal to the fill byte.
Bytes apdu_of(std::size_t n)
{
    Bytes apdu(n);
    // The modulo keeps the values at or below BF, clear of the EE that the tests fill their
    // buffers with, so an unwritten byte cannot pass for data. Index 192 starts again at 0.
    for (std::size_t i = 0; i < n; ++i)
        apdu[i] = static_cast<uint8_t>(i % 0xC0);
    return apdu;
}

enum class Command { ComR, ComRa };

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints. It makes a failure message name the command.
void PrintTo(Command command, std::ostream *os)
{
    *os << (command == Command::ComR ? "COM_R" : "COM_RA");
}

// Sends one data frame with the address nibbles 0x0A, 0x0A and the UID above.
int16_t send(Command command, const Bytes &apdu, uint8_t *resp, uint8_t *resp_len)
{
    // The calls take the length as a single byte. The tables stop at 255, which still fits; 256
    // would wrap to 0 and be passed on as an empty APDU.
    const auto n = static_cast<uint8_t>(apdu.size());
    return command == Command::ComR
               ? TALVO_Calypso_COM_R(0x0A, 0x0A, apdu.data(), n, resp, resp_len)
               : TALVO_Calypso_COM_RA(0x0A, 0x0A, kUid.data(), apdu.data(), n, resp, resp_len);
}

// --- Requests ---------------------------------------------------------------------

struct RequestCase {
    const char *name;
    Command command;
    // The low nibble comes first, as in the calls: addr_low 15 and addr_high F3 make the address
    // byte 35.
    uint8_t addr_low, addr_high;
    Bytes apdu;
    Bytes frame;  // as handed to the driver, check positions included
};

void PrintTo(const RequestCase &c, std::ostream *os)
{
    *os << c.name;
}

class DataRequest : public LibraryTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(DataRequest, SendsTheFrameInA254ByteBuffer)
{
    const RequestCase &c = GetParam();
    // Taken from the expected frame and not worked out from the arguments, so the test does not
    // repeat the nibble arithmetic it is meant to check.
    const uint8_t addr = c.frame[0];
    fake::expect(fake::b_exchange(c.frame, 254), {0, answer({addr, 0x42, 0x03, 0x90, 0x00})});
    std::array<uint8_t, 8> resp{};
    // Goes in as the capacity and comes back as the number of bytes delivered. Here 8 becomes 2:
    // the seven-byte answer less address, control byte, length byte and two check bytes.
    uint8_t resp_len = resp.size();
    const auto n = static_cast<uint8_t>(c.apdu.size());
    EXPECT_EQ(c.command == Command::ComR
                  ? TALVO_Calypso_COM_R(c.addr_low, c.addr_high, c.apdu.data(), n, resp.data(),
                                        &resp_len)
                  : TALVO_Calypso_COM_RA(c.addr_low, c.addr_high, kUid.data(), c.apdu.data(), n,
                                         resp.data(), &resp_len),
              0);
    // An ASSERT, because the lines below index the first call and would read out of bounds if
    // nothing had been sent.
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].args, (std::vector<unsigned>{1, 0x8000}));
    EXPECT_EQ(fake::calls()[0].bytes.size(), c.frame.size());
    EXPECT_EQ(resp_len, 2);
    EXPECT_EQ(resp[0], 0x90);
    EXPECT_EQ(resp[1], 0x00);
}

// A frame is address, control byte, length byte, APDU, the UID for COM_RA, and two check
// positions. The length byte is the APDU size plus 1 and leaves the UID out, so kSelectMf gives 08
// in both commands. The largest cases add up to 254: 3 + 249 + 2 for COM_R and 3 + 245 + 4 + 2 for
// COM_RA, whose UID costs four bytes of APDU.
INSTANTIATE_TEST_SUITE_P(
    Frames, DataRequest,
    ::testing::Values(
        RequestCase{"ComRaSelectFile", Command::ComRa, 0x0A, 0x0A, kSelectMf,
                    request(cat({{0xAA, 0xC2, 0x08}, kSelectMf, kUid}))},
        RequestCase{"ComREmpty", Command::ComR, 0x0A, 0x0A, {}, request({0xAA, 0x02, 0x01})},
        RequestCase{"ComRSelectFile", Command::ComR, 0x0A, 0x0A, kSelectMf,
                    request(cat({{0xAA, 0x02, 0x08}, kSelectMf}))},
        // Only the low four bits of each nibble argument count.
        RequestCase{"ComRNibblesAbove15",
                    Command::ComR,
                    0x15,
                    0xF3,
                    {0x00},
                    request({0x35, 0x02, 0x02, 0x00})},
        RequestCase{"ComRaNibblesAbove15",
                    Command::ComRa,
                    0x21,
                    0x4C,
                    {},
                    request(cat({{0xC1, 0xC2, 0x01}, kUid}))},
        // The largest requests fill the buffer to its last check position.
        RequestCase{"ComRLargest", Command::ComR, 0x0A, 0x0A, apdu_of(249),
                    request(cat({{0xAA, 0x02, 0xFA}, apdu_of(249)}))},
        RequestCase{"ComRaLargest", Command::ComRa, 0x0A, 0x0A, apdu_of(245),
                    request(cat({{0xAA, 0xC2, 0xF6}, apdu_of(245), kUid}))}),
    [](const auto &row) { return std::string(row.param.name); });

struct TooLongCase {
    const char *name;
    Command command;
    // Must stay at or below 255, since send() narrows it to one byte.
    std::size_t apdu_len;
};

void PrintTo(const TooLongCase &c, std::ostream *os)
{
    *os << c.name;
}

class TooLongApdu : public LibraryTest, public ::testing::WithParamInterface<TooLongCase> {};

// An APDU that does not fit the frame is refused before any exchange and
// changes nothing: the next frame still carries the number 1.
TEST_P(TooLongApdu, IsRefusedUnsent)
{
    const TooLongCase &c = GetParam();
    const Bytes apdu = apdu_of(c.apdu_len);
    std::array<uint8_t, 8> resp;
    // The fill and the count of 5 below are markers: a refusal has to leave both as they were.
    resp.fill(0xEE);
    uint8_t resp_len = 5;
    EXPECT_EQ(send(c.command, apdu, resp.data(), &resp_len), -1021);
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(resp_len, 5);
    EXPECT_TRUE(std::all_of(resp.begin(), resp.end(), [](uint8_t b) { return b == 0xEE; }));
    expect_com_r_with_counter(1);
}

// 250 and 246 are the first lengths that do not fit, each making a frame of 255 bytes. 255 is the
// most the length argument can hold; a size sum kept in eight bits would wrap there, 255 + 5
// becoming 4, and look small enough to send.
INSTANTIATE_TEST_SUITE_P(Lengths, TooLongApdu,
                         ::testing::Values(TooLongCase{"ComR250", Command::ComR, 250},
                                           TooLongCase{"ComR255", Command::ComR, 255},
                                           TooLongCase{"ComRa246", Command::ComRa, 246},
                                           TooLongCase{"ComRa255", Command::ComRa, 255}),
                         [](const auto &row) { return std::string(row.param.name); });

// --- Answers ----------------------------------------------------------------------

enum class Out { Both, NoBuffer, NoCount };

// One answer and what it may change. count_set is separate from stored because a six-byte answer
// sets the count to 0 with nothing stored, while a refused answer leaves the count at the
// capacity.
struct AnswerCase {
    const char *name;
    fake::Reply reply;  // to a frame sent with counter 1
    uint8_t capacity;
    // Selects which output pointer, if either, is passed as null.
    Out out;
    int16_t result;
    Bytes stored;     // the response delivered; empty when nothing is stored
    bool count_set;   // else the count keeps the capacity
    uint8_t counter;  // carried by the next frame: 2 advanced, 0 cleared, 1 unchanged
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class DataAnswer : public LibraryTest,
                   public ::testing::WithParamInterface<std::tuple<Command, AnswerCase>> {};

// COM_R and COM_RA handle their answers alike.
TEST_P(DataAnswer, DeliversAndMovesTheCounterAsTheTableSays)
{
    const auto &[command, c] = GetParam();
    // The empty APDU keeps the request minimal: length byte 01, with the UID straight after it for
    // COM_RA. Both control bytes carry counter 1, which the answers in the table are built for.
    const Bytes frame = command == Command::ComR ? request({0xAA, 0x02, 0x01})
                                                 : request(cat({{0xAA, 0xC2, 0x01}, kUid}));
    fake::expect(fake::b_exchange(frame, 254), c.reply);
    // One byte more than the largest capacity a uint8_t can state, so even at capacity 255 a write
    // just past the limit lands in filled memory and is noticed.
    std::array<uint8_t, 256> resp;
    resp.fill(0xEE);
    uint8_t resp_len = c.capacity;
    EXPECT_EQ(send(command, {}, c.out == Out::NoBuffer ? nullptr : resp.data(),
                   c.out == Out::NoCount ? nullptr : &resp_len),
              c.result);
    // In the NoCount rows resp_len is not passed at all and still holds the capacity, which is why
    // those rows have count_set false.
    EXPECT_EQ(resp_len, c.count_set ? c.stored.size() : c.capacity);
    EXPECT_EQ(Bytes(resp.begin(), resp.begin() + c.stored.size()), c.stored);
    // Catches a call that copies the whole answer and cuts only the count: with capacity 1 the
    // second byte must still be EE.
    EXPECT_TRUE(std::all_of(resp.begin() + c.stored.size(), resp.end(),
                            [](uint8_t b) { return b == 0xEE; }));
    // Comes last because it is an exchange of its own and moves the counter again.
    expect_com_r_with_counter(c.counter);
}

// 249 response bytes: the largest answer fills the 254-byte buffer.
Bytes longest_response()
{
    // 254 less address, control byte, length byte and two check bytes. The length byte that goes
    // with it is FA, or 254 - 4.
    return apdu_of(249);
}

// The rows fix the order of the tests: fewer than four bytes gives -1002, then a wrong address
// -1000, then a wrong control byte -1001, and these three leave the counter alone. Data is stored
// next, and a cut to the capacity (-1004) wins over a wrong length byte (-1002); both deliver what
// fits and clear the counter, as a driver failure does without delivering. Answers of four and six
// bytes succeed with no data and still advance the counter.
INSTANTIATE_TEST_SUITE_P(
    Answers, DataAnswer,
    ::testing::Combine(
        ::testing::Values(Command::ComR, Command::ComRa),
        ::testing::Values(
            AnswerCase{"StatusWordOnly", {0, kOkAnswer}, 16, Out::Both, 0, {0x90, 0x00}, true, 2},
            AnswerCase{"DataAndStatusWord",
                       {0, answer({0xAA, 0x42, 0x04, 0x01, 0x90, 0x00})},
                       16,
                       Out::Both,
                       0,
                       {0x01, 0x90, 0x00},
                       true,
                       2},
            AnswerCase{"Largest",
                       {0, answer(cat({{0xAA, 0x42, 0xFA}, longest_response()}))},
                       255,
                       Out::Both,
                       0,
                       longest_response(),
                       true,
                       2},
            AnswerCase{"LargestExactFit",
                       {0, answer(cat({{0xAA, 0x42, 0xFA}, longest_response()}))},
                       249,
                       Out::Both,
                       0,
                       longest_response(),
                       true,
                       2},
            AnswerCase{"DriverFailure", {-2014, {}}, 16, Out::Both, -2014, {}, false, 0},
            AnswerCase{"ThreeBytes", {0, {0xAA, 0x42, 0x03}}, 16, Out::Both, -1002, {}, false, 1},
            AnswerCase{"Empty", {0, {}}, 16, Out::Both, -1002, {}, false, 1},
            AnswerCase{"ShortBeforeAddress",
                       {0, {0xAB, 0x40, 0x03}},
                       16,
                       Out::Both,
                       -1002,
                       {},
                       false,
                       1},
            AnswerCase{"WrongAddress",
                       {0, answer({0xAB, 0x42, 0x03, 0x90, 0x00})},
                       16,
                       Out::Both,
                       -1000,
                       {},
                       false,
                       1},
            AnswerCase{"AddressBeforeKind",
                       {0, answer({0xAB, 0x40, 0x03, 0x90, 0x00})},
                       16,
                       Out::Both,
                       -1000,
                       {},
                       false,
                       1},
            AnswerCase{"PreviousControlByte",
                       {0, answer({0xAA, 0x40, 0x03, 0x90, 0x00})},
                       16,
                       Out::Both,
                       -1001,
                       {},
                       false,
                       1},
            AnswerCase{"RequestControlByte",
                       {0, answer({0xAA, 0x02, 0x03, 0x90, 0x00})},
                       16,
                       Out::Both,
                       -1001,
                       {},
                       false,
                       1},
            AnswerCase{"FourBytes", {0, answer({0xAA, 0x42})}, 16, Out::Both, 0, {}, true, 2},
            AnswerCase{"SixBytes",
                       {0, answer({0xAA, 0x42, 0x02, 0x90})},
                       16,
                       Out::Both,
                       0,
                       {},
                       true,
                       2},
            AnswerCase{"SixBytesNoCount",
                       {0, answer({0xAA, 0x42, 0x02, 0x90})},
                       16,
                       Out::NoCount,
                       0,
                       {},
                       false,
                       2},
            AnswerCase{"SixBytesNoBuffer",
                       {0, answer({0xAA, 0x42, 0x02, 0x90})},
                       16,
                       Out::NoBuffer,
                       0,
                       {},
                       true,
                       2},
            AnswerCase{"WrongLengthByte",
                       {0, answer({0xAA, 0x42, 0x05, 0x90, 0x00})},
                       16,
                       Out::Both,
                       -1002,
                       {0x90, 0x00},
                       true,
                       0},
            AnswerCase{"CutToCapacity1", {0, kOkAnswer}, 1, Out::Both, -1004, {0x90}, true, 0},
            AnswerCase{"CutToCapacity0", {0, kOkAnswer}, 0, Out::Both, -1004, {}, true, 0},
            AnswerCase{"CutWithWrongLengthByte",
                       {0, answer({0xAA, 0x42, 0x09, 0x90, 0x00})},
                       1,
                       Out::Both,
                       -1004,
                       {0x90},
                       true,
                       0},
            // Without somewhere to store the data the length byte goes untested.
            AnswerCase{"NoBufferWrongLengthByte",
                       {0, answer({0xAA, 0x42, 0x09, 0x90, 0x00})},
                       5,
                       Out::NoBuffer,
                       0,
                       {},
                       false,
                       2},
            AnswerCase{"NoCount", {0, kOkAnswer}, 16, Out::NoCount, 0, {}, false, 2})),
    [](const auto &row) {
        // Combine crosses each answer with both commands, so the command has to be part of the
        // name to keep it unique, as in ComRStatusWordOnly and ComRaStatusWordOnly.
        return std::string(std::get<0>(row.param) == Command::ComR ? "ComR" : "ComRa") +
               std::get<1>(row.param).name;
    });

// --- The frame counter ------------------------------------------------------------

class FrameCounter : public LibraryTest {};

// From load, after APGEN and after 7 the frames are numbered 1, 2, ..., 7, 0;
// COM_R and COM_RA share the one counter.
TEST_F(FrameCounter, CountsModulo8AndRestartsAtOneAfterApgen)
{
    // Two frames move the counter on to 3, so that a restart at 1 can be told from simply counting
    // on.
    expect_com_r_with_counter(1);
    expect_com_r_with_counter(2);

    fake::expect(fake::b_exchange(request({0x00, 0x0B, 0x3F, 0x80}), 128),
                 {0, answer(cat({{0x00, 0x07}, kUid}))});
    uint8_t uid[4];
    // The data buffer and its count may both be null when just the UID is wanted; the counter
    // restarts all the same.
    ASSERT_EQ(TALVO_Calypso_APGEN(0, 1, 1, 0xFF, nullptr, nullptr, uid), 0);

    // Control byte C2 is COM_RA with counter 1, the restarted value. The COM_R frames that follow
    // go on from 2, which shows that COM_RA advanced the same counter.
    fake::expect(fake::b_exchange(request(cat({{0xAA, 0xC2, 0x08}, kSelectMf, kUid})), 254),
                 {0, kOkAnswer});
    uint8_t resp[64];
    uint8_t resp_len = sizeof resp;
    ASSERT_EQ(send(Command::ComRa, kSelectMf, resp, &resp_len), 0);
    // The closing 0 and 1 take the count through the wrap: 7 is followed by 0, and 0 by 1.
    for (uint8_t counter : {2, 3, 4, 5, 6, 7, 0, 1})
        expect_com_r_with_counter(counter);
}

// A driver that reports more than the 254 bytes it was given: the answer is
// taken as the whole buffer, nothing beyond it is read.
TEST_F(FrameCounter, AnswerLengthBeyondTheBufferIsCutToIt)
{
    fake::Reply reply{0, answer({0xAA, 0x42, 0x03, 0x90, 0x00})};
    // The reply still holds just seven bytes; only the length the driver reports is inflated.
    reply.reported_len = 0xFFFF;
    fake::expect(fake::b_exchange(request({0xAA, 0x02, 0x01}), 254), reply);
    // Larger than the 249 bytes that can arrive, so the result is -1002 for the length byte and
    // not -1004 for a cut.
    uint8_t resp[255];
    uint8_t resp_len = sizeof resp;
    // m = 254: the length byte 03 is not m - 4, the data is m - 5 bytes.
    EXPECT_EQ(TALVO_Calypso_COM_R(0x0A, 0x0A, nullptr, 0, resp, &resp_len), -1002);
    EXPECT_EQ(resp_len, 249);
    // Data starts at offset 3 of the driver buffer. 90 00 is the response, 5A A5 are the answer's
    // check bytes at offsets 5 and 6, and CC at offset 7 is already past the scripted answer but
    // still inside the buffer.
    EXPECT_EQ(Bytes(resp, resp + 5), (Bytes{0x90, 0x00, 0x5A, 0xA5, 0xCC}));
    // The wrong length byte clears the counter here just as in the WrongLengthByte row.
    expect_com_r_with_counter(0);
}

}  // namespace
