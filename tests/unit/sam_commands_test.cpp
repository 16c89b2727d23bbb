/*
 * Tests the SAM commands against a scripted driver: a test registers the expected exchange and its
 * reply, calls a command, and checks the return value, the recorded status word, the output area
 * or the trace text. kOps describes the commands once, and Column indexes both it and the status
 * table, so all three must keep the same order. SamCommandTest supplies the output area and run(),
 * which the parameterised suites use or replace with calls of their own. Where a trace is compared
 * it is compared in full, so start_trace() must follow any preparing exchange and precede the call
 * under test.
 */
#include "library_test.h"

#include <array>
#include <cstdio>
#include <ostream>
#include <tuple>
#include <utility>

namespace {

// Head text that dump() puts in front of every SAM command and answer; GetChallengeTraceOnSuccess
// shows the resulting layout literally.
const std::string kHead = "TALVO_CalypsoSam_Exchange: ";

const Bytes kDiversifier = {0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};
const Bytes kCardMac = {0xA1, 0xB2, 0xC3, 0xD4};
const Bytes kOpenData = {0x03, 0x0A, 0x5B, 0x8C, 0x7D};  // a card's session opening data
const Bytes kUpdateData = {0x00, 0xB2, 0x01, 0x3C, 0x00};
const Bytes kChallenge = {0x11, 0x22, 0x33, 0x44};
const Bytes kSamMac = {0x5A, 0x6B, 0x7C, 0x8D};
const Bytes kOk = {0x90, 0x00};

// Data bytes 0x00, 0x01, ... of any length a test hands over.
Bytes counting(std::size_t n)
{
    // The cast below wraps, so byte 256 is 0x00 again. A shorter run is always the start of a
    // longer one, which is why counting(249) equals the first 249 bytes of kMuchData.
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}
// As long as a uint16_t length can state, so even the 0xFFFF cases pass a pointer with that many
// real bytes behind it.
const Bytes kMuchData = counting(0xFFFF);

// The cast drops anything above 65535, so this suits only the short constants passed to the
// commands here.
uint16_t size16(const Bytes &bytes)
{
    return static_cast<uint16_t>(bytes.size());
}

// A 4-byte result area followed by 4 guard bytes, all preset.
using Output = std::array<uint8_t, 8>;
// Must differ from the bytes of every expected result, or a missing write would look like a
// correct one. The results used here hold 11 22 33 44, 5A 6B 7C 8D or 00 to 03.
constexpr uint8_t kUntouched = 0xEE;

Output untouched()
{
    Output out;
    out.fill(kUntouched);
    return out;
}

// The expected output area after a success. An empty result gives the same as untouched(), and a
// 4-byte one leaves the four guard bytes at 0xEE. std::copy checks no bounds, so a result may have
// at most 8 bytes.
Output holding(const Bytes &result)
{
    Output out = untouched();
    std::copy(result.begin(), result.end(), out.begin());
    return out;
}

// Four upper-case digits with leading zeros, as the traces print a status word: 0x0000 becomes
// "0000". The buffer has a fifth char for the terminator.
std::string hex4(uint16_t value)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

// Each command, called with fixed inputs, and what it must send.
struct Operation {
    const char *name;
    const char *label;    // names the command in its failure texts
    std::string leading;  // what its leading text puts in a trace file
    Bytes apdu;
    // Answer space the command must offer the driver, status word included; 64 leaves room for 62
    // data bytes.
    unsigned capacity;
    Bytes result;  // the data of a successful answer, written to the output area
    // A plain function pointer, so the lambdas can't capture and take their inputs from the
    // constants above. Commands that deliver no data ignore the argument.
    int16_t (*call)(uint8_t *out);
};

// Positions in kOps and in SwRow::status. A new command needs its entry at the same place in all
// three; kOperations must stay last, as it serves as the count.
enum Column {
    kSelectDiversifier,
    kGetChallenge,
    kDigestInit,
    kDigestInitOld,
    kDigestUpdate,
    kDigestClose,
    kDigestAuthenticate,
    kOperations
};

// The fifth byte of each APDU is a length: for DigestInit 0x07 covers 0x30, 0x79 and the 5 bytes
// of kOpenData, while GetChallenge and DigestClose send no data and put the 4 bytes they expect
// there. The entries copy the byte constants during start-up, so those must be defined earlier in
// this file. A label can differ from the function called, as SelectDiversifier's does with its
// _Atr ending.
const Operation kOps[kOperations] = {
    {"SelectDiversifier",
     "TALVO_CalypsoSam_SelectDiversifier_Atr",
     "\nSAM : Select Diversifier\n",
     cat({{0x94, 0x14, 0x00, 0x00, 0x08}, kDiversifier}),
     64,
     {},
     [](uint8_t *) { return TALVO_CalypsoSam_SelectDiversifier(kDiversifier.data()); }},
    {"GetChallenge",
     "TALVO_CalypsoSam_GetChallenge",
     "\nSAM : Get Challenge\n",
     {0x94, 0x84, 0x00, 0x00, 0x04},
     64,
     kChallenge,
     [](uint8_t *out) { return TALVO_CalypsoSam_GetChallenge(out); }},
    {"DigestInit",
     "TALVO_CalypsoSam_DigestInit",
     "\nSAM : Digest init\n",
     cat({{0x94, 0x8A, 0x00, 0xFF, 0x07, 0x30, 0x79}, kOpenData}),
     256,
     {},
     [](uint8_t *) {
         // The first two arguments travel as the first two data bytes, behind a fixed 0xFF in the
         // fourth header byte.
         return TALVO_CalypsoSam_DigestInit(0x30, 0x79, kOpenData.data(), size16(kOpenData));
     }},
    {"DigestInit_Old",
     "TALVO_CalypsoSam_DigestInit_Old",
     "\nSAM : Digest init\n",
     cat({{0x94, 0x8A, 0x00, 0x21, 0x05}, kOpenData}),
     256,
     {},
     [](uint8_t *) {
         // Here the first argument becomes the fourth header byte itself, so the data field holds
         // nothing but kOpenData.
         return TALVO_CalypsoSam_DigestInit_Old(0x21, kOpenData.data(), size16(kOpenData));
     }},
    {"DigestUpdate",
     "TALVO_CalypsoSam_DigestUpdate",
     "\nSAM : Digest update\n",
     cat({{0x94, 0x8C, 0x00, 0x00, 0x05}, kUpdateData}),
     128,
     {},
     [](uint8_t *) {
         return TALVO_CalypsoSam_DigestUpdate(kUpdateData.data(), size16(kUpdateData));
     }},
    {"DigestClose",
     "TALVO_CalypsoSam_DigestClose",
     "\nDigest close...\n",
     {0x94, 0x8E, 0x00, 0x00, 0x04},
     64,
     kSamMac,
     [](uint8_t *out) { return TALVO_CalypsoSam_DigestClose(out); }},
    {"DigestAuthenticate",
     "TALVO_CalypsoSam_DigestAuthenticate",
     "",
     cat({{0x94, 0x82, 0x00, 0x00, 0x04}, kCardMac}),
     64,
     {},
     [](uint8_t *) { return TALVO_CalypsoSam_DigestAuthenticate(kCardMac.data()); }},
};

// Short names in test listings, in place of byte dumps.
void PrintTo(const Operation &op, std::ostream *os)
{
    *os << op.name;
}

// The trace of an exchange that reached the SAM and came back: leading text, command, answer. The
// status word is part of the dumped answer.
std::string exchange_trace(const Operation &op, const Bytes &answer)
{
    return op.leading + dump(kHead, "SAM < ", op.apdu) + dump(kHead, "SAM > ", answer);
}

// A failure line starts with a newline and ends without one, so it can follow either a dump or
// another failure line.
std::string failure_text(const Operation &op, const std::string &text)
{
    return "\n" + std::string(op.label) + ":" + text;
}

// googletest builds a new fixture object for each test, so out starts out preset every time.
class SamCommandTest : public LibraryTest {
protected:
    // Leaves a status word other than 0xFFFF and 0x9000 behind, so that a
    // test sees what the command under test does to it.
    static void leave_status_word()
    {
        const Bytes cmd = {0x94, 0xF0, 0x00, 0x00, 0x00};
        uint8_t ans[8];
        uint16_t ans_len = sizeof ans;
        fake::expect(fake::card_exchange(1, cmd, sizeof ans), {0, {0x6D, 0x00}});
        // The exchange itself returns 0 although the SAM answered 6D 00: at this level a refusal
        // is still a delivered answer. A failing ASSERT leaves only this helper, and the calling
        // test goes on.
        ASSERT_EQ(TALVO_CalypsoSam_Exchange(cmd.data(), size16(cmd), ans, &ans_len), 0);
        ASSERT_EQ(TALVO_CalypsoSam_SW(), 0x6D00);
    }

