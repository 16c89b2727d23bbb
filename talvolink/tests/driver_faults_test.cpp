// Faults on demand, on each channel where they apply, and their reset; and
// the answer capacity that no call ever writes past.
#include <functional>
#include <string>
#include <vector>

#include "driver_support.h"

namespace driver_test {
namespace {

// The three ways to the same card; the OnChannel tests run once for each.
enum class Channel { tcl, bprime, contact };

const char *name_of(Channel channel)
{
    return channel == Channel::tcl ? "Tcl" : channel == Channel::bprime ? "Bprime" : "Contact";
}

void PrintTo(Channel channel, std::ostream *os)
{
    *os << name_of(channel);
}

// Connects the card as the library does on the channel and carries APDUs.
class OnChannel : public SimTest, public ::testing::WithParamInterface<Channel> {
protected:
    // Leaves the card ready for apdu() on the channel under test. A failed ASSERT in here returns
    // from connect() alone, and the calling test carries on with its own checks.
    void connect()
    {
        switch (GetParam()) {
        case Channel::tcl:
            activate_tcl();
            break;
        case Channel::bprime: {
            ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0), 0);
            configure_bprime();
            ASSERT_EQ(bframe({0x00, 0x0B, 0x3F, 0x80}, 128).status, 0);
            // Numbering restarts with the new connection. The SELECT that follows goes out as
            // COM_RA with control byte 0xC2, which attributes the card and carries the first APDU
            // in one frame.
            counter_ = 1;
            ASSERT_EQ(apdu(kSelectMasterFile, true).status, 0);
            break;
        }
        case Channel::contact:
            // Slot 2 is fixed here and in apdu(); the two have to agree.
            ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2), 0);
            ASSERT_EQ(power_up(2).status, 0);
            break;
        }
    }

    // One card APDU; the answer bytes are the response APDU alone.
    Answer apdu(const Bytes &cmd, bool with_uid = false)
    {
        switch (GetParam()) {
        case Channel::tcl:
            return tcl(cmd);
        case Channel::contact:
            return contact(2, cmd);
        case Channel::bprime:
            break;
        }
        // Just B-prime reaches this point. For number 3 the control byte is 0x06, or 0xC6 with the
        // UID, and the length byte counts itself and the command but not the UID.
        Bytes frame = cat({0xAA, static_cast<uint8_t>((with_uid ? 0xC0 : 0x00) + counter_ * 2),
                           static_cast<uint8_t>(cmd.size() + 1)},
                          cmd);
        if (with_uid)
            frame = cat(frame, card_uid());
        Answer a = bframe(frame);
        // The frame is checked and taken off here, so the tests can compare answers alike on all
        // three channels. A failed exchange is returned as it came.
        if (a.status == 0) {
            EXPECT_TRUE(crc_ok(a.bytes));
            EXPECT_EQ(a.bytes[1], 0x40 + counter_ * 2);
            a.bytes = Bytes(a.bytes.begin() + 3, a.bytes.end() - 2);
        }
        // The number moves on after failures too, and 7 is followed by 0. It is raised after the
        // answer is checked, since the answer repeats the number sent.
        counter_ = static_cast<uint8_t>((counter_ + 1) % 8);
        return a;
    }

    uint8_t counter_ = 1;
};

TEST_P(OnChannel, CardLeavesAfterTheGivenNumberOfApdus)
{
    // The connection comes first because on B-prime it carries an APDU itself; the two allowed
    // ones are then both reads.
    connect();
    ASSERT_EQ(TALVOSIM_RemoveCardAfter(2), 0);
    EXPECT_EQ(apdu(kReadEnvironment).status, 0);
    EXPECT_EQ(apdu(kReadEnvironment).status, 0);
    EXPECT_EQ(apdu(kReadEnvironment).status, TALVOLINK_E_CARD_GONE);
    // The state lasts: asking again does not bring the card back.
    EXPECT_EQ(apdu(kReadEnvironment).status, TALVOLINK_E_CARD_GONE);

    // After a reset the reader is opened and the card connected again before any exchange. Four
    // reads then go past the earlier limit of two.
    ASSERT_EQ(TALVOSIM_Reset(), 0);
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    connect();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(apdu(kReadEnvironment).status, 0) << "reset undoes the removal";
}

TEST_P(OnChannel, CardLeavesNowBeforeTheNextApdu)
{
    connect();
    // With 0 no further APDU gets through, so the very next one reports the card as gone.
    ASSERT_EQ(TALVOSIM_RemoveCardAfter(0), 0);
    EXPECT_EQ(apdu(kReadEnvironment).status, TALVOLINK_E_CARD_GONE);
}

