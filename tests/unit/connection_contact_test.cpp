// Card connection in a contact slot of the reader.
#include <array>
#include <ostream>

#include "library_test.h"
#include "script.h"
#include "select_application.h"

namespace {

using fake::expect_all;
using fake::Script;
using fake::Step;

constexpr uint8_t kSlot = 2;
// Has 20 bytes, fewer than the 64 the power-up may fill. If Connect passed on the length that the
// power-up gave back, the exchange would announce 20 and not match the scripted 64.
const Bytes kAtr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x5A, 0x0A, 0x01, 0x03, 0x20,
                    0x03, 0x11, 0x23, 0x45, 0x67, 0x89, 0x82, 0x90, 0x00, 0x0E};

// Power-up with its answer to reset, then SELECT APPLICATION with the length
// set back to the buffer's 64 bytes.
Script select_application(fake::Reply reply, uint8_t slot = kSlot)
{
    // Only the exchange reply varies. The power-up succeeds here, so a row that fails at the
    // power-up writes its own script.
    return {{fake::card_power_up(slot, 64), {0, kAtr}},
            {fake::card_exchange(slot, kSelectApplication, 64), reply}};
}

class ContactConnect : public LibraryTest {
protected:
    // Slot 2 chosen, and a refused connection there sets card_sw.
    void select_slot_with_known_sw()
    {
        // Select comes first because the library starts on T=CL, where Connect would make other
        // driver calls than the two scripted here.
        ASSERT_EQ(TALVO_Calypso_Select(kSlot), 0);
        expect_all(select_application({0, {0x6A, 0x82}}));
        ASSERT_EQ(TALVO_Calypso_Connect(nullptr), -1030);
        ASSERT_EQ(TALVO_Calypso_SW(), kPriorSw);
    }
};

// One way for Connect to fail, with the status, trace line and status word it must leave behind.
struct FailureRow {
    const char *name;
    Script script;  // every driver call: no failure powers the card down
    int16_t status;
    const char *trace;
    // Stays kPriorSw when the step fails before two answer bytes arrive; from then on it is the
    // word the card sent, even if Connect refuses it.
    uint16_t sw;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name; without it a
// failing row would be shown as raw object bytes.
void PrintTo(const FailureRow &row, std::ostream *out)
{
    *out << row.name;
}

class ContactConnectFailure : public ContactConnect,
                              public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ContactConnectFailure, TracesOneLineAndLeavesTheSlotAsItIs)
{
    const FailureRow &row = GetParam();
    // Must come before start_trace(): the refusal it provokes writes a trace line of its own,
    // which would spoil the comparison with row.trace.
    select_slot_with_known_sw();
    start_trace();
    expect_all(row.script);
    // Filled with a known pattern, so that the later comparison shows a failed Connect writing
    // nothing to the caller's buffer.
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), row.status);
    EXPECT_EQ(trace(), row.trace);
    EXPECT_EQ(serial, kUntouched);
    EXPECT_EQ(TALVO_Calypso_SW(), row.sw);
}