    // Calls the operation once against the scripted reply.
    int16_t run(const Operation &op, fake::Reply reply)
    {
        // The expectation has to be in place before the call. Slot 1 is the one addressed as long
        // as a test selects no other.
        fake::expect(fake::card_exchange(1, op.apdu, op.capacity), std::move(reply));
        return op.call(out.data());
    }

    Output out = untouched();
};

class SamCommand : public SamCommandTest, public ::testing::WithParamInterface<Operation> {};

TEST_P(SamCommand, SendsItsApduAndSucceedsOn9000)
{
    const Operation &op = GetParam();
    start_trace();
    // The same bytes act as the driver's reply and as the dumped answer in the expected trace.
    const Bytes answer = cat({op.result, kOk});
    EXPECT_EQ(run(op, {0, answer}), 0);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x9000);
    // Compares all 8 bytes, so a write past the 4-byte result fails as well, and so does any write
    // by a command without a result.
    EXPECT_EQ(out, holding(op.result));
    EXPECT_EQ(trace(), exchange_trace(op, answer));
}

// googletest requires names that are unique and made of letters, digits and underscores, so the
// name fields must keep to that.
INSTANTIATE_TEST_SUITE_P(Operations, SamCommand, ::testing::ValuesIn(kOps),
                         [](const auto &row) { return std::string(row.param.name); });