TEST_P(OnChannel, RemovalDiscardsTheOpenSession)
{
    connect();
    // The one APDU allowed is the session opening: it is answered in full, and then the card
    // leaves with its session open.
    ASSERT_EQ(TALVOSIM_RemoveCardAfter(1), 0);
    ASSERT_EQ(sw(apdu(kOpenSession).bytes), (Bytes{0x90, 0x00}));
    // Puts the card back where connect() expects it. Slot 2 is passed for the contactless places
    // too.
    ASSERT_EQ(TALVOSIM_PlaceCard(GetParam() == Channel::tcl      ? TALVOSIM_CARD_TCL
                                 : GetParam() == Channel::bprime ? TALVOSIM_CARD_BPRIME
                                                                 : TALVOSIM_CARD_CONTACT,
                                 2),
              0);
    TALVOLINK_Close();
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    connect();
    // 69 85 says that no session is open; a surviving one would have had the signature checked.
    EXPECT_EQ(sw(apdu(kCloseSession).bytes), (Bytes{0x69, 0x85}));
}

TEST_P(OnChannel, ForcedStatusWordReplacesTheAnswer)
{
    connect();
    // A rule is keyed by target, class and instruction, here 94 B2. The forced answer is the bare
    // status word, without the record that normally comes before it.
    ASSERT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, 0x94, 0xB2, 0x6A82), 0);
    EXPECT_EQ(apdu(kReadEnvironment).bytes, (Bytes{0x6A, 0x82}));
    EXPECT_EQ(sw(apdu(kSelectApplication).bytes), (Bytes{0x90, 0x00})) << "other commands pass";
    // The same class and instruction again change the existing rule, and status word 0 removes it.
    // The full answer is then back: 29 record bytes and two of status.
    ASSERT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, 0x94, 0xB2, 0x6283), 0);
    EXPECT_EQ(apdu(kReadEnvironment).bytes, (Bytes{0x62, 0x83})) << "replaced";
    ASSERT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, 0x94, 0xB2, 0), 0);
    EXPECT_EQ(apdu(kReadEnvironment).bytes.size(), 31u) << "lifted";
}

INSTANTIATE_TEST_SUITE_P(Channels, OnChannel,
                         ::testing::Values(Channel::tcl, Channel::bprime, Channel::contact),
                         [](const auto &row) { return std::string(name_of(row.param)); });

class FaultTest : public SimTest {};

TEST_F(FaultTest, ForcedStatusWordsPerTargetAndTheirLimit)
{
    // Both targets are made ready before the first rule, so a forced status can be seen on one and
    // its absence on the other.
    ASSERT_EQ(power_up(1).status, 0);
    activate_tcl();
    ASSERT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_SAM, 0x94, 0x84, 0x6985), 0);
    EXPECT_EQ(contact(1, kSamGetChallenge).bytes, (Bytes{0x69, 0x85}));
    EXPECT_EQ(sw(tcl(kReadEnvironment).bytes), (Bytes{0x90, 0x00})) << "the card is not the SAM";

    EXPECT_EQ(TALVOSIM_ForceStatusWord(2, 0x94, 0xB2, 0x6A82), TALVOLINK_E_PARAMETER);
    // These seven rules join the SAM's rule from above, which makes eight in force; the next new
    // one is refused. Lifting instruction 0x01 leaves seven, and the same request then succeeds.
    for (uint8_t ins = 1; ins < 8; ++ins)
        ASSERT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, 0x00, ins, 0x6D00), 0);
    EXPECT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, 0x00, 0x08, 0x6D00),
              TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, 0x00, 0x01, 0), 0);
    EXPECT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, 0x00, 0x08, 0x6D00), 0)
        << "a lifted rule frees its place";

    ASSERT_EQ(TALVOSIM_Reset(), 0);
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    ASSERT_EQ(power_up(1).status, 0);
    EXPECT_EQ(contact(1, kSamGetChallenge).bytes.size(), 6u) << "reset lifts every rule";
}

