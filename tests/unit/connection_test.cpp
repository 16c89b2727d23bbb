// Card connection on each channel: a contact slot of the reader; ISO/IEC
// 14443-B with T=CL carried by the driver; B-prime, with the reader set-up,
// APGEN, COM_RA with the master file selection, DISC. Each row names the
// channel it runs on; what only one channel does is its own test.
#include <array>
#include <ostream>
#include <string>

#include "bprime_frames.h"
#include "library_test.h"
#include "script.h"
#include "select_application.h"

namespace {

using fake::expect_all;
using fake::Script;
using fake::Step;

// The tag that a row carries so one test body can serve several channels: choose and
// choose_with_known_sw turn it into set-up calls, channel_name into the first part of the test's
// name. A new enumerator needs its own case in these, and in select_application, which treats
// whatever is not contact as T=CL.
enum class Channel { contact, tcl, bprime };

// The result becomes part of a GoogleTest parameter name, where only letters, digits and
// underscores are accepted, so it stays a plain word: "Bprime", not "B-prime".
std::string channel_name(Channel channel)
{
    switch (channel) {
    case Channel::contact:
        return "Contact";
    case Channel::tcl:
        return "Tcl";
    case Channel::bprime:
        return "Bprime";
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can still warn about a new enumerator that was not given a name.
    return "";
}

// A row's test name: its channel, then its own name.
template <typename Row>
std::string row_name(const ::testing::TestParamInfo<Row> &info)
{
    // GoogleTest refuses two equal names within one instantiation. The channel in front lets rows
    // share a name: "FoundThenNoFci" runs as Contact_FoundThenNoFci and as Tcl_FoundThenNoFci. Any
    // row type with a channel and a name member fits the template.
    return channel_name(info.param.channel) + "_" + info.param.name;
}

// The contact slot.
constexpr uint8_t kSlot = 2;
const Bytes kAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x5A, 0x0A, 0x01, 0x03, 0x20,
                    0x03, 0x11, 0x23, 0x45, 0x67, 0x89, 0x82, 0x90, 0x00, 0x0E};

// Power-up with its answer to reset, then SELECT APPLICATION with the length
// set back to the buffer's 64 bytes.
Script contact_select_application(fake::Reply reply, uint8_t slot = kSlot)
{
    // The power-up reply is 20 bytes long, so a length carried over from it would ask for 20 bytes
    // in the exchange and not match the 64 written here.
    return {{fake::card_power_up(slot, 64), {0, kAtr}},
            {fake::card_exchange(slot, kSelectApplication, 64), reply}};
}

// T=CL.
constexpr uint8_t kCid = 0xFF;
// The record that the selection answers with, and that ATTRIB and HALT must then be given
// unchanged. Its byte 0 is 0x50, not 00, so a refused application selection stays a failure and is
// not taken for a revision 1 card.
const Bytes kId = {0x50, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x71, 0x71, 0x85};

Script activation(int16_t second_config = 0)
{
    // The order is the one the driver needs: both configurations, then the card's identification
    // record, then ATTRIB with that same record. A test that uses another record has to change it
    // in the last two steps together.
    return {{fake::set_config(1), {}},
            {fake::set_config(2), {second_config, {}}},
            {fake::b_select_any(0), {0, kId}},
            {fake::tclb_attrib(kId, kCid), {}}};
}

// Stops at the exchange, because what follows depends on the answer: a refused selection, a
// missing FCI or a driver error is followed by kDeselect, which the caller adds; a success or an
// answer under two bytes is not.
Script tcl_select_application(fake::Reply reply)
{
    return activation() + Script{{fake::tcl_exchange(kCid, kSelectApplication, 128), reply}};
}

// The reply is an error on purpose. If the library let the clean-up's status replace the one that
// caused it, a test would see -2015 where it expects -1030 or -1031.
const Script kDeselect = {{fake::tcl_deselect(kCid), {-2015, {}}}};

// B-prime. Two check bytes: the driver's at the end of an answer, the fill
// byte left in their place in a request.
const Bytes kCheck = {0x5C, 0xA3};
// Differs from kCheck, so a request that carried check bytes left from an earlier answer would not
// match the script.
const Bytes kFill = {0xCC, 0xCC};

// One value followed through the whole B-prime connection: it arrives in the APGEN answer, goes
// out again behind the master file selection and ends as the last four bytes of the serial number.
const Bytes kUid = {0x12, 0x34, 0x56, 0x78};

// The reader set-up before APGEN. second_config is the status of the second configuration call, rf
// that of switching the field on.
Script configure(int16_t second_config = 0, int16_t rf = 0)
{
    Script s = {{fake::set_config(1), {}}, {fake::set_config(2), {second_config, {}}}};
    // A failed second configuration ends the set-up, so the script must hold no register write
    // after it: configure(-2002) is two calls long, configure(0, -2013) all five. The field is the
    // last call, so its failure needs no such cut.
    if (second_config != 0)
        return s;
    return s + Script{{fake::write_rc_register(0x17, 0x23), {}},
                      {fake::write_rc_register(0x1D, 0xFE), {}},
                      {fake::control_rf(1), {rf, {}}}};
}

// APGEN: address 0, long form, fourth byte 0x80, parameter 0xFF.
Step apgen(fake::Reply reply)
{
    // Both the first try and the retry must send this same frame, which is why the step is built
    // here once and takes only its reply.
    return {fake::b_exchange(cat({{0x00, 0x0B, 0x3F, 0x80}, kFill}), 128), reply};
}

// The UID sits at bytes 2 to 5 of a ten-byte answer. The 9A BC behind it belongs to neither the
// UID nor the check bytes, and must not turn up in COM_RA or in the serial number.
fake::Reply apgen_answer(const Bytes &uid)
{
    return {0, cat({{0x00, 0x07}, uid, {0x9A, 0xBC}, kCheck})};
}

// COM_RA with counter 1 (APGEN set it), the SELECT FILE of the master file
// and the UID behind it.
Step com_ra(const Bytes &uid, fake::Reply reply)
{
    // The length byte 08 counts the seven bytes of SELECT FILE plus one. The UID comes after them
    // and is not counted, so a longer command would change this byte but a different UID does not.
    return {fake::b_exchange(cat({{0xAA, 0xC2, 0x08, 0x94, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00},
                                  uid,
                                  kFill}),
                             254),
            reply};
}

// An answer frame to counter 1 carrying the response data.
fake::Reply data_answer(const Bytes &data)
{
    // The length byte is one more than the data, as in the request: six bytes of data give 07,
    // five give 06. The check bytes are not counted. Answers that need a wrong header are written
    // out in their rows instead.
    return {0, cat({{0xAA, 0x42, static_cast<uint8_t>(data.size() + 1)}, data, kCheck})};
}

// Six bytes is a length that passes; the MasterFileAnswerOfFive row shows that one byte less ends
// the connection with -1006.
const Bytes kMasterFileAnswer = {0x85, 0x17, 0x00, 0x01, 0x90, 0x00};

// Covers the first APGEN only; callers add the retry or COM_RA. A reply of -1 is followed by one
// more APGEN, while -2014, or an answer with three UID bytes (-1002), ends the connection at once.
// Data of 4 + 61 = 65 bytes behind the two header bytes gives -1004.
Script up_to_apgen(fake::Reply reply)
{
    return configure() + Script{apgen(reply)};
}

// DISC to address AA.
const fake::Call kDisc = fake::b_exchange(cat({{0xAA, 0x03}, kFill}), 254);

// SELECT APPLICATION on a channel that carries APDUs as they are.
Script select_application(Channel channel, fake::Reply reply)
{
    // Must not be called for B-prime: it would silently get the T=CL script, though that channel
    // selects the master file inside COM_RA and sends no SELECT APPLICATION.
    return channel == Channel::contact ? contact_select_application(reply)
                                       : tcl_select_application(reply);
}

// Shared base of the tests here. Its helpers return void because the ASSERT_ macros require it; a
// failed assertion leaves the helper alone, so the test body still runs on, though the test is
// already marked as failed.
class Connection : public LibraryTest {
protected:
    // The channel chosen: slot 2, T=CL (the one the library starts on, so
    // nothing is chosen) or B-prime.
    static void choose(Channel channel)
    {
        if (channel == Channel::contact) {
            ASSERT_EQ(TALVO_Calypso_Select(kSlot), 0);
        } else if (channel == Channel::bprime) {
            ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
        }
    }