// A call with its own arguments, for the lengths that the fixed inputs of kOps don't reach.
struct ApduCase {
    const char *name;
    int16_t (*call)();
    Bytes apdu;
    unsigned capacity;
};

void PrintTo(const ApduCase &c, std::ostream *os)
{
    *os << c.name;
}

class SamApdu : public SamCommandTest, public ::testing::WithParamInterface<ApduCase> {};

// The data lengths at both ends of what each command carries.
TEST_P(SamApdu, CarriesTheDataBehindTheHeader)
{
    const ApduCase &c = GetParam();
    fake::expect(fake::card_exchange(1, c.apdu, c.capacity), {0, kOk});
    EXPECT_EQ(c.call(), 0);
}

// The largest lengths make the fifth byte 0xFB twice: DigestInit adds its two leading bytes, 2 +
// 249 = 251, and DigestInit_Old carries 251 bytes of plain data. With the 5 header bytes that is
// 256 in all; for DigestUpdate, 5 + 123 = 128. Zero data is valid too, with a null pointer, and
// still sends the length byte.
INSTANTIATE_TEST_SUITE_P(
    Lengths, SamApdu,
    ::testing::Values(
        ApduCase{"DigestInitNoData",
                 [] { return TALVO_CalypsoSam_DigestInit(0x30, 0x79, nullptr, 0); },
                 {0x94, 0x8A, 0x00, 0xFF, 0x02, 0x30, 0x79},
                 256},
        ApduCase{"DigestInit249Bytes",
                 [] { return TALVO_CalypsoSam_DigestInit(0x30, 0x79, kMuchData.data(), 249); },
                 cat({{0x94, 0x8A, 0x00, 0xFF, 0xFB, 0x30, 0x79}, counting(249)}), 256},
        ApduCase{"DigestInitOldNoData",
                 [] { return TALVO_CalypsoSam_DigestInit_Old(0x01, nullptr, 0); },
                 {0x94, 0x8A, 0x00, 0x01, 0x00},
                 256},
        ApduCase{"DigestInitOld251Bytes",
                 [] { return TALVO_CalypsoSam_DigestInit_Old(0x01, kMuchData.data(), 251); },
                 cat({{0x94, 0x8A, 0x00, 0x01, 0xFB}, counting(251)}), 256},
        ApduCase{"DigestUpdateNoData",
                 [] { return TALVO_CalypsoSam_DigestUpdate(nullptr, 0); },
                 {0x94, 0x8C, 0x00, 0x00, 0x00},
                 128},
        ApduCase{"DigestUpdate123Bytes",
                 [] { return TALVO_CalypsoSam_DigestUpdate(kMuchData.data(), 123); },
                 cat({{0x94, 0x8C, 0x00, 0x00, 0x7B}, counting(123)}), 128}),
    [](const auto &row) { return std::string(row.param.name); });

