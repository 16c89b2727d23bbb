// Card connection over ISO/IEC 14443-B with T=CL carried by the driver.
#include <array>
#include <ostream>

#include "library_test.h"
#include "script.h"
#include "select_application.h"

namespace {

using fake::expect_all;
using fake::Script;
using fake::Step;

// The expected attrib, exchange and deselect calls all carry this value, so a mismatch in one of
// them shows up against the script.
constexpr uint8_t kCid = 0xFF;
// Returned by the select-any step. Connect has to pass these 12 bytes on unchanged to the attrib
// call, and to the halt call if attrib fails.
const Bytes kId = {0x50, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x71, 0x71, 0x85};

// The driver calls that precede the first exchange, in their fixed order. The attrib step needs
// the bytes that the select-any step delivered, so the two cannot change places.
Script activation(int16_t second_config = 0)
{
    return {{fake::set_config(1), {}},
            {fake::set_config(2), {second_config, {}}},
            {fake::b_select_any(0), {0, kId}},
            {fake::tclb_attrib(kId, kCid), {}}};
}

// A full connection up to the card's answer. The answer buffer is 128 bytes here, against 64 in a
// contact slot. Clean-up is not included; a test appends kDeselect where Connect has to release
// the card itself.
Script select_application(fake::Reply reply)
{
    return activation() + Script{{fake::tcl_exchange(kCid, kSelectApplication, 128), reply}};
}

// Fails on purpose: a Connect that returned the clean-up status in place of the first error would
// give -2015 and break the row that uses it.
const Script kDeselect = {{fake::tcl_deselect(kCid), {-2015, {}}}};

class TclConnect : public LibraryTest {
protected:
    // A connection refused with 6A 82, so that card_sw holds a known word.
    void connect_refused()
    {
        // No Select is needed, since the library starts on T=CL. The deselect belongs to the
        // script because a refused status word makes Connect release the card.
        expect_all(select_application({0, {0x6A, 0x82}}) + kDeselect);
        ASSERT_EQ(TALVO_Calypso_Connect(nullptr), -1030);
        ASSERT_EQ(TALVO_Calypso_SW(), kPriorSw);
    }
};

// One way for Connect to fail, and what it must leave behind. Clean-up is part of the script, so a
// row checks a missing clean-up call as well as a superfluous one.
struct FailureRow {
    const char *name;
    Script script;  // every driver call, clean-up included, and nothing else
    int16_t status;
    const char *trace;
    // The word from the card once two answer bytes have arrived, otherwise kPriorSw from the
    // refused connection before it.
    uint16_t sw;
};

// Lets GoogleTest print the row by name instead of dumping its bytes.
void PrintTo(const FailureRow &row, std::ostream *out)
{
    *out << row.name;
}

class TclConnectFailure : public TclConnect, public ::testing::WithParamInterface<FailureRow> {};

// The clean-up depends on how far Connect came. A failed set-up or selection needs none, and a
// failed attrib halts the card by its id. A failed exchange, a status word other than 90 00 or an
// unusable FCI deselects, while an answer of fewer than two bytes leaves the card activated. The
// nine-byte serial number counts as not found, as it cannot fit the 8-byte buffer.
TEST_P(TclConnectFailure, TracesOneLineAndCleansUpAsTheStepRequires)
{
    const FailureRow &row = GetParam();
    connect_refused();
    // Started after the refused connection, whose trace line is not part of what the row expects.
    start_trace();
    expect_all(row.script);
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), row.status);
    EXPECT_EQ(trace(), row.trace);
    EXPECT_EQ(serial, kUntouched);
    EXPECT_EQ(TALVO_Calypso_SW(), row.sw);
}

