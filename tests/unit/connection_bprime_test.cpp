// Card connection over B-prime: reader set-up, APGEN, COM_RA with the
// master file selection, DISC.
#include <array>
#include <ostream>

#include "bprime_frames.h"
#include "library_test.h"
#include "script.h"
#include "select_application.h"

namespace {

using fake::expect_all;
using fake::Script;
using fake::Step;

// Two check bytes: the driver's at the end of an answer, the fill byte left
// in their place in a request.
const Bytes kCheck = {0x5C, 0xA3};
const Bytes kFill = {0xCC, 0xCC};

// Travels from the APGEN answer into the COM_RA frame and then into the last four bytes of the
// serial number.
const Bytes kUid = {0x12, 0x34, 0x56, 0x78};

// The reader set-up calls in order. A non-zero second_config ends the script at that call, because
// a connection stops at its first failure: configure(-2002) has two steps, configure() has five.
// rf only changes the reply to the last step.
Script configure(int16_t second_config = 0, int16_t rf = 0)
{
    Script s = {{fake::set_config(1), {}}, {fake::set_config(2), {second_config, {}}}};
    if (second_config != 0)
        return s;
    return s + Script{{fake::write_rc_register(0x17, 0x23), {}},
                      {fake::write_rc_register(0x1D, 0xFE), {}},
                      {fake::control_rf(1), {rf, {}}}};
}

// APGEN: address 0, long form, fourth byte 0x80, parameter 0xFF.
Step apgen(fake::Reply reply)
{
    return {fake::b_exchange(cat({{0x00, 0x0B, 0x3F, 0x80}, kFill}), 128), reply};
}

fake::Reply apgen_answer(const Bytes &uid)
{
    // After the two header bytes and the UID come two bytes that appear neither in COM_RA nor in
    // the serial number. With a four-byte UID the answer is 10 bytes long.
    return {0, cat({{0x00, 0x07}, uid, {0x9A, 0xBC}, kCheck})};
}

// COM_RA with counter 1 (APGEN set it), the SELECT FILE of the master file
// and the UID behind it.
Step com_ra(const Bytes &uid, fake::Reply reply)
{
    // The count 08 is the seven command bytes, 94 to the last 00, plus one. The UID comes after
    // them and is not counted.
    return {fake::b_exchange(cat({{0xAA, 0xC2, 0x08, 0x94, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00},
                                  uid,
                                  kFill}),
                             254),
            reply};
}

// An answer frame to counter 1 carrying the response data.
fake::Reply data_answer(const Bytes &data)
{
    // The count is one more than the data length, so the six-byte master file answer gives 07.
    return {0, cat({{0xAA, 0x42, static_cast<uint8_t>(data.size() + 1)}, data, kCheck})};
}

// Six bytes is just long enough: an answer of five makes the connection fail with -1006.
const Bytes kMasterFileAnswer = {0x85, 0x17, 0x00, 0x01, 0x90, 0x00};

// Stops after one APGEN. A row whose connection should go further appends the retry or COM_RA
// itself.
Script up_to_apgen(fake::Reply reply)
{
    return configure() + Script{apgen(reply)};
}

class BprimeConnect : public LibraryTest {
protected:
    // A refused T=CL connection sets card_sw, then the channel goes to
    // B-prime: nothing there may change the word.
    void select_bprime_with_known_sw()
    {
        const Bytes id(12, 0x50);
        // The T=CL connection gets as far as selecting the application. The card refuses with 6A
        // 82, which sets card_sw, and the library deselects it and returns -1030.
        expect_all({{fake::set_config(1), {}},
                    {fake::set_config(2), {}},
                    {fake::b_select_any(0), {0, id}},
                    {fake::tclb_attrib(id, 0xFF), {}},
                    {fake::tcl_exchange(0xFF,
                                        {0x94, 0xA4, 0x04, 0x00, 0x08, 0x31, 0x54, 0x49, 0x43, 0x2E,
                                         0x49, 0x43, 0x41, 0x00},
                                        128),
                     {0, {0x6A, 0x82}}},
                    {fake::tcl_deselect(0xFF), {}}});
        ASSERT_EQ(TALVO_Calypso_Connect(nullptr), -1030);
        // The tests compare card_sw with this value again after the B-prime connection, so it has
        // to be in place before the channel changes.
        ASSERT_EQ(TALVO_Calypso_SW(), kPriorSw);
        ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
    }
};

struct FailureRow {
    const char *name;
    Script script;  // every driver call, and nothing else: no DISC on any failure
    int16_t status;
    // The complete trace, compared for equality, so an extra line would fail the row.
    const char *trace;
};

void PrintTo(const FailureRow &row, std::ostream *out)
{
    *out << row.name;
}

class BprimeConnectFailure : public BprimeConnect,
                             public ::testing::WithParamInterface<FailureRow> {};

TEST_P(BprimeConnectFailure, TracesOneLineAndSendsNothingMore)
{
    const FailureRow &row = GetParam();
    // Must come before start_trace, because selecting a channel writes a line of its own.
    select_bprime_with_known_sw();
    start_trace();
    expect_all(row.script);
    // Filled with a known pattern, so a serial number written by a failed connection would show.
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), row.status);
    EXPECT_EQ(trace(), row.trace);
    EXPECT_EQ(serial, kUntouched);
    EXPECT_EQ(TALVO_Calypso_SW(), kPriorSw);
}