TEST_F(FaultTest, DeferredOpenAnswersSixCThenGetResponse)
{
    // The challenge instruction cannot be deferred; the session opening, 0x8A, can.
    EXPECT_EQ(TALVOSIM_DeferAnswer(0x84), TALVOLINK_E_PARAMETER);
    ASSERT_EQ(TALVOSIM_DeferAnswer(0x8A), 0);
    activate_tcl();
    const Answer open = tcl(kOpenSession);
    ASSERT_EQ(open.status, 0);
    ASSERT_EQ(open.bytes.size(), 2u);
    EXPECT_EQ(open.bytes[0], 0x6C);
    // The byte after 6C is the exact length to ask for. GET RESPONSE passes it on as its last byte
    // and gets that many bytes plus the status word.
    const Answer held = tcl({0x00, 0xC0, 0x00, 0x00, open.bytes[1]});
    EXPECT_EQ(held.bytes.size(), open.bytes[1] + 2u);
    EXPECT_EQ(sw(held.bytes), (Bytes{0x90, 0x00}));

    // Set once more so that the reset has a deferral to undo, whatever became of the first.
    ASSERT_EQ(TALVOSIM_DeferAnswer(0x8A), 0);
    ASSERT_EQ(TALVOSIM_Reset(), 0);
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    activate_tcl();
    EXPECT_EQ(sw(tcl(kOpenSession).bytes), (Bytes{0x90, 0x00})) << "reset undoes the deferral";
}

// A whole session between the card (T=CL) and the SAM (slot 1). Returns the
// first status word that is not 9000: the close's when the card refuses the
// SAM's signature, else the SAM's verdict on the card's.
Bytes run_session()
{
    // The card must already be active over T=CL, while the SAM is powered up afresh on each run.
    // The checks are EXPECTs because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(power_up(1).status, 0);
    const Bytes serial = card_serial();
    EXPECT_EQ(sw(contact(1, cat({0x94, 0x14, 0x00, 0x00, 0x08}, serial)).bytes),
              (Bytes{0x90, 0x00}));
    const Answer challenge = contact(1, kSamGetChallenge);
    EXPECT_EQ(challenge.bytes.size(), 6u);
    // The SAM's four bytes go into the card's opening command, and the card's whole opening
    // answer, without its status word, goes back to the SAM. Both sides then sign the same
    // exchange.
    const Bytes sam_challenge(challenge.bytes.begin(), challenge.bytes.begin() + 4);

    const Answer open = tcl(cat({0x94, 0x8A, 0x01, 0x00, 0x04}, sam_challenge));
    EXPECT_EQ(sw(open.bytes), (Bytes{0x90, 0x00}));
    const Bytes open_data(open.bytes.begin(), open.bytes.end() - 2);
    EXPECT_EQ(sw(contact(1, cat({0x94, 0x8A, 0x00, 0x01, static_cast<uint8_t>(open_data.size())},
                                open_data))
                     .bytes),
              (Bytes{0x90, 0x00}));
    const Answer sam_sig = contact(1, {0x94, 0x8E, 0x00, 0x00, 0x04});
    EXPECT_EQ(sam_sig.bytes.size(), 6u);
    const Answer close = tcl(
        cat({0x94, 0x8E, 0x00, 0x00, 0x04}, Bytes(sam_sig.bytes.begin(), sam_sig.bytes.end() - 2)));
    // A refused close has no card signature behind it, so there is nothing left for the SAM to
    // check.
    if (sw(close.bytes) != Bytes{0x90, 0x00})
        return sw(close.bytes);
    EXPECT_EQ(close.bytes.size(), 6u);
    return sw(contact(1, cat({0x94, 0x82, 0x00, 0x00, 0x04},
                             Bytes(close.bytes.begin(), close.bytes.end() - 2)))
                  .bytes);
}

TEST_F(FaultTest, WrongCardSignatureFailsTheSamCheckUntilReset)
{
    activate_tcl();
    EXPECT_EQ(run_session(), (Bytes{0x90, 0x00}));
    // Takes effect on a card already active, and 0 takes it back without a reset.
    ASSERT_EQ(TALVOSIM_WrongCardSignature(1), 0);
    EXPECT_EQ(run_session(), (Bytes{0x69, 0x88}));
    ASSERT_EQ(TALVOSIM_WrongCardSignature(0), 0);
    EXPECT_EQ(run_session(), (Bytes{0x90, 0x00}));
    // Switched on again so that the good session at the end is owed to the reset alone.
    ASSERT_EQ(TALVOSIM_WrongCardSignature(1), 0);
    ASSERT_EQ(TALVOSIM_Reset(), 0);
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    activate_tcl();
    EXPECT_EQ(run_session(), (Bytes{0x90, 0x00}));
}