// Expected statuses per operation, in the order of kOps.
struct SwRow {
    uint16_t sw;
    // The array size rejects a surplus value at compile time, but a missing one silently becomes
    // 0, which would mean success is expected.
    std::array<int16_t, kOperations> status;
};

//                       SelectDiv GetChall DigInit DigInitOld DigUpdate DigClose DigAuth
const SwRow kSwRows[] = {
    {0x6600, {-1030, -1030, -1020, -1020, -1030, -1030, -1030}},
    {0x6700, {-1021, -1030, -1021, -1021, -1021, -1021, -1021}},
    {0x6900, {-1030, -1030, -1032, -1032, -1030, -1030, -1030}},
    {0x6985, {-1034, -1030, -1034, -1034, -1029, -1029, -1029}},
    {0x6988, {-1030, -1030, -1030, -1030, -1030, -1030, -1035}},
    {0x6A00, {-1030, -1030, -1020, -1020, -1030, -1030, -1030}},
    {0x6A83, {-1030, -1030, -1022, -1022, -1030, -1030, -1030}},
    {0x6A82, {-1030, -1030, -1030, -1030, -1030, -1030, -1030}},
    {0x6D00, {-1030, -1030, -1030, -1030, -1030, -1030, -1030}},
    {0x9001, {-1030, -1030, -1030, -1030, -1030, -1030, -1030}},
    {0x0000, {-1030, -1030, -1030, -1030, -1030, -1030, -1030}},
};

void PrintTo(const SwRow &row, std::ostream *os)
{
    *os << hex4(row.sw);
}

// Crosses every operation with every row of kSwRows. The same status word can mean different
// results: 0x6985 gives -1034 for SelectDiversifier, -1030 for GetChallenge and -1029 for
// DigestUpdate.
class SamStatusWord : public SamCommandTest,
                      public ::testing::WithParamInterface<std::tuple<int, SwRow>> {};

// The answer carries result data too, so an output area left untouched
// shows that only 0x9000 hands it over.
TEST_P(SamStatusWord, MapsToTheCommandsStatus)
{
    const auto &[column, row] = GetParam();
    const Operation &op = kOps[column];
    start_trace();
    // The status word goes behind the data, high byte first: 0x6985 becomes 69 85.
    const Bytes answer =
        cat({op.result, {static_cast<uint8_t>(row.sw >> 8), static_cast<uint8_t>(row.sw)}});
    EXPECT_EQ(run(op, {0, answer}), row.status[column]);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), row.sw);
    EXPECT_EQ(out, untouched());
    EXPECT_EQ(trace(), exchange_trace(op, answer) + failure_text(op, "SW=" + hex4(row.sw)));
}