    // The channel chosen after a connection refused with 6A 82, so that
    // card_sw holds a known word. B-prime's is refused over T=CL, then the
    // channel goes to B-prime: nothing there may change the word.
    static void choose_with_known_sw(Channel channel)
    {
        // A known word is needed because the library starts with 0xFFFF: against that start value,
        // a failure that wrongly reset the word would look like one that left it alone.
        switch (channel) {
        case Channel::contact:
            // The slot has to be chosen before the connection, as the library would otherwise run
            // it over T=CL.
            ASSERT_EQ(TALVO_Calypso_Select(kSlot), 0);
            expect_all(contact_select_application({0, {0x6A, 0x82}}));
            break;
        case Channel::tcl:
            // The refusal over T=CL is followed by a deselect, which the script must list; in the
            // contact slot the same refusal makes no further call.
            expect_all(tcl_select_application({0, {0x6A, 0x82}}) + kDeselect);
            break;
        case Channel::bprime: {
            // Twelve bytes of 0x50. What matters is that byte 0 is not 00: a revision 1 record
            // would turn the 6A 82 into a successful connection, and the assertion on -1030 below
            // would fail.
            const Bytes id(12, 0x50);
            expect_all({{fake::set_config(1), {}},
                        {fake::set_config(2), {}},
                        {fake::b_select_any(0), {0, id}},
                        {fake::tclb_attrib(id, 0xFF), {}},
                        {fake::tcl_exchange(0xFF,
                                            {0x94, 0xA4, 0x04, 0x00, 0x08, 0x31, 0x54, 0x49, 0x43,
                                             0x2E, 0x49, 0x43, 0x41, 0x00},
                                            128),
                         {0, {0x6A, 0x82}}},
                        {fake::tcl_deselect(0xFF), {}}});
            break;
        }
        }
        // A null buffer will do, since only the status word is wanted from this connection.
        // Checking the word here gives later comparisons with kPriorSw their meaning: unchanged
        // since this point.
        ASSERT_EQ(TALVO_Calypso_Connect(nullptr), -1030);
        ASSERT_EQ(TALVO_Calypso_SW(), kPriorSw);
        // B-prime comes last because the refusal had to run over T=CL, where the library starts.
        // Its own connection never sets the word, so it could not have supplied one.
        if (channel == Channel::bprime) {
            ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
        }
    }
};

// Empty on purpose: these three only group the tests of a single channel under its name and add no
// state to Connection.
class ContactConnect : public Connection {};
class TclConnect : public Connection {};
class BprimeConnect : public Connection {};

// A failed connection: its script is every driver call, and nothing else.
// In a contact slot no failure powers the card down; over T=CL each step
// cleans up as it requires, and a clean-up call's error is never reported;
// over B-prime no failure sends DISC.
struct FailureRow {
    Channel channel;
    const char *name;
    // Built from the script helpers up to the failing step, plus whatever clean-up that step calls
    // for. A missing clean-up step here means that the library must not make that call.
    Script script;
    int16_t status;
    // The whole trace, not a part of it, so a second line would fail the comparison. The newline
    // comes before the text, not after it.
    const char *trace;
    // kPriorSw where the connection failed before a status word was judged, otherwise the word the
    // card gave. With no FCI it is 0x9000: the word is stored before the search for the serial
    // number starts.
    uint16_t sw;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the row type. Without it a failing row would be printed as raw bytes. The other row types have
// one for the same reason.
void PrintTo(const FailureRow &row, std::ostream *out)
{
    *out << channel_name(row.channel) << "_" << row.name;
}

// Uses WithParamInterface, not TestWithParam, because Connection already brings in the test base
// class and a second copy of it would be ambiguous.
class ConnectFailure : public Connection, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ConnectFailure, TracesOneLineAndMakesTheScriptedCallsAlone)
{
    const FailureRow &row = GetParam();
    // Comes before start_trace, because the refused connection in it leaves a trace line of its
    // own, which must not be counted as the row's.
    choose_with_known_sw(row.channel);
    start_trace();
    expect_all(row.script);
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), row.status);
    EXPECT_EQ(trace(), row.trace);
    // The library may write the caller's buffer only on success. A serial number copied before the
    // last check would show here.
    EXPECT_EQ(serial, kUntouched);
    EXPECT_EQ(TALVO_Calypso_SW(), row.sw);
}

