/*
 * Tests the calls that come before data frames, and the one that ends a link, against a scripted
 * fake driver: reader set-up, APGEN, ATTRIB, DISC and the unavailable WAIT. A test scripts the
 * expected driver calls first, then makes the library call and compares result, outputs and, where
 * it matters, the trace. APGEN and the acknowledged commands also have to treat the COM_R frame
 * counter correctly: APGEN sets it to 1 when it takes an answer, while ATTRIB and DISC leave it
 * alone. That is checked by sending a COM_R afterwards with expect_com_r_with_counter.
 */
#include <algorithm>
#include <array>
#include <ostream>

#include "bprime_frames.h"
#include "library_test.h"

namespace {

class BprimeLink : public LibraryTest {};

// The anonymous namespace gives this name, like Out and Command below, internal linkage, so
// another test file can define its own without a clash.
const Bytes kUid = {0x11, 0x22, 0x33, 0x44};
// The request for the arguments 0, 1, 1, 0xFF, which the answer tests use throughout; change it
// together with their call.
const Bytes kApgenRequest = request({0x00, 0x0B, 0x3F, 0x80});

// --- Reader set-up ---------------------------------------------------------

struct SetUpCase {
    const char *name;
    std::size_t failing_step;  // index into the steps, or kSteps for none
    int16_t result;
};

void PrintTo(const SetUpCase &c, std::ostream *os)
{
    *os << c.name;
}

// Serves as the array size and also as the "none" value of failing_step, since it lies one past
// the last index and matches no step.
constexpr std::size_t kSteps = 5;

class ReaderSetUp : public LibraryTest, public ::testing::WithParamInterface<SetUpCase> {};

// The first configuration's status is ignored; any later failure stops the set-up.
TEST_P(ReaderSetUp, RunsTheStepsInOrderAndStopsAtAFailure)
{
    const SetUpCase &c = GetParam();
    // The order is part of the check: both configurations, then the two register writes, and the
    // field switched on last.
    const std::array<fake::Call, kSteps> steps = {fake::set_config(1), fake::set_config(2),
                                                  fake::write_rc_register(0x17, 0x23),
                                                  fake::write_rc_register(0x1D, 0xFE),
                                                  fake::control_rf(1)};
    // Index of the last call to script. Step 0 may fail without ending the run, so all five are
    // scripted; failing_step 2 gives 2, and kSteps is brought down to 4 so that the loop stays
    // inside the array.
    const std::size_t last =
        c.failing_step == 0 ? kSteps - 1 : std::min(c.failing_step, kSteps - 1);
    // The failing step answers -2002 and the others 0. With failing_step equal to kSteps no index
    // matches and the whole run succeeds.
    for (std::size_t i = 0; i <= last; ++i)
        fake::expect(steps[i], {static_cast<int16_t>(i == c.failing_step ? -2002 : 0), {}});
    start_trace();
    EXPECT_EQ(TALVO_ConfigureForCalypso(), c.result);
    // Tracing is on, yet the set-up must write nothing to it, whether it succeeds or fails.
    EXPECT_EQ(trace(), "");
}

// ResetFails expects 0 although its first call reports -2002; the same status from a later step is
// handed to the caller unchanged.
INSTANTIATE_TEST_SUITE_P(
    Steps, ReaderSetUp,
    ::testing::Values(SetUpCase{"AllSucceed", kSteps, 0}, SetUpCase{"ResetFails", 0, 0},
                      SetUpCase{"TypeBFails", 1, -2002}, SetUpCase{"Register17Fails", 2, -2002},
                      SetUpCase{"Register1DFails", 3, -2002}, SetUpCase{"FieldFails", 4, -2002}),
    [](const auto &row) { return std::string(row.param.name); });

// --- APGEN requests ----------------------------------------------------------

struct ApgenRequestCase {
    const char *name;
    uint8_t address;
    // This flag and the next are integers tested for being non-zero: the row with -7 and 2 gets
    // the long form with 80.
    int32_t long_form;
    int32_t with_0x80;
    uint8_t param;
    Bytes head;  // the request before its check bytes
};

void PrintTo(const ApgenRequestCase &c, std::ostream *os)
{
    *os << c.name;
}

class ApgenRequest : public LibraryTest, public ::testing::WithParamInterface<ApgenRequestCase> {};

TEST_P(ApgenRequest, SendsTheFrameInA128ByteBuffer)
{
    const ApgenRequestCase &c = GetParam();
    // The answer has to carry the masked address, not the argument: 3A is sent as 0A, so 0A must
    // come back.
    const uint8_t addr = c.head[0];
    // The answer is address, kind 07, the four UID bytes, two more data bytes and the check bytes.
    fake::expect(fake::b_exchange(request(c.head), 128),
                 {0, answer(cat({{addr, 0x07}, kUid, {0xE1, 0xE2}}))});
    std::array<uint8_t, 4> uid{};
    std::array<uint8_t, 16> data{};
    uint8_t data_len = data.size();
    EXPECT_EQ(TALVO_Calypso_APGEN(c.address, c.long_form, c.with_0x80, c.param, data.data(),
                                  &data_len, uid.data()),
              0);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].args, (std::vector<unsigned>{1, 0x8000}));
    EXPECT_EQ(Bytes(uid.begin(), uid.end()), kUid);
    // The data handed out begins with the UID, so those four bytes reach the caller twice: in uid
    // and at the front of data. Here data_len goes from 16 to 6.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + data_len), cat({kUid, {0xE1, 0xE2}}));
}