// Range needs both ends of one type, hence int{kOperations}. The names join operation and status
// word, as in DigestInit_6985.
INSTANTIATE_TEST_SUITE_P(Table, SamStatusWord,
                         ::testing::Combine(::testing::Range(0, int{kOperations}),
                                            ::testing::ValuesIn(kSwRows)),
                         [](const auto &row) {
                             return std::string(kOps[std::get<0>(row.param)].name) + "_" +
                                    hex4(std::get<1>(row.param).sw);
                         });

// A reply that yields no status word, with the result every operation must return for it.
struct FailureKind {
    const char *name;
    fake::Reply reply;
    int16_t status;
};

// A driver error comes back unchanged. An answer of fewer than two bytes has no room for a status
// word and gives -1006, even if its one byte is 0x90.
const FailureKind kFailureKinds[] = {
    {"DriverFails", {-2005, {}}, -2005},
    {"EmptyAnswer", {0, {}}, -1006},
    {"OneByteAnswer", {0, {0x90}}, -1006},
};

void PrintTo(const FailureKind &kind, std::ostream *os)
{
    *os << kind.name;
}

class SamFailure : public SamCommandTest,
                   public ::testing::WithParamInterface<std::tuple<int, FailureKind>> {};

TEST_P(SamFailure, ReturnsAtOnceWithNoStatusWord)
{
    const auto &[column, kind] = GetParam();
    const Operation &op = kOps[column];
    // Runs before start_trace(), so its own exchange stays out of the compared trace. Without it,
    // a status word of 0xFFFF could simply be left from before.
    leave_status_word();
    start_trace();
    EXPECT_EQ(run(op, kind.reply), kind.status);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);
    EXPECT_EQ(out, untouched());
    // After a driver error there is no answer to dump, and two nested failure lines follow: one
    // from the exchange, one from the command. The literal -2005 fits the single row with a driver
    // error. A short answer is still dumped before the command reports its size.
    if (kind.reply.status != 0)
        EXPECT_EQ(trace(), op.leading + dump(kHead, "SAM < ", op.apdu) +
                               "\nTALVO_CalypsoSam_Exchange:TALVO_Card_Exchange:rc=-2005" +
                               failure_text(op, "TALVO_CalypsoSam_Exchange:rc=-2005"));
    else
        EXPECT_EQ(trace(), exchange_trace(op, kind.reply.bytes) +
                               failure_text(op, "card answer is too short (" +
                                                    std::to_string(kind.reply.bytes.size()) + ")"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SamFailure,
                         ::testing::Combine(::testing::Range(0, int{kOperations}),
                                            ::testing::ValuesIn(kFailureKinds)),
                         [](const auto &row) {
                             return std::string(kOps[std::get<0>(row.param)].name) + "_" +
                                    std::get<1>(row.param).name;
                         });

struct LengthCase {
    const char *name;
    int column;
    std::size_t data_bytes;  // ahead of 90 00
    int16_t status;
    // Given without the leading newline, which the test adds.
    const char *text;  // the failure text; nullptr on success
};

void PrintTo(const LengthCase &c, std::ostream *os)
{
    *os << c.name;
}

class SamResultLength : public SamCommandTest, public ::testing::WithParamInterface<LengthCase> {};

// GetChallenge takes exactly 4 data bytes, DigestClose at least 4 (and
// hands over the first 4); the status word stays recorded either way.
TEST_P(SamResultLength, IsCheckedAfter9000)
{
    const LengthCase &c = GetParam();
    const Operation &op = kOps[c.column];
    start_trace();
    const Bytes data = counting(c.data_bytes);
    const Bytes answer = cat({data, kOk});
    EXPECT_EQ(run(op, {0, answer}), c.status);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x9000);
    if (c.text == nullptr) {
        // Rows that expect success need at least 4 data bytes, or this range would run past the
        // end. For Mac8 the answer holds 00 to 07 and the output gets 00 01 02 03.
        EXPECT_EQ(out, holding(Bytes(data.begin(), data.begin() + 4)));
        EXPECT_EQ(trace(), exchange_trace(op, answer));
    } else {
        EXPECT_EQ(out, untouched());
        EXPECT_EQ(trace(), exchange_trace(op, answer) + "\n" + c.text);
    }
}