TEST_F(FaultTest, MasterKeysThatDisagreeFailTheCardsCheck)
{
    const uint8_t other[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Both refusals come before any key is changed: a target that does not exist, then a null key.
    EXPECT_EQ(TALVOSIM_SetMasterKey(2, other), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_SetMasterKey(TALVOSIM_TARGET_SAM, nullptr), TALVOLINK_E_PARAMETER);
    // Changing one side alone makes the keys disagree. With the same key on the card the session
    // succeeds again, without a new activation in between.
    ASSERT_EQ(TALVOSIM_SetMasterKey(TALVOSIM_TARGET_SAM, other), 0);
    activate_tcl();
    EXPECT_EQ(run_session(), (Bytes{0x69, 0x88})) << "the card refuses the SAM's signature";
    ASSERT_EQ(TALVOSIM_SetMasterKey(TALVOSIM_TARGET_CARD, other), 0);
    EXPECT_EQ(run_session(), (Bytes{0x90, 0x00}));
}

// One watched call as note_call stores it. The name is held as a string, so the comparison goes by
// its text and not by the pointer handed to the watcher.
struct WatchedCall {
    uint32_t number;
    std::string function;
    int16_t status;
    bool operator==(const WatchedCall &) const = default;
};

void PrintTo(const WatchedCall &call, std::ostream *os)
{
    *os << call.number << " " << call.function << " " << call.status;
}

// The context must be the address of the vector given to TALVOLINK_WatchCalls, because the cast is
// unchecked.
void TALVOLINK_CALL note_call(uint32_t number, const char *function, int16_t status, void *context)
{
    static_cast<std::vector<WatchedCall> *>(context)->push_back({number, function, status});
}

// The call fault and the watcher count the same calls; the watcher sees
// what each returned.
TEST_F(FaultTest, NthCallFailsAloneAndOnce)
{
    // Status 0 would be a fault that looks like success, so it is refused.
    EXPECT_EQ(TALVOLINK_FailCall(1, 0), TALVOLINK_E_PARAMETER);
    std::vector<WatchedCall> calls;
    ASSERT_EQ(TALVOLINK_WatchCalls(&note_call, &calls), 0);
    ASSERT_EQ(TALVOLINK_FailCall(3, -7), 0);
    Id id{};
    EXPECT_EQ(TALVO_SetConfig(2), 0);
    // A null argument is turned away before counting. SetConfig is therefore call 1, the good
    // SelectAny call 2, and Attrib call 3, the one that fails with -7.
    EXPECT_EQ(TALVO_B_SelectAny(0, nullptr), TALVOLINK_E_PARAMETER) << "not counted";
    EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    EXPECT_EQ(TALVO_TclB_Attrib(id.data(), 0xFF), -7);
    EXPECT_EQ(tcl(kReadEnvironment).status, TALVOLINK_E_NOT_ACTIVATED)
        << "the failing call did nothing";
    EXPECT_EQ(calls,
              (std::vector<WatchedCall>{{1, "TALVO_SetConfig", 0},
                                        {2, "TALVO_B_SelectAny", 0},
                                        {3, "TALVO_TclB_Attrib", -7},
                                        {4, "TALVO_Tcl_Exchange", TALVOLINK_E_NOT_ACTIVATED}}));
    EXPECT_EQ(TALVO_TclB_Attrib(id.data(), 0xFF), 0) << "once only";

    // The number counts from this request on, whatever was called before: 1 means the next counted
    // call.
    ASSERT_EQ(TALVOLINK_FailCall(1, TALVOLINK_E_MUTE), 0);
    const Answer failed = tcl(kReadEnvironment);
    EXPECT_EQ(failed.status, TALVOLINK_E_MUTE);
    EXPECT_FALSE(failed.touched);
    // The length still holds the capacity of 300 that tcl() passes by default.
    EXPECT_EQ(failed.len_after, 300);

    ASSERT_EQ(TALVOLINK_FailCall(1, -7), 0);
    ASSERT_EQ(TALVOLINK_FailCall(0, -7), 0);
    EXPECT_EQ(tcl(kReadEnvironment).status, 0) << "nth 0 lifts it";

    // Close comes while the fault still waits. The call without a reader does not use it up, so
    // after reopening the first SetConfig passes and the second gets -7.
    ASSERT_EQ(TALVOLINK_FailCall(2, -7), 0);
    ASSERT_EQ(TALVOLINK_Close(), 0);
    EXPECT_EQ(TALVO_SetConfig(2), TALVOLINK_E_NO_READER) << "not counted";
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    EXPECT_EQ(TALVO_SetConfig(2), 0);
    EXPECT_EQ(TALVO_SetConfig(2), -7) << "it outlives close and open";
}

// A new watch numbers from 1 again and outlives close and open; a null
// watcher ends it.
TEST_F(FaultTest, WatchNumbersAnewAndEndsWithANullWatcher)
{
    std::vector<WatchedCall> calls;
    ASSERT_EQ(TALVOLINK_WatchCalls(&note_call, &calls), 0);
    EXPECT_EQ(TALVO_SetConfig(2), 0);
    // The same vector goes on filling, so both entries carry number 1: one from the first watch,
    // one from the second.
    ASSERT_EQ(TALVOLINK_WatchCalls(&note_call, &calls), 0);
    ASSERT_EQ(TALVOLINK_Close(), 0);
    EXPECT_EQ(TALVO_SetConfig(2), TALVOLINK_E_NO_READER) << "not counted";
    ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    // A call that fails on an empty slot is counted all the same, unlike one made without a
    // reader.
    EXPECT_EQ(TALVO_Card_PowerDown(2), TALVOLINK_E_NO_CARD);
    EXPECT_EQ(calls, (std::vector<WatchedCall>{{1, "TALVO_SetConfig", 0},
                                               {1, "TALVO_Card_PowerDown", TALVOLINK_E_NO_CARD}}));
    ASSERT_EQ(TALVOLINK_WatchCalls(nullptr, nullptr), 0);
    EXPECT_EQ(TALVO_SetConfig(2), 0);
    EXPECT_EQ(calls.size(), 2u);
}

// A mode the driver lacks is the reader's answer, not a refused argument:
// the call is counted, the watcher sees it, the call fault comes before it,
// and the answer buffer stays as it was.
TEST_F(FaultTest, ModesTheDriverLacksAreCountedCalls)
{
    configure_bprime();
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0), 0);
    std::vector<WatchedCall> calls;
    ASSERT_EQ(TALVOLINK_WatchCalls(&note_call, &calls), 0);
    // Call 1, refused by the reader; the set-up made at the start must survive this, as the last
    // check shows.
    EXPECT_EQ(TALVO_SetConfig(3), TALVOLINK_E_NOT_SUPPORTED);
    const Bytes apgen = {0x00, 0x0B, 0x3F, 0x80, 0xCC, 0xCC};
    // Called directly so that the fifth argument can be 2, where the other direct calls pass 1.
    // The frame is a valid APGEN with two check-byte places, so nothing else in it gives cause for
    // refusal.
    const Answer refused = with_buffer(128, [&](uint8_t *ans, uint16_t *len) {
        return TALVO_B_Exchange(apgen.data(), 6, ans, len, 2, 0x8000);
    });
    EXPECT_EQ(refused.status, TALVOLINK_E_NOT_SUPPORTED);
    EXPECT_FALSE(refused.touched);
    EXPECT_EQ(refused.len_after, 128);
    // The same call is made twice: first the forced -7 hides the reader's own answer, then that
    // answer comes through.
    ASSERT_EQ(TALVOLINK_FailCall(1, -7), 0);
    EXPECT_EQ(TALVO_SetConfig(0), -7);
    EXPECT_EQ(TALVO_SetConfig(0), TALVOLINK_E_NOT_SUPPORTED);
    EXPECT_EQ(calls, (std::vector<WatchedCall>{{1, "TALVO_SetConfig", TALVOLINK_E_NOT_SUPPORTED},
                                               {2, "TALVO_B_Exchange", TALVOLINK_E_NOT_SUPPORTED},
                                               {3, "TALVO_SetConfig", -7},
                                               {4, "TALVO_SetConfig", TALVOLINK_E_NOT_SUPPORTED}}));
    EXPECT_EQ(bframe({0x00, 0x0B, 0x3F, 0x80}, 128).status, 0) << "the reader kept its set-up";
}