// The third byte is the low six bits of param, with 40 added in the short form: FF gives 3F long
// and 7F short, 01 gives 41 short, and 41 gives 01 long. The fourth byte, 80 or 00, exists only in
// the long form, so the short form has no place for argument 3.
INSTANTIATE_TEST_SUITE_P(
    Forms, ApgenRequest,
    ::testing::Values(
        ApgenRequestCase{"LongWith80", 0, 1, 1, 0xFF, {0x00, 0x0B, 0x3F, 0x80}},
        ApgenRequestCase{"LongWith00", 0, 1, 0, 0xFF, {0x00, 0x0B, 0x3F, 0x00}},
        ApgenRequestCase{"ShortIgnoresArgument3", 0, 0, 1, 0xFF, {0x00, 0x0B, 0x7F}},
        ApgenRequestCase{"ShortWithLowParameter", 0x05, 0, 0, 0x01, {0x05, 0x0B, 0x41}},
        // Only the address's low four bits are sent, and the answer is compared with them.
        ApgenRequestCase{"AddressAbove15", 0x3A, -7, 2, 0x41, {0x0A, 0x0B, 0x01, 0x80}}),
    [](const auto &row) { return std::string(row.param.name); });

// --- APGEN answers -------------------------------------------------------------

enum class Out { All, NoData, NoCount, NoUid };

// One APGEN answer and what it may change. uid_stored is separate from data because a missing or
// too small data buffer does not stop the UID from being delivered.
struct ApgenAnswerCase {
    const char *name;
    fake::Reply reply;
    uint8_t capacity;
    // Selects which output pointer, if any, is passed as null.
    Out out;
    int16_t result;
    Bytes data;      // delivered; empty when nothing is stored
    bool count_set;  // else the count keeps the capacity
    bool uid_stored;
    uint8_t counter;  // afterwards: 1 when APGEN took the answer, else still 2
};

void PrintTo(const ApgenAnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class ApgenAnswer : public LibraryTest, public ::testing::WithParamInterface<ApgenAnswerCase> {};

// The counter is first moved to 2, so that APGEN's setting it to 1 shows.
TEST_P(ApgenAnswer, StoresWhatTheTableSays)
{
    const ApgenAnswerCase &c = GetParam();
    expect_com_r_with_counter(1);

    fake::expect(fake::b_exchange(kApgenRequest, 128), c.reply);
    // 256 bytes, one more than the largest capacity a uint8_t can state, so a write past the
    // capacity always has filled memory to show up in.
    std::array<uint8_t, 256> data;
    data.fill(0xEE);
    std::array<uint8_t, 4> uid = {0xEE, 0xEE, 0xEE, 0xEE};
    // Set for the NoCount row too, where it is not passed and must therefore still hold the
    // capacity afterwards.
    uint8_t data_len = c.capacity;
    EXPECT_EQ(TALVO_Calypso_APGEN(0, 1, 1, 0xFF, c.out == Out::NoData ? nullptr : data.data(),
                                  c.out == Out::NoCount ? nullptr : &data_len,
                                  c.out == Out::NoUid ? nullptr : uid.data()),
              c.result);

    EXPECT_EQ(data_len, c.count_set ? c.data.size() : c.capacity);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + c.data.size()), c.data);
    // What lies behind the delivered bytes must still be the fill, so an answer cut to 5 may not
    // have touched the sixth byte.
    EXPECT_TRUE(
        std::all_of(data.begin() + c.data.size(), data.end(), [](uint8_t b) { return b == 0xEE; }));
    // A refused answer must leave the UID as it was, not partly overwritten.
    EXPECT_EQ(Bytes(uid.begin(), uid.end()), c.uid_stored ? kUid : Bytes(4, 0xEE));

    expect_com_r_with_counter(c.counter);
}

// 124 data bytes: the largest APGEN answer fills the 128-byte buffer.
Bytes longest_data()
{
    Bytes data = kUid;
    // The size is read again on every pass, so the loop appends 120 bytes, 0 to 77 hex, behind the
    // UID. None of them equals the fill EE.
    for (int i = 0; data.size() < 124; ++i)
        data.push_back(static_cast<uint8_t>(i));
    return data;
}