// 62 data bytes and the status word fill the 64-byte answer space exactly. That length is fine for
// the MAC but not for the challenge.
INSTANTIATE_TEST_SUITE_P(
    Rules, SamResultLength,
    ::testing::Values(LengthCase{"Challenge0", kGetChallenge, 0, -1031,
                                 "TALVO_CalypsoSam_GetChallenge:bad length for challenge (0)"},
                      LengthCase{"Challenge3", kGetChallenge, 3, -1031,
                                 "TALVO_CalypsoSam_GetChallenge:bad length for challenge (3)"},
                      LengthCase{"Challenge4", kGetChallenge, 4, 0, nullptr},
                      LengthCase{"Challenge5", kGetChallenge, 5, -1031,
                                 "TALVO_CalypsoSam_GetChallenge:bad length for challenge (5)"},
                      LengthCase{"Challenge8", kGetChallenge, 8, -1031,
                                 "TALVO_CalypsoSam_GetChallenge:bad length for challenge (8)"},
                      LengthCase{"ChallengeFillsTheBuffer", kGetChallenge, 62, -1031,
                                 "TALVO_CalypsoSam_GetChallenge:bad length for challenge (62)"},
                      LengthCase{"Mac0", kDigestClose, 0, -1031,
                                 "TALVO_CalypsoSam_DigestClose:bad length for MAC (0)"},
                      LengthCase{"Mac3", kDigestClose, 3, -1031,
                                 "TALVO_CalypsoSam_DigestClose:bad length for MAC (3)"},
                      LengthCase{"Mac4", kDigestClose, 4, 0, nullptr},
                      LengthCase{"Mac8", kDigestClose, 8, 0, nullptr},
                      LengthCase{"MacFillsTheBuffer", kDigestClose, 62, 0, nullptr}),
    [](const auto &row) { return std::string(row.param.name); });

struct TooLongCase {
    const char *name;
    int column;
    uint16_t data_len;
};

void PrintTo(const TooLongCase &c, std::ostream *os)
{
    *os << c.name;
}

class SamDataTooLong : public SamCommandTest, public ::testing::WithParamInterface<TooLongCase> {};

// The default branch stands for kDigestUpdate; any other column would end up there too, so a new
// operation needs its own case.
int16_t call_with(int column, uint16_t data_len)
{
    switch (column) {
    case kDigestInit:
        return TALVO_CalypsoSam_DigestInit(0x30, 0x79, kMuchData.data(), data_len);
    case kDigestInitOld:
        return TALVO_CalypsoSam_DigestInit_Old(0x21, kMuchData.data(), data_len);
    default:
        return TALVO_CalypsoSam_DigestUpdate(kMuchData.data(), data_len);
    }
}

// Refused before anything reaches the driver; like any failure it leaves no
// status word, not the one of the exchange before.
TEST_P(SamDataTooLong, IsRefusedUnsent)
{
    const TooLongCase &c = GetParam();
    const Operation &op = kOps[c.column];
    leave_status_word();
    // leave_status_word() has already made a driver call, so the count is compared with this value
    // and not with zero.
    const std::size_t calls_before = fake::calls().size();
    start_trace();
    EXPECT_EQ(call_with(c.column, c.data_len), -1021);
    EXPECT_EQ(fake::calls().size(), calls_before);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);
    // The leading text is written before the length check, so it appears although no command dump
    // follows.
    EXPECT_EQ(trace(),
              op.leading + failure_text(op, "data too long (" + std::to_string(c.data_len) + ")"));
}