// Some rows fix an order or a limit. StatusWord sends a good FCI with 6E 00: the word is judged
// first, so the serial number is not used. SerialOutsideTheChain has C7 directly under A5, without
// the BF 0C level, and is not found. NineByteSerialDeselects has C7 09, one byte more than the
// eight the caller's buffer holds, and counts as not found.
INSTANTIATE_TEST_SUITE_P(
    Steps, ConnectFailure,
    ::testing::Values(
        FailureRow{Channel::contact,
                   "PowerUp",
                   {{fake::card_power_up(kSlot, 64), {-2010, {}}}},
                   -2010,
                   "\nTALVO_Calypso_Connect:TALVO_Card_PowerUp_Auto:rc=-2010",
                   kPriorSw},
        FailureRow{Channel::contact, "Exchange", contact_select_application({-2012, {}}), -2012,
                   "\nTALVO_Calypso_Connect:TALVO_Card_Exchange:rc=-2012", kPriorSw},
        FailureRow{Channel::contact, "OneByteAnswer", contact_select_application({0, {0x6A}}),
                   -1006, "\nTALVO_Calypso_Connect:SelectApplication:card answer is too short (1)",
                   kPriorSw},
        FailureRow{Channel::contact, "EmptyAnswer", contact_select_application({0, {}}), -1006,
                   "\nTALVO_Calypso_Connect:SelectApplication:card answer is too short (0)",
                   kPriorSw},
        FailureRow{Channel::contact, "StatusWord",
                   contact_select_application({0, cat({kFci, {0x6E, 0x00}})}), -1030,
                   "\nTALVO_Calypso_Connect:SelectApplication:SW=6E00", 0x6E00},
        FailureRow{Channel::contact, "NoFci", contact_select_application({0, kOk}), -1031,
                   "\nTALVO_Calypso_Connect:UID not found in FCI", 0x9000},
        FailureRow{Channel::contact, "SerialOutsideTheChain",
                   contact_select_application(
                       {0, {0x6F, 0x06, 0xA5, 0x04, 0xC7, 0x02, 0x01, 0x02, 0x90, 0x00}}),
                   -1031, "\nTALVO_Calypso_Connect:UID not found in FCI", 0x9000},
        FailureRow{Channel::tcl,
                   "SetConfigB",
                   {{fake::set_config(1), {}}, {fake::set_config(2), {-2002, {}}}},
                   -2002,
                   "\nTALVO_Calypso_Connect:TALVO_SetConfig(B):rc=-2002",
                   kPriorSw},
        FailureRow{Channel::tcl,
                   "SelectAny",
                   {{fake::set_config(1), {}},
                    {fake::set_config(2), {}},
                    {fake::b_select_any(0), {-2010, {}}}},
                   -2010,
                   "\nTALVO_Calypso_Connect:TALVO_B_SelectAny:rc=-2010",
                   kPriorSw},
        FailureRow{Channel::tcl,
                   "AttribHaltsTheCard",
                   {{fake::set_config(1), {}},
                    {fake::set_config(2), {}},
                    {fake::b_select_any(0), {0, kId}},
                    {fake::tclb_attrib(kId, kCid), {-2012, {}}},
                    {fake::tclb_halt(kId), {-2001, {}}}},
                   -2012,
                   "\nTALVO_Calypso_Connect:TALVO_TclB_Attrib:rc=-2012",
                   kPriorSw},
        FailureRow{Channel::tcl, "ExchangeDeselects",
                   tcl_select_application({-2014, {}}) + kDeselect, -2014,
                   "\nTALVO_Calypso_Connect:TALVO_Tcl_Exchange:rc=-2014", kPriorSw},
        FailureRow{Channel::tcl, "OneByteAnswerLeavesTheCardActivated",
                   tcl_select_application({0, {0x90}}), -1006,
                   "\nTALVO_Calypso_Connect:SelectApplication:card answer is too short (1)",
                   kPriorSw},
        FailureRow{Channel::tcl, "EmptyAnswerLeavesTheCardActivated",
                   tcl_select_application({0, {}}), -1006,
                   "\nTALVO_Calypso_Connect:SelectApplication:card answer is too short (0)",
                   kPriorSw},
        FailureRow{Channel::tcl, "StatusWordDeselects",
                   tcl_select_application({0, cat({kFci, {0x6A, 0x81}})}) + kDeselect, -1030,
                   "\nTALVO_Calypso_Connect:SelectApplication:SW=6A81", 0x6A81},
        FailureRow{Channel::tcl, "StatusWordAloneDeselects",
                   tcl_select_application({0, {0x62, 0x83}}) + kDeselect, -1030,
                   "\nTALVO_Calypso_Connect:SelectApplication:SW=6283", 0x6283},
        FailureRow{Channel::tcl, "NoFciDeselects", tcl_select_application({0, kOk}) + kDeselect,
                   -1031, "\nTALVO_Calypso_Connect:UID not found in FCI", 0x9000},
        FailureRow{Channel::tcl, "NineByteSerialDeselects",
                   tcl_select_application({0, {0x6F, 0x10, 0xA5, 0x0E, 0xBF, 0x0C, 0x0B,
                                               0xC7, 0x09, 1,    2,    3,    4,    5,
                                               6,    7,    8,    9,    0x90, 0x00}}) +
                       kDeselect,
                   -1031, "\nTALVO_Calypso_Connect:UID not found in FCI", 0x9000},
        FailureRow{Channel::bprime, "SetConfigB", configure(-2002), -2002,
                   "\nTALVO_Calypso_Connect:TALVO_ConfigureForCalypso:rc=-2002", kPriorSw},
        FailureRow{Channel::bprime, "RfOn", configure(0, -2013), -2013,
                   "\nTALVO_Calypso_Connect:TALVO_ConfigureForCalypso:rc=-2013", kPriorSw},
        FailureRow{Channel::bprime, "ApgenMinusOneTwice",
                   up_to_apgen({-1, {}}) + Script{apgen({-1, {}})}, -1,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-1", kPriorSw},
        FailureRow{Channel::bprime, "ApgenRetryFailsOtherwise",
                   up_to_apgen({-1, {}}) + Script{apgen({0, cat({{0x01, 0x07}, kUid, kCheck})})},
                   -1000, "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-1000", kPriorSw},
        FailureRow{Channel::bprime, "ApgenShortAnswerIsNotRetried",
                   up_to_apgen({0, {0x00, 0x07, 0x12, 0x34, 0x56, 0x5C, 0xA3}}), -1002,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-1002", kPriorSw},
        FailureRow{Channel::bprime, "ApgenDriverFailureIsNotRetried", up_to_apgen({-2014, {}}),
                   -2014, "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-2014", kPriorSw},
        FailureRow{Channel::bprime, "ApgenDataBeyondTheBuffer",
                   up_to_apgen({0, cat({{0x00, 0x07}, kUid, Bytes(61, 0x11), kCheck})}), -1004,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=-1004", kPriorSw},
        FailureRow{Channel::bprime, "ComRaDriver",
                   up_to_apgen(apgen_answer(kUid)) + Script{com_ra(kUid, {-2014, {}})}, -2014,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_COM_RA:rc=-2014", kPriorSw},
        FailureRow{Channel::bprime, "ComRaWrongControlByte",
                   up_to_apgen(apgen_answer(kUid)) +
                       Script{
                           com_ra(kUid, {0, cat({{0xAA, 0x40, 0x07}, kMasterFileAnswer, kCheck})})},
                   -1001, "\nTALVO_Calypso_Connect:TALVO_Calypso_COM_RA:rc=-1001", kPriorSw},
        FailureRow{Channel::bprime, "MasterFileAnswerOfFive",
                   up_to_apgen(apgen_answer(kUid)) +
                       Script{com_ra(kUid, data_answer({0x85, 0x17, 0x00, 0x90, 0x00}))},
                   -1006,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_COM_RA(Select MF):card answer is too "
                   "short (5)",
                   kPriorSw},
        FailureRow{Channel::bprime, "MasterFileAnswerEmpty",
                   up_to_apgen(apgen_answer(kUid)) +
                       Script{com_ra(kUid, {0, cat({{0xAA, 0x42, 0x02, 0x90}, kCheck})})},
                   -1006,
                   "\nTALVO_Calypso_Connect:TALVO_Calypso_COM_RA(Select MF):card answer is too "
                   "short (0)",
                   kPriorSw}),
    row_name<FailureRow>);

// Choosing a channel: a line of trace, and no call to the reader.
struct SelectRow {
    Channel channel;
    const char *name;
    // Passed as it stands to TALVO_Calypso_Select and traced in decimal, so 0xFE is expected as
    // 254.
    uint8_t value;
    const char *trace;
};

void PrintTo(const SelectRow &row, std::ostream *out)
{
    *out << channel_name(row.channel) << "_" << row.name;
}

class ChannelSelect : public Connection, public ::testing::WithParamInterface<SelectRow> {};

// Calls neither choose nor Connect, so the one trace line and the empty call list belong to the
// selection alone. The reader is set up later, by the connection.
TEST_P(ChannelSelect, TracesTheChannelAndTouchesNoReader)
{
    start_trace();
    EXPECT_EQ(TALVO_Calypso_Select(GetParam().value), 0);
    EXPECT_EQ(trace(), GetParam().trace);
    EXPECT_TRUE(fake::calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelSelect,
    ::testing::Values(SelectRow{Channel::contact, "Slot2", kSlot, "\nTALVO_Calypso_Select(2)"},
                      SelectRow{Channel::tcl, "Value255", 0xFF, "\nTALVO_Calypso_Select(255)"},
                      SelectRow{Channel::bprime, "Value254", 0xFE, "\nTALVO_Calypso_Select(254)"}),
    row_name<SelectRow>);

// Whether the caller asks for the serial number changes no outcome.
struct NullSerialRow {
    Channel channel;
    const char *name;
    // There is no B-prime row: its serial number comes from the UID, so a connection without an
    // FCI, and with it -1031, does not arise there.
    Script found;    // a connection that finds it
    Script refused;  // one that finds no FCI
};

void PrintTo(const NullSerialRow &row, std::ostream *out)
{
    *out << channel_name(row.channel) << "_" << row.name;
}

class NullSerial : public Connection, public ::testing::WithParamInterface<NullSerialRow> {};

// The two connections follow each other with no disconnect between them, so the second must run
// all its steps again. Its -1031 shows that the serial number is looked for even when nobody asked
// for it.
TEST_P(NullSerial, ChangesNoOutcome)
{
    choose(GetParam().channel);
    expect_all(GetParam().found);
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    expect_all(GetParam().refused);
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), -1031);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, NullSerial,
    ::testing::Values(NullSerialRow{Channel::contact, "FoundThenNoFci",
                                    contact_select_application({0, cat({kFci, kOk})}),
                                    contact_select_application({0, kOk})},
                      NullSerialRow{Channel::tcl, "FoundThenNoFci",
                                    tcl_select_application({0, cat({kFci, kOk})}),
                                    tcl_select_application({0, kOk}) + kDeselect}),
    row_name<NullSerialRow>);

// An answer that fills the buffer of SELECT APPLICATION (64 bytes in a slot,
// 128 over T=CL): a filler element, the chain with the serial number, 90 00.
struct FullAnswerRow {
    Channel channel;
    const char *name;
    // Length of the whole answer, status word included; it must equal the buffer size that the
    // channel's script expects in the exchange.
    std::size_t capacity;
    Bytes chain;
    // Shorter serial numbers are set to the right behind zeros: the three bytes AB CD EF come
    // after five of them, the two bytes AB CD after six.
    Serial serial;
};

void PrintTo(const FullAnswerRow &row, std::ostream *out)
{
    *out << channel_name(row.channel) << "_" << row.name;
}

class FullAnswer : public Connection, public ::testing::WithParamInterface<FullAnswerRow> {};

TEST_P(FullAnswer, IsSearched)
{
    const FullAnswerRow &row = GetParam();
    choose(row.channel);
    // The element's length leaves out its own two header bytes. In the slot, 64 - 2 - 12 gives a
    // filler of 50 bytes with length 48; over T=CL, 128 - 2 - 11 gives 115 with length 113. Both
    // stay under 128, so one length byte is enough; a larger capacity would need the longer form.
    Bytes filler = {0x53, static_cast<uint8_t>(row.capacity - 2 - row.chain.size() - 2)};
    // resize keeps the two header bytes and adds 5A up to the full size. The chain then ends right
    // before 90 00, so a search that stopped early, or did not step over the first element, would
    // miss it.
    filler.resize(row.capacity - 2 - row.chain.size(), 0x5A);
    expect_all(select_application(row.channel, {0, cat({filler, row.chain, kOk})}));
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, row.serial);

    // A driver that claims more than the buffer holds: nothing beyond it is read.
    expect_all(select_application(row.channel, {0, cat({filler, row.chain, kOk}), 0xFFFF}));
    // Without this reset the second check would pass on the serial number left by the first
    // connection.
    serial = kUntouched;
    // Success here also shows where the status word is taken from: the last two bytes of the
    // buffer, not the end of the 65535 bytes claimed.
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, row.serial);
}

INSTANTIATE_TEST_SUITE_P(Channels, FullAnswer,
                         ::testing::Values(FullAnswerRow{Channel::contact,
                                                         "ThreeByteSerial",
                                                         64,
                                                         {0x6F, 0x0A, 0xA5, 0x08, 0xBF, 0x0C, 0x05,
                                                          0xC7, 0x03, 0xAB, 0xCD, 0xEF},
                                                         {0, 0, 0, 0, 0, 0xAB, 0xCD, 0xEF}},
                                           FullAnswerRow{Channel::tcl,
                                                         "TwoByteSerial",
                                                         128,
                                                         {0x6F, 0x09, 0xA5, 0x07, 0xBF, 0x0C, 0x04,
                                                          0xC7, 0x02, 0xAB, 0xCD},
                                                         {0, 0, 0, 0, 0, 0, 0xAB, 0xCD}}),
                         row_name<FullAnswerRow>);

// Disconnect: the channel's release, and its failure traced.
struct DisconnectRow {
    Channel channel;
    const char *name;
    // The single driver call that Disconnect must make on this channel, with the reply it gets.
    Step release;
    int16_t status;
    const char *trace;
};

void PrintTo(const DisconnectRow &row, std::ostream *out)
{
    *out << channel_name(row.channel) << "_" << row.name;
}

class Disconnect : public Connection, public ::testing::WithParamInterface<DisconnectRow> {};

// No connection is made first: the release goes out on the chosen channel whether or not a card
// was ever connected.
TEST_P(Disconnect, ReleasesTheChannel)
{
    const DisconnectRow &row = GetParam();
    choose(row.channel);
    start_trace();
    fake::expect(row.release.call, row.release.reply);
    EXPECT_EQ(TALVO_Calypso_Disconnect(), row.status);
    EXPECT_EQ(trace(), row.trace);
}

// Driver errors are returned as they are. B-prime also checks the answer to DISC: AA 01 with two
// check bytes is accepted, three bytes in all give -1002, and address 0A in place of AA gives
// -1000. The contact slot's success is covered by its own test further down.
INSTANTIATE_TEST_SUITE_P(
    Answers, Disconnect,
    ::testing::Values(
        DisconnectRow{Channel::contact,
                      "PowerDownFailure",
                      {fake::card_power_down(kSlot), {-2016, {}}},
                      -2016,
                      "\nTALVO_Calypso_Disconnect:TALVO_Card_PowerDown:rc=-2016"},
        DisconnectRow{Channel::tcl, "Deselects", {fake::tcl_deselect(kCid), {}}, 0, ""},
        DisconnectRow{Channel::tcl,
                      "DeselectFailure",
                      {fake::tcl_deselect(kCid), {-2015, {}}},
                      -2015,
                      "\nTALVO_Calypso_Disconnect:TALVO_Tcl_Deselect:rc=-2015"},
        DisconnectRow{Channel::bprime,
                      "Accepted",
                      {kDisc, {0, cat({{0xAA, 0x01}, kCheck})}},
                      0,
                      ""},
        DisconnectRow{Channel::bprime,
                      "Driver",
                      {kDisc, {-2014, {}}},
                      -2014,
                      "\nTALVO_Calypso_Disconnect:TALVO_Calypso_DISC:rc=-2014"},
        DisconnectRow{Channel::bprime,
                      "ShortAnswer",
                      {kDisc, {0, {0xAA, 0x01, 0x5C}}},
                      -1002,
                      "\nTALVO_Calypso_Disconnect:TALVO_Calypso_DISC:rc=-1002"},
        DisconnectRow{Channel::bprime,
                      "WrongAddress",
                      {kDisc, {0, cat({{0x0A, 0x01}, kCheck})}},
                      -1000,
                      "\nTALVO_Calypso_Disconnect:TALVO_Calypso_DISC:rc=-1000"}),
    row_name<DisconnectRow>);

// A connection that failed still leaves something to release: the slot is
// powered down, the card deselected, DISC sent.
struct ReleaseAfterFailureRow {
    Channel channel;
    const char *name;
    Script connect;
    // Kept apart from release_status because Disconnect reports its own call: in the T=CL row the
    // connection fails with -2010 and the release with -2011.
    int16_t connect_status;
    Step release;
    int16_t release_status;
};

void PrintTo(const ReleaseAfterFailureRow &row, std::ostream *out)
{
    *out << channel_name(row.channel) << "_" << row.name;
}

class DisconnectAfterAFailedConnect : public Connection,
                                      public ::testing::WithParamInterface<ReleaseAfterFailureRow> {
};

// The failure is asserted, not just expected, since the release proves nothing if the connection
// went through.
TEST_P(DisconnectAfterAFailedConnect, StillReleases)
{
    const ReleaseAfterFailureRow &row = GetParam();
    choose(row.channel);
    expect_all(row.connect);
    ASSERT_EQ(TALVO_Calypso_Connect(nullptr), row.connect_status);
    fake::expect(row.release.call, row.release.reply);
    EXPECT_EQ(TALVO_Calypso_Disconnect(), row.release_status);
}

// The failures come early, at power-up, at the card's selection and at APGEN, before any card is
// ready for commands. The release is sent all the same, so an application can call Disconnect
// without looking at how Connect ended.
INSTANTIATE_TEST_SUITE_P(
    Channels, DisconnectAfterAFailedConnect,
    ::testing::Values(ReleaseAfterFailureRow{Channel::contact,
                                             "PowersDown",
                                             {{fake::card_power_up(kSlot, 64), {-2010, {}}}},
                                             -2010,
                                             {fake::card_power_down(kSlot), {}},
                                             0},
                      ReleaseAfterFailureRow{Channel::tcl,
                                             "Deselects",
                                             {{fake::set_config(1), {}},
                                              {fake::set_config(2), {}},
                                              {fake::b_select_any(0), {-2010, {}}}},
                                             -2010,
                                             {fake::tcl_deselect(kCid), {-2011, {}}},
                                             -2011},
                      ReleaseAfterFailureRow{Channel::bprime,
                                             "SendsDisc",
                                             up_to_apgen({-2014, {}}),
                                             -2014,
                                             {kDisc, {0, cat({{0xAA, 0x01}, kCheck})}},
                                             0}),
    row_name<ReleaseAfterFailureRow>);

// The contact slot's own.

TEST_F(ContactConnect, SelectedSlotGetsTheCommandsAndGivesTheSerialNumber)
{
    // One pass through choosing, connecting and releasing, with the trace checked after each
    // stage.
    start_trace();
    EXPECT_EQ(TALVO_Calypso_Select(kSlot), 0);
    EXPECT_EQ(trace(), "\nTALVO_Calypso_Select(2)");
    EXPECT_TRUE(fake::calls().empty());

    // Starts the trace afresh, so the line left by the selection does not hide whether the
    // connection itself wrote one.
    start_trace();
    expect_all(contact_select_application({0, cat({kFci, kOk})}));
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, kSerialFound);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
    EXPECT_EQ(trace(), "");

    fake::expect(fake::card_power_down(kSlot));
    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);
    EXPECT_EQ(trace(), "");
}