// The rows fix the order of the tests: fewer than eight bytes gives -1002, then a wrong address
// -1000, then a wrong kind -1001, and these leave all outputs and the counter alone. Eight is
// address, kind, UID and check bytes; the data is the total less 4. A cut to the capacity returns
// -1004 but still counts as an answer taken: the UID is stored and the counter becomes 1, whereas
// a cut data frame clears it. Without a data buffer or count there is no cut, even at capacity 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, ApgenAnswer,
    ::testing::Values(
        ApgenAnswerCase{"DriverFailure", {-2014, {}}, 16, Out::All, -2014, {}, false, false, 2},
        ApgenAnswerCase{"SevenBytes",
                        {0, answer({0x00, 0x07, 0x11, 0x22, 0x33})},
                        16,
                        Out::All,
                        -1002,
                        {},
                        false,
                        false,
                        2},
        ApgenAnswerCase{"ShortBeforeAddress",
                        {0, answer({0x01, 0x08, 0x11})},
                        16,
                        Out::All,
                        -1002,
                        {},
                        false,
                        false,
                        2},
        ApgenAnswerCase{"WrongAddress",
                        {0, answer(cat({{0x01, 0x07}, kUid}))},
                        16,
                        Out::All,
                        -1000,
                        {},
                        false,
                        false,
                        2},
        ApgenAnswerCase{"AddressBeforeKind",
                        {0, answer(cat({{0x01, 0x08}, kUid}))},
                        16,
                        Out::All,
                        -1000,
                        {},
                        false,
                        false,
                        2},
        ApgenAnswerCase{"WrongKind",
                        {0, answer(cat({{0x00, 0x01}, kUid}))},
                        16,
                        Out::All,
                        -1001,
                        {},
                        false,
                        false,
                        2},
        ApgenAnswerCase{"EightBytesFitCapacity4",
                        {0, answer(cat({{0x00, 0x07}, kUid}))},
                        4,
                        Out::All,
                        0,
                        kUid,
                        true,
                        true,
                        1},
        ApgenAnswerCase{"EightBytesCapacity0",
                        {0, answer(cat({{0x00, 0x07}, kUid}))},
                        0,
                        Out::All,
                        -1004,
                        {},
                        true,
                        true,
                        1},
        ApgenAnswerCase{"CutToCapacity",
                        {0, answer(cat({{0x00, 0x07}, kUid, {1, 2, 3}}))},
                        5,
                        Out::All,
                        -1004,
                        cat({kUid, {1}}),
                        true,
                        true,
                        1},
        ApgenAnswerCase{"Longest",
                        {0, answer(cat({{0x00, 0x07}, longest_data()}))},
                        255,
                        Out::All,
                        0,
                        longest_data(),
                        true,
                        true,
                        1},
        ApgenAnswerCase{"LongestExactFit",
                        {0, answer(cat({{0x00, 0x07}, longest_data()}))},
                        124,
                        Out::All,
                        0,
                        longest_data(),
                        true,
                        true,
                        1},
        ApgenAnswerCase{"NoDataBuffer",
                        {0, answer(cat({{0x00, 0x07}, kUid, {1, 2}}))},
                        1,
                        Out::NoData,
                        0,
                        {},
                        false,
                        true,
                        1},
        ApgenAnswerCase{"NoCount",
                        {0, answer(cat({{0x00, 0x07}, kUid, {1, 2}}))},
                        1,
                        Out::NoCount,
                        0,
                        {},
                        false,
                        true,
                        1},
        ApgenAnswerCase{"NoUid",
                        {0, answer(cat({{0x00, 0x07}, kUid, {1, 2}}))},
                        16,
                        Out::NoUid,
                        0,
                        cat({kUid, {1, 2}}),
                        true,
                        false,
                        1}),
    [](const auto &row) { return std::string(row.param.name); });

// --- ATTRIB and DISC -------------------------------------------------------------

TEST_F(BprimeLink, AttribSendsTheUidBehindTheAddressByte)
{
    // Both exchanges are scripted before the first call and are used up in order.
    fake::expect(fake::b_exchange(request(cat({{0xAA, 0x0F}, kUid})), 254),
                 {0, answer({0xAA, 0x01})});
    fake::expect(fake::b_exchange(request(cat({{0x35, 0x0F}, kUid})), 254),
                 {0, answer({0x35, 0x01})});
    EXPECT_EQ(TALVO_Calypso_ATTRIB(0x0A, 0x0A, kUid.data()), 0);
    // Only the low four bits of each nibble argument count.
    EXPECT_EQ(TALVO_Calypso_ATTRIB(0x15, 0xF3, kUid.data()), 0);
}