// Each limit is passed by one: 250, 252 and 124 against 249, 251 and 123. At 65535 a 16-bit sum
// with DigestInit's two extra bytes would wrap to 1 and look short enough.
INSTANTIATE_TEST_SUITE_P(Limits, SamDataTooLong,
                         ::testing::Values(TooLongCase{"DigestInit250", kDigestInit, 250},
                                           TooLongCase{"DigestInit65535", kDigestInit, 0xFFFF},
                                           TooLongCase{"DigestInitOld252", kDigestInitOld, 252},
                                           TooLongCase{"DigestUpdate124", kDigestUpdate, 124},
                                           TooLongCase{"DigestUpdate65535", kDigestUpdate, 0xFFFF}),
                         [](const auto &row) { return std::string(row.param.name); });

// Written out in full, independent of the helpers above.
TEST_F(SamCommandTest, GetChallengeTraceOnSuccess)
{
    start_trace();
    fake::expect(fake::card_exchange(1, {0x94, 0x84, 0x00, 0x00, 0x04}, 64),
                 {0, {0x11, 0x22, 0x33, 0x44, 0x90, 0x00}});
    uint8_t challenge[4] = {};
    EXPECT_EQ(TALVO_CalypsoSam_GetChallenge(challenge), 0);
    EXPECT_EQ(Bytes(challenge, challenge + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x9000);
    // A dump is a newline, the head, a newline, the direction and the bytes, each followed by a
    // space, then two newlines.
    EXPECT_EQ(trace(), "\nSAM : Get Challenge\n"
                       "\nTALVO_CalypsoSam_Exchange: \nSAM < 94 84 00 00 04 \n\n"
                       "\nTALVO_CalypsoSam_Exchange: \nSAM > 11 22 33 44 90 00 \n\n");
}

// Spelled out because this command writes no leading text, so its trace begins directly with the
// command dump, and because 0x6988 has a result of its own only here.
TEST_F(SamCommandTest, DigestAuthenticateTraceOnRejectedSignature)
{
    start_trace();
    fake::expect(fake::card_exchange(1, {0x94, 0x82, 0x00, 0x00, 0x04, 0xA1, 0xB2, 0xC3, 0xD4}, 64),
                 {0, {0x69, 0x88}});
    const uint8_t mac[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    EXPECT_EQ(TALVO_CalypsoSam_DigestAuthenticate(mac), -1035);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x6988);
    EXPECT_EQ(trace(), "\nTALVO_CalypsoSam_Exchange: \nSAM < 94 82 00 00 04 A1 B2 C3 D4 \n\n"
                       "\nTALVO_CalypsoSam_Exchange: \nSAM > 69 88 \n\n"
                       "\nTALVO_CalypsoSam_DigestAuthenticate:SW=6988");
}

// A driver that claims more than the buffer holds: the answer counts as cut
// to the buffer, and nothing beyond it is read.
TEST_F(SamCommandTest, AnswerLengthBeyondTheBufferIsCut)
{
    start_trace();
    const Bytes answer = cat({counting(62), kOk});
    fake::Reply reply{0, answer};
    // The 64 real bytes fill the answer space, so a reported 300 is cut to 64. The last two of
    // those give 0x9000 and the other 62 count as data, which is the length the challenge check
    // then rejects.
    reply.reported_len = 300;
    EXPECT_EQ(run(kOps[kGetChallenge], reply), -1031);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x9000);
    EXPECT_EQ(out, untouched());
    EXPECT_EQ(trace(), exchange_trace(kOps[kGetChallenge], answer) +
                           "\nTALVO_CalypsoSam_GetChallenge:bad length for challenge (62)");
}

TEST_F(SamCommandTest, CommandsGoToTheSelectedSlot)
{
    EXPECT_EQ(TALVO_CalypsoSam_Select(4), 0);
    // Expecting slot 4 where run() expects 1 shows that the selection reaches the driver call.
    fake::expect(fake::card_exchange(4, kOps[kDigestClose].apdu, 64), {0, cat({kSamMac, kOk})});
    uint8_t mac[4] = {};
    EXPECT_EQ(TALVO_CalypsoSam_DigestClose(mac), 0);
    EXPECT_EQ(Bytes(mac, mac + 4), kSamMac);
}

}  // namespace
