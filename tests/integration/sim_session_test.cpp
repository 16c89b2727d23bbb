// The library with the real driver and its simulated reader: whole secure
// sessions, and what a failed one leaves on the card.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "talvo_calypso.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Record = std::array<uint8_t, TALVOSIM_RECORD_SIZE>;

constexpr uint8_t kKeyId = 0x30;
constexpr uint8_t kKeyVersion = 0x79;
constexpr uint8_t kDebitKeyIndex = 0x03;

struct Channel {
    const char *name;
    uint8_t channel;  // for TALVO_Calypso_Select
    uint8_t place;    // of the simulated card
    uint8_t slot;
};

void PrintTo(const Channel &c, std::ostream *os)
{
    *os << c.name;
}

constexpr Channel kTcl{"Tcl", TALVO_CHANNEL_TCL, TALVOSIM_CARD_TCL, 0};
constexpr Channel kBprime{"Bprime", TALVO_CHANNEL_BPRIME, TALVOSIM_CARD_BPRIME, 0};
constexpr Channel kContact{"Contact", 2, TALVOSIM_CARD_CONTACT, 2};

// A committed record of the card, read outside the protocol.
Bytes peek(uint8_t sfi, uint8_t record)
{
    Record r{};
    EXPECT_EQ(TALVOSIM_PeekRecord(sfi, record, r.data()), 0);
    return Bytes(r.begin(), r.end());
}

Bytes event(uint8_t first)
{
    Bytes e(TALVOSIM_RECORD_SIZE, 0x5E);
    e[0] = first;
    return e;
}

// The steps of a session, each asserting its own success.
class SimSession : public ::testing::TestWithParam<Channel> {
protected:
    void SetUp() override { use(kTcl); }
    void TearDown() override { TALVOLINK_Close(); }

    void use(const Channel &c)
    {
        ASSERT_EQ(TALVOSIM_Reset(), 0);
        ASSERT_EQ(TALVOLINK_Open("sim"), 0);
        place(c);
    }

    void place(const Channel &c)
    {
        ASSERT_EQ(TALVOSIM_PlaceCard(c.place, c.slot), 0);
        ASSERT_EQ(TALVO_Calypso_Select(c.channel), 0);
    }

    void connect()
    {
        uint8_t atr[64];
        uint16_t atr_len = sizeof atr;
        ASSERT_EQ(TALVO_CalypsoSam_Connect(atr, &atr_len), 0);
        ASSERT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
        ASSERT_EQ(TALVO_CalypsoSam_SelectDiversifier(serial.data()), 0);
    }

    // Opens with the contracts record read; returns the open answer data.
    Bytes open(uint8_t record = 1)
    {
        uint8_t challenge[4];
        EXPECT_EQ(TALVO_CalypsoSam_GetChallenge(challenge), 0);
        uint8_t data[62];
        uint16_t len = 0;
        const auto p1 = static_cast<uint8_t>(record << 3 | kDebitKeyIndex);
        const auto p2 = static_cast<uint8_t>(TALVOSIM_SFI_CONTRACTS << 3);
        EXPECT_EQ(TALVO_Calypso_OpenSecureSession(p1, p2, challenge, data, &len), 0);
        EXPECT_EQ(TALVO_CalypsoSam_DigestInit(kKeyId, kKeyVersion, data, len), 0);
        return Bytes(data, data + len);
    }