// Clean-up calls answer with an error, which is never reported.
INSTANTIATE_TEST_SUITE_P(
    Steps, TclConnectFailure,
    ::testing::Values(
        FailureRow{"SetConfigB",
                   {{fake::set_config(1), {}}, {fake::set_config(2), {-2002, {}}}},
                   -2002,
                   "\nTALVO_Calypso_Connect:TALVO_SetConfig(B):rc=-2002",
                   kPriorSw},
        FailureRow{"SelectAny",
                   {{fake::set_config(1), {}},
                    {fake::set_config(2), {}},
                    {fake::b_select_any(0), {-2010, {}}}},
                   -2010,
                   "\nTALVO_Calypso_Connect:TALVO_B_SelectAny:rc=-2010",
                   kPriorSw},
        FailureRow{"AttribHaltsTheCard",
                   {{fake::set_config(1), {}},
                    {fake::set_config(2), {}},
                    {fake::b_select_any(0), {0, kId}},
                    {fake::tclb_attrib(kId, kCid), {-2012, {}}},
                    {fake::tclb_halt(kId), {-2001, {}}}},
                   -2012,
                   "\nTALVO_Calypso_Connect:TALVO_TclB_Attrib:rc=-2012",
                   kPriorSw},
        FailureRow{"ExchangeDeselects", select_application({-2014, {}}) + kDeselect, -2014,
                   "\nTALVO_Calypso_Connect:TALVO_Tcl_Exchange:rc=-2014", kPriorSw},
        FailureRow{"OneByteAnswerLeavesTheCardActivated", select_application({0, {0x90}}), -1006,
                   "\nTALVO_Calypso_Connect:SelectApplication:card answer is too short (1)",
                   kPriorSw},
        FailureRow{"EmptyAnswerLeavesTheCardActivated", select_application({0, {}}), -1006,
                   "\nTALVO_Calypso_Connect:SelectApplication:card answer is too short (0)",
                   kPriorSw},
        FailureRow{"StatusWordDeselects",
                   select_application({0, cat({kFci, {0x6A, 0x81}})}) + kDeselect, -1030,
                   "\nTALVO_Calypso_Connect:SelectApplication:SW=6A81", 0x6A81},
        FailureRow{"StatusWordAloneDeselects", select_application({0, {0x62, 0x83}}) + kDeselect,
                   -1030, "\nTALVO_Calypso_Connect:SelectApplication:SW=6283", 0x6283},
        FailureRow{"NoFciDeselects", select_application({0, kOk}) + kDeselect, -1031,
                   "\nTALVO_Calypso_Connect:UID not found in FCI", 0x9000},
        FailureRow{"NineByteSerialDeselects",
                   select_application({0,
                                       {0x6F, 0x10, 0xA5, 0x0E, 0xBF, 0x0C, 0x0B, 0xC7, 0x09, 1, 2,
                                        3,    4,    5,    6,    7,    8,    9,    0x90, 0x00}}) +
                       kDeselect,
                   -1031, "\nTALVO_Calypso_Connect:UID not found in FCI", 0x9000}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(TclConnect, StartsOnTclAndDeliversTheSerialNumber)
{
    // 0xFFFF stands for no status word yet; it holds until an exchange brings one.
    EXPECT_EQ(TALVO_Calypso_SW(), 0xFFFF);
    start_trace();
    // The first set-up call's status is not looked at.
    Script script = select_application({0, cat({kFci, kOk})});
    // Only the first step is changed to fail. The same error in the second step ends Connect with
    // that status, as the SetConfigB row shows.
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
    EXPECT_EQ(serial, (Serial{0, 0, 0, 0, 0x1A, 0x2B, 0x3C, 0x4D}));
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6A82);
    EXPECT_EQ(trace(), "");

    // An answer too short for a status word is judged as any card's.
    Script cut = selection;
    cut.back().reply = {0, {0x6A}};
    expect_all(cut);
    serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), -1006);
    EXPECT_EQ(serial, kUntouched);

    // A record with an ATQB whose historical bytes begin so (a SAM's, in
    // the tcl reader): refused as ever.
    Script sam = selection;
    const Bytes atqb = {0x50, 0x80, 0x5A, 0x00, 0x80, 0x80, 0x5A, 0x00, 0x80, 0xC1, 0x20, 0x00};
    sam[2].reply = {0, atqb};
    sam[3].call = fake::tclb_attrib(atqb, kCid);
    expect_all(sam + kDeselect);
    serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), -1030);
    EXPECT_EQ(serial, kUntouched);

    // Its FCI, if it gave one, would count.
    Script with_fci = selection;
    with_fci.back().reply = {0, cat({kFci, kOk})};
    expect_all(with_fci);
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, kSerialFound);
}

TEST_F(TclConnect, NullSerialBufferChangesNoOutcome)
{
    expect_all(select_application({0, cat({kFci, kOk})}));
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    // The first connection succeeded and left the card activated, yet the second runs the whole
    // activation again, with no deselect before it. The deselect at the end follows from the
    // missing FCI.
    expect_all(select_application({0, kOk}) + kDeselect);
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), -1031);
}

// The search is given the answer without its status word.
TEST_F(TclConnect, StatusWordIsNotPartOfTheFci)
{
    // The chain runs into the status word: only with it would C7 01 90 be found.
    const Bytes answer = {0x6F, 0x08, 0xA5, 0x06, 0xBF, 0x0C, 0x03, 0xC7, 0x01, 0x90, 0x00};
    // Without the last two bytes 9 of the 11 remain: 6F announces 8 bytes but 7 follow, and C7 01
    // has no value byte left. Given all 11, the search would take 90 as a one-byte serial number
    // and Connect would succeed.
    expect_all(select_application({0, answer}) + kDeselect);
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), -1031);
    EXPECT_EQ(serial, kUntouched);
}