TEST_F(FaultTest, PeekAndSerialOutsideAnyProtocol)
{
    std::array<uint8_t, TALVOSIM_RECORD_SIZE> record{};
    // Works before any activation. Record 1 exists and record 2 does not, and an unknown file is
    // refused just like a null pointer.
    EXPECT_EQ(TALVOSIM_PeekRecord(TALVOSIM_SFI_ENVIRONMENT, 1, record.data()), 0);
    EXPECT_EQ(TALVOSIM_PeekRecord(TALVOSIM_SFI_ENVIRONMENT, 2, record.data()),
              TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_PeekRecord(0x1F, 1, record.data()), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_PeekRecord(TALVOSIM_SFI_ENVIRONMENT, 1, nullptr), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_CardSerial(nullptr), TALVOLINK_E_PARAMETER);

    activate_tcl();
    const Answer read = tcl(kReadEnvironment);
    ASSERT_EQ(read.bytes.size(), 31u);
    // Compares as many bytes as the record holds, which leaves out the status word at the end of
    // the 31-byte answer.
    EXPECT_TRUE(std::equal(record.begin(), record.end(), read.bytes.begin()));
}

// Each answering call with a capacity one short of its answer, then exactly
// its answer: never a byte written past the capacity.
struct CapacityRow {
    const char *name;
    // Runs again ahead of each of the four calls, so it must reach the same state from wherever
    // the previous one ended.
    std::function<void()> before;
    std::function<Answer(uint16_t capacity)> call;
};