    // One card command; returns the answer's status word.
    uint16_t command(const Bytes &apdu, Bytes *data = nullptr)
    {
        uint8_t ans[258];
        uint16_t ans_len = sizeof ans;
        EXPECT_EQ(TALVO_Calypso_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()), ans,
                                         &ans_len),
                  0);
        if (data != nullptr && ans_len >= 2)
            data->assign(ans, ans + ans_len - 2);
        return TALVO_Calypso_SW();
    }

    uint16_t append_event(const Bytes &record)
    {
        Bytes apdu = {0x94, 0xE2, 0x00, TALVOSIM_SFI_EVENT_LOG << 3, TALVOSIM_RECORD_SIZE};
        apdu.insert(apdu.end(), record.begin(), record.end());
        return command(apdu);
    }

    uint16_t update_contract(uint8_t record, uint8_t fill)
    {
        Bytes apdu = {0x94, 0xDC, record, TALVOSIM_SFI_CONTRACTS << 3 | 4, TALVOSIM_RECORD_SIZE};
        apdu.insert(apdu.end(), TALVOSIM_RECORD_SIZE, fill);
        return command(apdu);
    }

    // Closes; returns the close's status, and on success has the SAM check
    // the card's signature.
    int16_t close(int16_t *authenticate = nullptr)
    {
        uint8_t sam_mac[4];
        uint8_t card_mac[4];
        EXPECT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
        const int16_t s = TALVO_Calypso_CloseSecureSession(sam_mac, card_mac);
        if (s == 0) {
            const int16_t a = TALVO_CalypsoSam_DigestAuthenticate(card_mac);
            if (authenticate != nullptr)
                *authenticate = a;
            else
                EXPECT_EQ(a, 0);
        }
        return s;
    }

    std::array<uint8_t, 8> serial{};
};

class SimSessionChannel : public SimSession {};

TEST_P(SimSessionChannel, WholeSessionCommitsAndBothSignaturesCheck)
{
    use(GetParam());
    connect();
    uint8_t expected_serial[8];
    ASSERT_EQ(TALVOSIM_CardSerial(expected_serial), 0);
    EXPECT_EQ(Bytes(serial.begin(), serial.end()), Bytes(expected_serial, expected_serial + 8));

    const Bytes contract = peek(TALVOSIM_SFI_CONTRACTS, 1);
    const Bytes answer = open();
    ASSERT_EQ(answer.size(), 4u + TALVOSIM_RECORD_SIZE);  // ratified, with the record
    EXPECT_EQ(Bytes(answer.begin() + 4, answer.end()), contract);

    Bytes newest;
    EXPECT_EQ(command({0x94, 0xB2, 0x01, TALVOSIM_SFI_EVENT_LOG << 3 | 4, TALVOSIM_RECORD_SIZE},
                      &newest),
              0x9000);
    EXPECT_EQ(append_event(event(0xA1)), 0x9000);
    EXPECT_EQ(update_contract(2, 0x22), 0x9000);
    ASSERT_EQ(close(), 0);
    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);
    EXPECT_EQ(TALVO_CalypsoSam_Disconnect(), 0);

    EXPECT_EQ(peek(TALVOSIM_SFI_EVENT_LOG, 1), event(0xA1));
    EXPECT_EQ(peek(TALVOSIM_SFI_EVENT_LOG, 2), newest);
    EXPECT_EQ(peek(TALVOSIM_SFI_CONTRACTS, 2), Bytes(TALVOSIM_RECORD_SIZE, 0x22));
}

INSTANTIATE_TEST_SUITE_P(Channels, SimSessionChannel, ::testing::Values(kTcl, kBprime, kContact),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(SimSession, SamWithAnotherKeyFailsTheCloseAndChangesNothing)
{
    const uint8_t other_key[16] = {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08,
                                   0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00};
    ASSERT_EQ(TALVOSIM_SetMasterKey(TALVOSIM_TARGET_SAM, other_key), 0);
    const Bytes events = peek(TALVOSIM_SFI_EVENT_LOG, 1);
    const Bytes contract = peek(TALVOSIM_SFI_CONTRACTS, 2);
    connect();
    open();
    EXPECT_EQ(append_event(event(0xB2)), 0x9000);
    EXPECT_EQ(update_contract(2, 0x33), 0x9000);
    EXPECT_EQ(close(), TALVO_E_REFUSED);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6988);
    EXPECT_EQ(peek(TALVOSIM_SFI_EVENT_LOG, 1), events);
    EXPECT_EQ(peek(TALVOSIM_SFI_CONTRACTS, 2), contract);
}