TEST_F(TclConnect, AnswerFillingTheBufferIsSearched)
{
    // 128 bytes: a filler element, the chain with a 2-byte serial number, 90 00.
    const Bytes chain = {0x6F, 0x09, 0xA5, 0x07, 0xBF, 0x0C, 0x04, 0xC7, 0x02, 0xAB, 0xCD};
    // With the 11-byte chain this is 128 - 2 - 11 - 2 = 113, which still fits a one-byte length.
    // The element grows to 115 bytes, and 115 + 11 + 2 makes 128.
    Bytes filler = {0x53, static_cast<uint8_t>(128 - 2 - chain.size() - 2)};
    filler.resize(128 - 2 - chain.size(), 0x5A);
    expect_all(select_application({0, cat({filler, chain, kOk})}));
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    // Two bytes end up right-aligned behind six zeros.
    EXPECT_EQ(serial, (Serial{0, 0, 0, 0, 0, 0, 0xAB, 0xCD}));

    // A driver that claims more than the buffer holds: nothing beyond it is read.
    expect_all(select_application({0, cat({filler, chain, kOk}), 0xFFFF}));
    // Cleared of the first result, so the second Connect has to write the serial number itself.
    serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, (Serial{0, 0, 0, 0, 0, 0, 0xAB, 0xCD}));
}

TEST_F(TclConnect, SelectTracesTheChannelAndTouchesNoReader)
{
    start_trace();
    // Select records the channel and traces it in decimal, so 0xFF appears as 255.
    EXPECT_EQ(TALVO_Calypso_Select(0xFF), 0);
    EXPECT_EQ(trace(), "\nTALVO_Calypso_Select(255)");
    EXPECT_TRUE(fake::calls().empty());
}

TEST_F(TclConnect, DisconnectDeselects)
{
    start_trace();
    // Nothing was connected before this: Disconnect sends the deselect without asking whether a
    // card is activated.
    fake::expect(fake::tcl_deselect(kCid));
    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);
    EXPECT_EQ(trace(), "");

    // The successful Disconnect above wrote no line, so the trace can go on without a restart and
    // must then hold the failure alone. Unlike the clean-up inside Connect, a failed deselect is
    // reported here.
    fake::expect(fake::tcl_deselect(kCid), {-2015, {}});
    EXPECT_EQ(TALVO_Calypso_Disconnect(), -2015);
    EXPECT_EQ(trace(), "\nTALVO_Calypso_Disconnect:TALVO_Tcl_Deselect:rc=-2015");
}

TEST_F(TclConnect, DisconnectAfterAFailedConnectStillReleases)
{
    // The selection fails, so no card was activated and Connect sends no clean-up. Disconnect
    // deselects all the same and returns what the driver says.
    expect_all({{fake::set_config(1), {}},
                {fake::set_config(2), {}},
                {fake::b_select_any(0), {-2010, {}}}});
    ASSERT_EQ(TALVO_Calypso_Connect(nullptr), -2010);
    fake::expect(fake::tcl_deselect(kCid), {-2011, {}});
    EXPECT_EQ(TALVO_Calypso_Disconnect(), -2011);
}

// Whether a session is open shows in the next exchange: only an open session
// feeds it to the SAM digest, which the script would not expect.
TEST_F(TclConnect, EveryConnectAndDisconnectEndsTheSession)
{
    const Bytes challenge = {0xC1, 0xC2, 0xC3, 0xC4};
    const Bytes read_record = {0x94, 0xB2, 0x01, 0x44, 0x1D};
    // Opens a session on whatever state the previous case left. The arguments 0x03 and 0x49 appear
    // as the third and fourth command bytes, followed by 4, the length of the challenge. Both
    // outputs are null, which the call allows.
    const auto open_session = [&] {
        fake::expect(fake::tcl_exchange(kCid, cat({{0x94, 0x8A, 0x03, 0x49, 0x04}, challenge}), 64),
                     {0, {1, 2, 3, 4, 0x90, 0x00}});
        ASSERT_EQ(TALVO_Calypso_OpenSecureSession(0x03, 0x49, challenge.data(), nullptr, nullptr),
                  0);
    };
    // Scripts a single card exchange and no SAM call. If the session were still open, the library
    // would also feed the exchange to the digest.
    const auto exchange_unfed = [&] {
        fake::expect(fake::tcl_exchange(kCid, read_record, 8), {0, kOk});
        uint8_t ans[8];
        uint16_t ans_len = sizeof ans;
        EXPECT_EQ(TALVO_Calypso_Exchange(read_record.data(), 5, ans, &ans_len), 0);
    };

    open_session();
    // Connect fails at its second set-up call, before any card is addressed, and the session must
    // be over even so.
    expect_all({{fake::set_config(1), {}}, {fake::set_config(2), {-2002, {}}}});
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), -2002);
    exchange_unfed();

    open_session();
    expect_all(select_application({0, cat({kFci, kOk})}));
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    exchange_unfed();

    open_session();
    // Disconnect has to end the session although the deselect itself fails.
    fake::expect(fake::tcl_deselect(kCid), {-2015, {}});
    EXPECT_EQ(TALVO_Calypso_Disconnect(), -2015);
    exchange_unfed();
    EXPECT_TRUE(fake::errors().empty());
}

}  // namespace