// Every value but 0xFF and 0xFE names a contact slot.
TEST_F(ContactConnect, SlotZeroIsAContactSlot)
{
    // Slot 0 must not be read as "no slot chosen": the scripted calls carry 0, and a fall back to
    // T=CL would begin with set_config instead.
    ASSERT_EQ(TALVO_Calypso_Select(0), 0);
    // Power-down is put behind the connection in one script, so it also has to come after the two
    // connection calls and not between them.
    expect_all(contact_select_application({0, cat({kFci, kOk})}, 0) +
               Script{{fake::card_power_down(0), {}}});
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);
}

// T=CL's own.

TEST_F(TclConnect, StartsOnTclAndDeliversTheSerialNumber)
{
    // No channel is chosen in this test, which is how it shows that T=CL is the default. 0xFFFF is
    // what the word reads before any card answer was judged.
    EXPECT_EQ(TALVO_Calypso_SW(), 0xFFFF);
    start_trace();
    // The first set-up call's status is not looked at.
    Script script = tcl_select_application({0, cat({kFci, kOk})});
    // Step 0 is set_config(1). The same -2002 from the next step, set_config(2), ends the
    // connection in the SetConfigB row.
    script[0].reply.status = -2002;
    expect_all(script);
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, kSerialFound);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
    EXPECT_EQ(trace(), "");
    // Still activated: the next call to the card is the application's.
    EXPECT_EQ(fake::calls().size(), script.size());
}