// A revision 2 card postpones the new value of a DECREASE in a session (6200
// alone) to the close answer, 04 and the value, ahead of its signature: the
// library takes the signature from the end of the answer.
TEST_F(SimSession, DecreaseValuePostponedToTheCloseAheadOfTheSignature)
{
    connect();
    open();
    const Bytes decrease = {0x94, 0x30, 0x01, TALVOSIM_SFI_COUNTERS << 3, 0x03, 0x00, 0x00, 0x02};
    Bytes data;
    EXPECT_EQ(command(decrease, &data), 0x6200);
    EXPECT_EQ(data, Bytes{});
    ASSERT_EQ(close(), 0);  // the SAM checks the card's signature
    // Counter 1 was 19 01 93: now 19 01 91.
    const Bytes counters = peek(TALVOSIM_SFI_COUNTERS, 1);
    EXPECT_EQ(Bytes(counters.begin(), counters.begin() + 3), (Bytes{0x19, 0x01, 0x91}));
}

TEST_F(SimSession, WrongCardSignatureIsCaughtByTheSam)
{
    ASSERT_EQ(TALVOSIM_WrongCardSignature(1), 0);
    connect();
    open();
    EXPECT_EQ(append_event(event(0xC3)), 0x9000);
    int16_t authenticate = 0;
    EXPECT_EQ(close(&authenticate), 0);
    EXPECT_EQ(authenticate, TALVO_E_SECURITY);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x6988);
}

TEST_F(SimSession, CardRemovedMidSessionChangesNothing)
{
    const Bytes events = peek(TALVOSIM_SFI_EVENT_LOG, 1);
    connect();
    open();
    ASSERT_EQ(TALVOSIM_RemoveCardAfter(1), 0);
    EXPECT_EQ(append_event(event(0xD4)), 0x9000);
    uint8_t sam_mac[4];
    uint8_t card_mac[4];
    ASSERT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
    EXPECT_LT(TALVO_Calypso_CloseSecureSession(sam_mac, card_mac), -2000);  // a driver status
    TALVO_Calypso_Disconnect();

    place(kTcl);
    uint8_t serial_again[8];
    ASSERT_EQ(TALVO_Calypso_Connect(serial_again), 0);
    Bytes newest;
    EXPECT_EQ(command({0x94, 0xB2, 0x01, TALVOSIM_SFI_EVENT_LOG << 3 | 4, TALVOSIM_RECORD_SIZE},
                      &newest),
              0x9000);
    EXPECT_EQ(newest, events);
    EXPECT_EQ(peek(TALVOSIM_SFI_EVENT_LOG, 1), events);
}

// The card answers 6C xx to the open and to the close; the library fetches
// each answer with GET RESPONSE and the session goes through.
TEST_F(SimSession, DeferredOpenAndCloseAnswersAreFetched)
{
    ASSERT_EQ(TALVOSIM_DeferAnswer(0x8A), 0);
    ASSERT_EQ(TALVOSIM_DeferAnswer(0x8E), 0);
    const std::string trace_file = ::testing::TempDir() + "sim_session_deferred.log";
    std::remove(trace_file.c_str());
    TALVO_Calypso_SetTraceFile(trace_file.c_str());
    connect();
    EXPECT_EQ(open().size(), 4u + TALVOSIM_RECORD_SIZE);
    EXPECT_EQ(append_event(event(0xE5)), 0x9000);
    EXPECT_EQ(close(), 0);
    TALVO_Calypso_SetTraceFile(nullptr);
    EXPECT_EQ(peek(TALVOSIM_SFI_EVENT_LOG, 1), event(0xE5));

    std::FILE *f = std::fopen(trace_file.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    std::fclose(f);
    // Two GET RESPONSE commands with Le 00, one per deferred answer.
    const std::string get_response = "\nCard< 00 C0 00 00 00 \n";
    const std::size_t first = text.find(get_response);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(get_response, first + 1), std::string::npos) << text;
}

// After a successful close the card counts the session as not ratified
// until it receives a further command; its next open says so.
TEST_F(SimSession, NextOpenReportsAnUnratifiedSession)
{
    connect();
    open();
    EXPECT_EQ(append_event(event(0xF6)), 0x9000);
    ASSERT_EQ(close(), 0);

    EXPECT_EQ(open(1).size(), 6u + TALVOSIM_RECORD_SIZE);  // NOT ratified
    ASSERT_EQ(close(), 0);
    EXPECT_EQ(open(0).size(), 6u);

    // A command after the close ratifies the session.
    ASSERT_EQ(close(), 0);
    EXPECT_EQ(command({0x94, 0xB2, 0x01, TALVOSIM_SFI_EVENT_LOG << 3 | 4, TALVOSIM_RECORD_SIZE}),
              0x9000);
    EXPECT_EQ(open(0).size(), 4u);
}