// The rows follow the steps of Connect. StatusWord carries a usable FCI before 6E 00, so the word
// is judged before the search. SerialOutsideTheChain puts C7 directly inside A5, without the BF 0C
// level that the accepted answers have, and is refused with -1031 although the card answered 90
// 00.
INSTANTIATE_TEST_SUITE_P(
    Steps, ContactConnectFailure,
    ::testing::Values(
        FailureRow{"PowerUp",
                   {{fake::card_power_up(kSlot, 64), {-2010, {}}}},
                   -2010,
                   "\nTALVO_Calypso_Connect:TALVO_Card_PowerUp_Auto:rc=-2010",
                   kPriorSw},
        FailureRow{"Exchange", select_application({-2012, {}}), -2012,
                   "\nTALVO_Calypso_Connect:TALVO_Card_Exchange:rc=-2012", kPriorSw},
        FailureRow{"OneByteAnswer", select_application({0, {0x6A}}), -1006,
                   "\nTALVO_Calypso_Connect:SelectApplication:card answer is too short (1)",
                   kPriorSw},
        FailureRow{"EmptyAnswer", select_application({0, {}}), -1006,
                   "\nTALVO_Calypso_Connect:SelectApplication:card answer is too short (0)",
                   kPriorSw},
        FailureRow{"StatusWord", select_application({0, cat({kFci, {0x6E, 0x00}})}), -1030,
                   "\nTALVO_Calypso_Connect:SelectApplication:SW=6E00", 0x6E00},
        FailureRow{"NoFci", select_application({0, kOk}), -1031,
                   "\nTALVO_Calypso_Connect:UID not found in FCI", 0x9000},
        FailureRow{"SerialOutsideTheChain",
                   select_application(
                       {0, {0x6F, 0x06, 0xA5, 0x04, 0xC7, 0x02, 0x01, 0x02, 0x90, 0x00}}),
                   -1031, "\nTALVO_Calypso_Connect:UID not found in FCI", 0x9000}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(ContactConnect, SelectedSlotGetsTheCommandsAndGivesTheSerialNumber)
{
    // Select writes its trace line even on success and sends nothing to the driver; Connect and
    // Disconnect below stay silent when they succeed.
    start_trace();
    EXPECT_EQ(TALVO_Calypso_Select(kSlot), 0);
    EXPECT_EQ(trace(), "\nTALVO_Calypso_Select(2)");
    EXPECT_TRUE(fake::calls().empty());

    // Starts the trace afresh, since the line from Select would otherwise still be there when the
    // trace is expected to be empty.
    start_trace();
    expect_all(select_application({0, cat({kFci, kOk})}));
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
    ASSERT_EQ(TALVO_Calypso_Select(0), 0);
    // The slot number is passed as 0 to both helpers, because their expected calls would otherwise
    // name kSlot.
    expect_all(select_application({0, cat({kFci, kOk})}, 0) +
               Script{{fake::card_power_down(0), {}}});
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);
}

TEST_F(ContactConnect, NullSerialBufferChangesNoOutcome)
{
    ASSERT_EQ(TALVO_Calypso_Select(kSlot), 0);
    // Two whole connections in a row: the second powers the slot up again with no power-down in
    // between. Its answer has no FCI, so the -1031 shows that the search runs even when there is
    // nowhere to store the result.
    expect_all(select_application({0, cat({kFci, kOk})}) + select_application({0, kOk}));
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), -1031);
}

TEST_F(ContactConnect, AnswerFillingTheBufferIsSearched)
{
    ASSERT_EQ(TALVO_Calypso_Select(kSlot), 0);
    // 64 bytes: a filler element, the chain with a 3-byte serial number, 90 00.
    const Bytes chain = {0x6F, 0x0A, 0xA5, 0x08, 0xBF, 0x0C, 0x05, 0xC7, 0x03, 0xAB, 0xCD, 0xEF};
    // With the 12-byte chain the length byte is 64 - 2 - 12 - 2 = 48. The resize below brings the
    // element to 50 bytes, header included, and 50 + 12 + 2 gives the 64 wanted.
    Bytes filler = {0x53, static_cast<uint8_t>(64 - 2 - chain.size() - 2)};
    filler.resize(64 - 2 - chain.size(), 0x5A);
    expect_all(select_application({0, cat({filler, chain, kOk})}));
    Serial serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    // A short serial number is right-aligned in the 8 bytes: three bytes leave five leading zeros.
    EXPECT_EQ(serial, (Serial{0, 0, 0, 0, 0, 0xAB, 0xCD, 0xEF}));

    // A driver that claims more than the buffer holds: nothing beyond it is read.
    expect_all(select_application({0, cat({filler, chain, kOk}), 0xFFFF}));
    // Reset, so that the result of the first Connect cannot satisfy the check on the second.
    serial = kUntouched;
    EXPECT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    EXPECT_EQ(serial, (Serial{0, 0, 0, 0, 0, 0xAB, 0xCD, 0xEF}));
}

TEST_F(ContactConnect, DisconnectFailureIsTraced)
{
    ASSERT_EQ(TALVO_Calypso_Select(kSlot), 0);
    start_trace();
    // No Connect came before: Disconnect powers the slot down regardless and hands back the
    // driver's status unchanged.
    fake::expect(fake::card_power_down(kSlot), {-2016, {}});
    EXPECT_EQ(TALVO_Calypso_Disconnect(), -2016);
    EXPECT_EQ(trace(), "\nTALVO_Calypso_Disconnect:TALVO_Card_PowerDown:rc=-2016");
}

TEST_F(ContactConnect, DisconnectAfterAFailedConnectStillPowersDown)
{
    ASSERT_EQ(TALVO_Calypso_Select(kSlot), 0);
    // Connect does not clean up after the failed power-up, so the second step is left for
    // Disconnect to take.
    expect_all({{fake::card_power_up(kSlot, 64), {-2010, {}}}, {fake::card_power_down(kSlot), {}}});
    ASSERT_EQ(TALVO_Calypso_Connect(nullptr), -2010);
    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);
}

}  // namespace