// A revision 1 card on a PC/SC reader: no FCI; in the identification record
// byte 0 00 (no ATQB), its serial number's last 4 bytes as the PUPI, its
// ATR's historical bytes (80 5A ...). Its refused selection leaves it
// activated.
TEST_F(TclConnect, Revision1CardTakesItsSerialFromTheAtr)
{
    const Bytes id = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x80, 0x5A, 0x01, 0x03, 0x20, 0x03, 0x11};
    // Written out because activation() is tied to kId, while here the selection and ATTRIB must
    // both carry the revision 1 record.
    const Script selection = {{fake::set_config(1), {}},
                              {fake::set_config(2), {}},
                              {fake::b_select_any(0), {0, id}},
                              {fake::tclb_attrib(id, kCid), {}},
                              {fake::tcl_exchange(kCid, kSelectApplication, 128),
                               {0, {0x6A, 0x82}}}};
    start_trace();
    expect_all(selection);
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    // Bytes 1 to 4 of the record, 1A 2B 3C 4D, set to the right behind four zeros.
    EXPECT_EQ(serial, (Serial{0, 0, 0, 0, 0x1A, 0x2B, 0x3C, 0x4D}));
    // The refusal is still kept as the card's last word even though the connection succeeds; it is
    // only not traced and not returned.
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6A82);
    EXPECT_EQ(trace(), "");

    // An answer too short for a status word is judged as any card's.
    Script cut = selection;
    // The last step is the application selection. Its length is checked before the record is
    // looked at, so a revision 1 card gets no serial number here, and as with other short answers
    // there is no deselect.
    cut.back().reply = {0, {0x6A}};
    expect_all(cut);
    serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), -1006);
    EXPECT_EQ(serial, kUntouched);

    // A record with an ATQB whose historical bytes begin so (a SAM's, in
    // the tcl reader): refused as ever.
    Script sam = selection;
    // Bytes 5 and 6 are 80 5A just as in the revision 1 record; only byte 0, 50 instead of 00,
    // tells the two apart. A check of the historical bytes alone would wrongly accept this card.
    const Bytes atqb = {0x50, 0x80, 0x5A, 0x00, 0x80, 0x80, 0x5A, 0x00, 0x80, 0xC1, 0x20, 0x00};
    // Step 2 is the selection's answer and step 3 the ATTRIB call that must repeat it, so the two
    // are changed together.
    sam[2].reply = {0, atqb};
    sam[3].call = fake::tclb_attrib(atqb, kCid);
    // With the record not accepted, the refusal is handled as for any other card, deselect
    // included.
    expect_all(sam + kDeselect);
    serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), -1030);
    EXPECT_EQ(serial, kUntouched);

    // Its FCI, if it gave one, would count.
    Script with_fci = selection;
    with_fci.back().reply = {0, cat({kFci, kOk})};
    expect_all(with_fci);
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    // The FCI goes before the record: the result is its serial number, not 1A 2B 3C 4D.
    EXPECT_EQ(serial, kSerialFound);
}