void PrintTo(const CapacityRow &row, std::ostream *os)
{
    *os << row.name;
}

class Capacity : public SimTest, public ::testing::WithParamInterface<CapacityRow> {};

// The first call, with ample room, measures the answer; the others use one byte less, exactly
// that, and none. For the 31-byte T=CL read these are 300, 30, 31 and 0.
TEST_P(Capacity, NeverWrittenPast)
{
    GetParam().before();
    const Answer full = GetParam().call(300);
    ASSERT_EQ(full.status, 0);
    const auto needed = static_cast<uint16_t>(full.bytes.size());
    // An empty answer would make the capacity below wrap round to 65535 and test nothing.
    ASSERT_GT(needed, 0);

    GetParam().before();
    const Answer short_by_one = GetParam().call(static_cast<uint16_t>(needed - 1));
    EXPECT_EQ(short_by_one.status, TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_FALSE(short_by_one.overrun);
    EXPECT_FALSE(short_by_one.touched);
    // The length keeps the capacity passed in; it does not report the size that would have been
    // needed.
    EXPECT_EQ(short_by_one.len_after, needed - 1);

    GetParam().before();
    const Answer exact = GetParam().call(needed);
    EXPECT_EQ(exact.status, 0);
    EXPECT_FALSE(exact.overrun);
    EXPECT_EQ(exact.len_after, needed);

    GetParam().before();
    const Answer none = GetParam().call(0);
    EXPECT_EQ(none.status, TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_FALSE(none.overrun);
}

// Starting from SetConfig(1) drops the earlier set-up, so each run selects and attributes anew.
// SelectAny fills the identifier that Attrib needs, which fixes the order of the last two calls.
void tcl_active()
{
    TALVO_SetConfig(1);
    TALVO_SetConfig(2);
    Id id{};
    TALVO_B_SelectAny(0, id.data());
    TALVO_TclB_Attrib(id.data(), 0xFF);
}

// No APGEN is sent here, because the Apgen row measures the answer to that very frame.
void bprime_generated()
{
    TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0);
    TALVO_SetConfig(1);
    TALVO_SetConfig(2);
}

// Stops after APGEN: the attribution belongs to the COM_RA frame that the ComRa row sends.
void bprime_attributed()
{
    bprime_generated();
    bframe({0x00, 0x0B, 0x3F, 0x80}, 128);
}

void sam_powered()
{
    power_up(1);
}

// The two ATR rows need no power-up beforehand, since powering up is the call they measure. Rows
// with an exchange leave just that exchange to the measured call.
const CapacityRow kCapacities[] = {
    {"TclExchange", tcl_active, [](uint16_t cap) { return tcl(kReadEnvironment, cap); }},
    {"SamAtr", [] {}, [](uint16_t cap) { return power_up(1, cap); }},
    {"CardAtr", [] { TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2); },
     [](uint16_t cap) { return power_up(2, cap); }},
    {"SamExchange", sam_powered, [](uint16_t cap) { return contact(1, kSamGetChallenge, cap); }},
    {"Apgen", bprime_generated,
     [](uint16_t cap) {
         return bframe({0x00, 0x0B, 0x3F, 0x80}, cap);
     }},
    {"ComRa", bprime_attributed,
     [](uint16_t cap) {
         // Frame number 1 is right every time, because the step before it has just made a new
         // APGEN.
         return bframe(cat(cat({0xAA, 0xC2, 0x08}, kSelectMasterFile), card_uid()), cap);
     }},
};

INSTANTIATE_TEST_SUITE_P(Calls, Capacity, ::testing::ValuesIn(kCapacities),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
}  // namespace driver_test