// APGEN is repeated once, and only after -1; the second result is then final, as -1000 shows when
// the retry is answered with 01 in place of 00. Other failures end the connection at once. The
// short APGEN answer has three bytes where the UID needs four, and the oversized one has 4 + 61 =
// 65 data bytes. ComRaWrongControlByte answers 40 where counter 1 requires 42. In
// MasterFileAnswerEmpty, count 02 announces a single data byte, which is reported as length 0.
INSTANTIATE_TEST_SUITE_P(
    Steps, BprimeConnectFailure,
    ::testing::Values(
        FailureRow{"SetConfigB", configure(-2002), -2002,
                   "\nTALVO_Calypso_Connect:TALVO_ConfigureForCalypso:rc=-2002"},
        FailureRow{"RfOn", configure(0, -2013), -2013,
                   "\nTALVO_Calypso_Connect:TALVO_ConfigureForCalypso:rc=-2013"},
        FailureRow{"ApgenMinusOneTwice", up_to_apgen({-1, {}}) + Script{apgen({-1, {}})}, -1,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-1"},
        FailureRow{"ApgenRetryFailsOtherwise",
                   up_to_apgen({-1, {}}) + Script{apgen({0, cat({{0x01, 0x07}, kUid, kCheck})})},
                   -1000, "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-1000"},
        FailureRow{"ApgenShortAnswerIsNotRetried",
                   up_to_apgen({0, {0x00, 0x07, 0x12, 0x34, 0x56, 0x5C, 0xA3}}), -1002,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-1002"},
        FailureRow{"ApgenDriverFailureIsNotRetried", up_to_apgen({-2014, {}}), -2014,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-2014"},
        FailureRow{"ApgenDataBeyondTheBuffer",
                   up_to_apgen({0, cat({{0x00, 0x07}, kUid, Bytes(61, 0x11), kCheck})}), -1004,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-1004"},
        FailureRow{"ComRaDriver",
                   up_to_apgen(apgen_answer(kUid)) + Script{com_ra(kUid, {-2014, {}})}, -2014,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_COM_RA:rc=-2014"},
        FailureRow{"ComRaWrongControlByte",
                   up_to_apgen(apgen_answer(kUid)) +
                       Script{
                           com_ra(kUid, {0, cat({{0xAA, 0x40, 0x07}, kMasterFileAnswer, kCheck})})},
                   -1001, "\nTALVO_Calypso_Connect:TALVO_Calypso_COM_RA:rc=-1001"},
        FailureRow{"MasterFileAnswerOfFive",
                   up_to_apgen(apgen_answer(kUid)) +
                       Script{com_ra(kUid, data_answer({0x85, 0x17, 0x00, 0x90, 0x00}))},
                   -1006,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_COM_RA(Select MF):card answer is too "
                   "short (5)"},
        FailureRow{"MasterFileAnswerEmpty",
                   up_to_apgen(apgen_answer(kUid)) +
                       Script{com_ra(kUid, {0, cat({{0xAA, 0x42, 0x02, 0x90}, kCheck})})},
                   -1006,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_COM_RA(Select MF):card answer is too "
                   "short (0)"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(BprimeConnect, SerialNumberIsTheUidBehindFourZeros)
{
    select_bprime_with_known_sw();
    start_trace();
    // The serial number takes its last four bytes from the APGEN answer, not from the master
    // file's data. The closing 90 00 must not reach card_sw either.
    expect_all(up_to_apgen(apgen_answer(kUid)) +
               Script{com_ra(kUid, data_answer(kMasterFileAnswer))});
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, (Serial{0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(TALVO_Calypso_SW(), kPriorSw);
    EXPECT_EQ(trace(), "");
    // APGEN set the counter to 1 and COM_RA moved it on: the next frame carries 2.
    expect_com_r_with_counter(2);
}

TEST_F(BprimeConnect, ApgenIsTriedOnceMoreOnMinusOne)
{
    const Bytes uid = {0xA1, 0xB2, 0xC3, 0xD4};
    ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
    start_trace();
    // The UID comes from the second answer, and COM_RA has to carry it. The retry succeeds without
    // leaving a trace line.
    expect_all(up_to_apgen({-1, {}}) + Script{apgen(apgen_answer(uid))} +
               Script{com_ra(uid, data_answer(kMasterFileAnswer))});
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, (Serial{0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(trace(), "");
}

// Only the length of the master file's answer counts, not its status word.
TEST_F(BprimeConnect, MasterFileStatusWordIsNotJudged)
{
    ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
    expect_all(up_to_apgen(apgen_answer(kUid)) +
               Script{com_ra(kUid, data_answer({0x00, 0x00, 0x00, 0x00, 0x6A, 0x82}))});
    // A null serial pointer is accepted when the caller does not want the number. No exchange came
    // before, so card_sw still reads 0xFFFF, which shows that 6A 82 was not recorded.
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    EXPECT_EQ(TALVO_Calypso_SW(), 0xFFFF);
}

TEST_F(BprimeConnect, SelectTracesTheChannelAndTouchesNoReader)
{
    start_trace();
    EXPECT_EQ(TALVO_Calypso_Select(0xFE), 0);
    // The channel is printed in decimal: 0xFE is 254.
    EXPECT_EQ(trace(), "\nTALVO_Calypso_Select(254)");
    EXPECT_TRUE(fake::calls().empty());
}

struct DisconnectRow {
    const char *name;
    fake::Reply reply;
    int16_t status;
    const char *trace;
};

void PrintTo(const DisconnectRow &row, std::ostream *out)
{
    *out << row.name;
}

class BprimeDisconnect : public LibraryTest, public ::testing::WithParamInterface<DisconnectRow> {};

// Selecting the channel is enough: DISC goes out even though no connection was made.
TEST_P(BprimeDisconnect, SendsDiscToAddressAA)
{
    const DisconnectRow &row = GetParam();
    ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
    start_trace();
    fake::expect(fake::b_exchange(cat({{0xAA, 0x03}, kFill}), 254), row.reply);
    EXPECT_EQ(TALVO_Calypso_Disconnect(), row.status);
    EXPECT_EQ(trace(), row.trace);
}

// An accepted answer has four bytes, AA 01 and two check bytes. With three the status is -1002,
// and with 0A in place of AA it is -1000, the codes APGEN gives for the same faults. Success
// leaves the trace empty.
INSTANTIATE_TEST_SUITE_P(
    Answers, BprimeDisconnect,
    ::testing::Values(DisconnectRow{"Accepted", {0, cat({{0xAA, 0x01}, kCheck})}, 0, ""},
                      DisconnectRow{"Driver",
                                    {-2014, {}},
                                    -2014,
                                    "\nTALVO_Calypso_Disconnect:TALVO_Calypso_DISC:rc=-2014"},
                      DisconnectRow{"ShortAnswer",
                                    {0, {0xAA, 0x01, 0x5C}},
                                    -1002,
                                    "\nTALVO_Calypso_Disconnect:TALVO_Calypso_DISC:rc=-1002"},
                      DisconnectRow{"WrongAddress",
                                    {0, cat({{0x0A, 0x01}, kCheck})},
                                    -1000,
                                    "\nTALVO_Calypso_Disconnect:TALVO_Calypso_DISC:rc=-1000"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(BprimeConnect, DisconnectAfterAFailedConnectStillSendsDisc)
{
    ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
    // The connection ends at APGEN, before any frame to address AA. Disconnect does not depend on
    // how far it got and still sends DISC there.
    expect_all(up_to_apgen({-2014, {}}));
    ASSERT_EQ(TALVO_Calypso_Connect(nullptr), -2014);
    fake::expect(fake::b_exchange(cat({{0xAA, 0x03}, kFill}), 254),
                 {0, cat({{0xAA, 0x01}, kCheck})});
    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);
}

}  // namespace