// The search is given the answer without its status word.
TEST_F(TclConnect, StatusWordIsNotPartOfTheFci)
{
    // The chain runs into the status word: only with it would C7 01 90 be found.
    const Bytes answer = {0x6F, 0x08, 0xA5, 0x06, 0xBF, 0x0C, 0x03, 0xC7, 0x01, 0x90, 0x00};
    // With 90 00 cut off, nine bytes remain. The 6F element claims eight bytes but only seven
    // follow its length, and C7 01 has no value left, so the search must fail and the card is
    // deselected.
    expect_all(tcl_select_application({0, answer}) + kDeselect);
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), -1031);
    EXPECT_EQ(serial, kUntouched);
}

// Whether a session is open shows in the next exchange: only an open session
// feeds it to the SAM digest, which the script would not expect.
TEST_F(TclConnect, EveryConnectAndDisconnectEndsTheSession)
{
    const Bytes challenge = {0xC1, 0xC2, 0xC3, 0xC4};
    const Bytes read_record = {0x94, 0xB2, 0x01, 0x44, 0x1D};
    // Opens a session with a scripted command and a good answer. The null pointers decline the
    // outputs, since only the state left in the library matters here.
    const auto open_session = [&] {
        fake::expect(fake::tcl_exchange(kCid, cat({{0x94, 0x8A, 0x03, 0x49, 0x04}, challenge}), 64),
                     {0, {1, 2, 3, 4, 0x90, 0x00}});
        ASSERT_EQ(TALVO_Calypso_OpenSecureSession(0x03, 0x49, challenge.data(), nullptr, nullptr),
                  0);
    };
    // ans_len goes in as the size of ans, which is the 8 in the expected call. Having this one
    // exchange scripted and nothing for the SAM is what makes a session still open visible.
    const auto exchange_unfed = [&] {
        fake::expect(fake::tcl_exchange(kCid, read_record, 8), {0, kOk});
        uint8_t ans[8];
        uint16_t ans_len = sizeof ans;
        EXPECT_EQ(TALVO_Calypso_Exchange(read_record.data(), 5, ans, &ans_len), 0);
    };

    open_session();
    // The connection fails at its second driver call, well before the card is reached, and the
    // session must be over even so.
    expect_all({{fake::set_config(1), {}}, {fake::set_config(2), {-2002, {}}}});
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), -2002);
    exchange_unfed();

    open_session();
    expect_all(tcl_select_application({0, cat({kFci, kOk})}));
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    exchange_unfed();

    // The release fails here and the session is ended all the same. It must be opened anew in each
    // round, because the round before has just closed it.
    open_session();
    fake::expect(fake::tcl_deselect(kCid), {-2015, {}});
    EXPECT_EQ(TALVO_Calypso_Disconnect(), -2015);
    exchange_unfed();
    EXPECT_TRUE(fake::errors().empty());
}