// A card refusal on demand is a command the card received like any other: it
// goes into both digests, so the session still closes with agreeing
// signatures, and the refused update is not made.
TEST_F(SimSession, ForcedStatusWordInASessionKeepsTheDigestsInStep)
{
    ASSERT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, 0x94, 0xDC, 0x6A82), 0);
    const Bytes contract = peek(TALVOSIM_SFI_CONTRACTS, 2);
    connect();
    open();
    EXPECT_EQ(update_contract(2, 0x44), 0x6A82);
    EXPECT_EQ(append_event(event(0x17)), 0x9000);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(peek(TALVOSIM_SFI_CONTRACTS, 2), contract);
    EXPECT_EQ(peek(TALVOSIM_SFI_EVENT_LOG, 1), event(0x17));
}

// A command that reached the card but whose exchange failed (here its answer
// did not fit) is in the card's digest and not in the SAM's: the session
// stays open, but its close is refused and its changes are lost. A refusal
// before anything is sent leaves the session sound.
TEST_F(SimSession, FailedExchangeThatReachedTheCardDoomsTheSession)
{
    const Bytes events = peek(TALVOSIM_SFI_EVENT_LOG, 1);
    connect();
    open();
    const uint16_t sw_before = TALVO_Calypso_SW();
    Bytes apdu = {0x94, 0xE2, 0x00, TALVOSIM_SFI_EVENT_LOG << 3, TALVOSIM_RECORD_SIZE};
    const Bytes record = event(0x19);
    apdu.insert(apdu.end(), record.begin(), record.end());
    uint8_t ans[1];
    uint16_t ans_len = sizeof ans;
    EXPECT_EQ(TALVO_Calypso_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()), ans,
                                     &ans_len),
              TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(TALVO_Calypso_SW(), sw_before) << "a transport failure leaves the status word";
    uint8_t sam_mac[4];
    uint8_t card_mac[4];
    ASSERT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
    EXPECT_NE(TALVO_Calypso_CloseSecureSession(sam_mac, card_mac), 0);
    EXPECT_EQ(peek(TALVOSIM_SFI_EVENT_LOG, 1), events);

    open();
    ans_len = sizeof ans;
    EXPECT_EQ(TALVO_Calypso_Exchange(nullptr, 5, ans, &ans_len), TALVO_E_PARAMETERS);
    EXPECT_EQ(append_event(record), 0x9000);
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(peek(TALVOSIM_SFI_EVENT_LOG, 1), record);
}

// A refused open ends the session that was running: its changes are lost.
TEST_F(SimSession, ForcedRefusalOfANewOpenDiscardsTheRunningSession)
{
    const Bytes events = peek(TALVOSIM_SFI_EVENT_LOG, 1);
    connect();
    open();
    EXPECT_EQ(append_event(event(0x18)), 0x9000);
    ASSERT_EQ(TALVOSIM_ForceStatusWord(TALVOSIM_TARGET_CARD, 0x94, 0x8A, 0x6985), 0);
    uint8_t challenge[4];
    ASSERT_EQ(TALVO_CalypsoSam_GetChallenge(challenge), 0);
    EXPECT_EQ(TALVO_Calypso_OpenSecureSession(0x03, 0x00, challenge, nullptr, nullptr),
              TALVO_E_OPEN_CONDITIONS);
    uint8_t sam_mac[4];
    uint8_t card_mac[4];
    // The SAM still holds the digest of the running session and signs it;
    // the card, whose session the refused open discarded, refuses the close.
    EXPECT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
    EXPECT_EQ(TALVO_Calypso_CloseSecureSession(sam_mac, card_mac), TALVO_E_CLOSE_CONDITIONS);
    EXPECT_EQ(peek(TALVOSIM_SFI_EVENT_LOG, 1), events);
}

}  // namespace