TEST_F(BprimeLink, DiscSendsTheAddressByteAndCommand)
{
    fake::expect(fake::b_exchange(request({0xAA, 0x03}), 254), {0, answer({0xAA, 0x01})});
    fake::expect(fake::b_exchange(request({0x42, 0x03}), 254), {0, answer({0x42, 0x01})});
    EXPECT_EQ(TALVO_Calypso_DISC(0x0A, 0x0A), 0);
    // Different nibbles show the order of the arguments: low 2 and high 4 make 42, where swapped
    // ones would make 24.
    EXPECT_EQ(TALVO_Calypso_DISC(0x12, 0x34), 0);
}

enum class Command { Attrib, Disc };

void PrintTo(Command command, std::ostream *os)
{
    *os << (command == Command::Attrib ? "ATTRIB" : "DISC");
}

// The answers are written for address AA, which both commands use in the test below.
struct AcknowledgeCase {
    const char *name;
    fake::Reply reply;
    int16_t result;
};

void PrintTo(const AcknowledgeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Acknowledge : public LibraryTest,
                    public ::testing::WithParamInterface<std::tuple<Command, AcknowledgeCase>> {};

// ATTRIB and DISC test their answers alike; only ATTRIB traces a wrong kind.
TEST_P(Acknowledge, TestsTheAnswerInOrder)
{
    const auto &[command, c] = GetParam();
    // Tracing has to be on before the call, since the trace is part of what is compared.
    start_trace();
    int16_t result;
    // The commands differ in their request: ATTRIB carries the UID and DISC does not. Both offer
    // the driver 254 bytes and accept the same answer.
    if (command == Command::Attrib) {
        fake::expect(fake::b_exchange(request(cat({{0xAA, 0x0F}, kUid})), 254), c.reply);
        result = TALVO_Calypso_ATTRIB(0x0A, 0x0A, kUid.data());
    } else {
        fake::expect(fake::b_exchange(request({0xAA, 0x03}), 254), c.reply);
        result = TALVO_Calypso_DISC(0x0A, 0x0A);
    }
    EXPECT_EQ(result, c.result);
    // The driver status has to be looked at as well as the result: in DriverStatusMinus1001 the
    // result is also -1001, but it comes from the driver and there is no answer to trace.
    const bool traced = command == Command::Attrib && c.reply.status == 0 && c.result == -1001;
    // The trace shows the address and kind received, AA and 02, without the two check bytes.
    EXPECT_EQ(trace(), traced ? "\nTALVO_Calypso_ATTRIB: AA02\n" : "");
    // Neither command touches the frame counter.
    expect_com_r_with_counter(1);
}

// An acknowledgement is exactly four bytes: address, 01 and two check bytes. Three and five bytes
// both give -1002, unlike APGEN, which takes longer answers. The address is tested before the
// kind, so AB 02, wrong in both, gives -1000.
INSTANTIATE_TEST_SUITE_P(
    Answers, Acknowledge,
    ::testing::Combine(
        ::testing::Values(Command::Attrib, Command::Disc),
        ::testing::Values(AcknowledgeCase{"Accepted", {0, answer({0xAA, 0x01})}, 0},
                          AcknowledgeCase{"DriverFailure", {-2014, {}}, -2014},
                          // A driver status that happens to equal a library code is still
                          // the driver's: no answer is read or traced.
                          AcknowledgeCase{"DriverStatusMinus1001", {-1001, {}}, -1001},
                          AcknowledgeCase{"ThreeBytes", {0, {0xAA, 0x01, 0x5A}}, -1002},
                          AcknowledgeCase{"FiveBytes", {0, answer({0xAA, 0x01, 0x00})}, -1002},
                          AcknowledgeCase{"Empty", {0, {}}, -1002},
                          AcknowledgeCase{"WrongAddress", {0, answer({0xAB, 0x01})}, -1000},
                          AcknowledgeCase{"AddressBeforeKind", {0, answer({0xAB, 0x02})}, -1000},
                          AcknowledgeCase{"WrongKind", {0, answer({0xAA, 0x02})}, -1001})),
    [](const auto &row) {
        // The command is put in front because each answer is run for both, and GoogleTest needs
        // distinct names.
        return std::string(std::get<0>(row.param) == Command::Attrib ? "Attrib" : "Disc") +
               std::get<1>(row.param).name;
    });

TEST_F(BprimeLink, WaitIsNotAvailable)
{
    start_trace();
    // The refusal is a fixed result: the driver is not called and nothing is traced, even with
    // tracing on.
    EXPECT_EQ(TALVO_Calypso_WAIT(), -100);
    EXPECT_TRUE(fake::calls().empty());
    EXPECT_EQ(trace(), "");
}

}  // namespace