// B-prime's own.

TEST_F(BprimeConnect, SerialNumberIsTheUidBehindFourZeros)
{
    // Sets the word to kPriorSw, so the check further down shows that the 90 00 at the end of the
    // master file's answer is not stored as the card's status word.
    choose_with_known_sw(Channel::bprime);
    start_trace();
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
    // Only APGEN is sent again: the reader set-up in front of it is not repeated. COM_RA then has
    // to carry the UID from the second answer.
    expect_all(up_to_apgen({-1, {}}) + Script{apgen(apgen_answer(uid))} +
               Script{com_ra(uid, data_answer(kMasterFileAnswer))});
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, (Serial{0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4}));
    // The first try's -1 is dropped without a trace line once the second one succeeds.
    EXPECT_EQ(trace(), "");
}

// Only the length of the master file's answer counts, not its status word.
TEST_F(BprimeConnect, MasterFileStatusWordIsNotJudged)
{
    // Chosen without a refused connection first, so the word is still at its start value of 0xFFFF
    // when it is read at the end.
    ASSERT_EQ(TALVO_Calypso_Select(0xFE), 0);
    expect_all(up_to_apgen(apgen_answer(kUid)) +
               Script{com_ra(kUid, data_answer({0x00, 0x00, 0x00, 0x00, 0x6A, 0x82}))});
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    // The 6A 82 ending the six-byte answer is neither returned as a failure nor stored.
    EXPECT_EQ(TALVO_Calypso_SW(), 0xFFFF);
}

}  // namespace
