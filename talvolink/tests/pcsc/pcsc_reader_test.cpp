// The "pcsc" backend through a real pcscd, its two vpcd readers served by
// talvosim-vpcd (the virtual card in "Virtual PCD 00 00", the virtual SAM in
// "Virtual PCD 00 01"), and the library on top for whole secure sessions.
//
// Run by with_pcscd.sh, which sets TALVO_PCSC_MODE: "vpcd" (pcscd with the
// vpcd readers) or "none" (no pcscd). TALVOSIM_VPCD is the server's path.
#include <winscard.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backend_contract.h"
#include "cardsim/sam/virtual_sam.h"
#include "pcsc_support.h"
#include "talvo_calypso.h"
#include "talvolink.h"

namespace {

using namespace pcsc_test;
using Bytes = std::vector<uint8_t>;

constexpr const char *kRoles = "pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01";

const Bytes kCardAtr = {0x3B, 0x88, 0x80, 0x01, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x81, 0x71, 0x00, 0xF9};
const Bytes kCardSerial = {0x00, 0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9};
const Bytes kSelectApplication = {0x94, 0xA4, 0x04, 0x00, 0x08, '1', 'T',
                                  'I',  'C',  '.',  'I',  'C',  'A', 0x00};
const Bytes kReadEnvironment = {0x94, 0xB2, 0x01, 0x3C, 0x1D};  // SFI 07, record 1
const std::string kBothReaders = R"("Virtual PCD 00 00", "Virtual PCD 00 01")";

constexpr uint8_t kSfiEvents = 0x08;
constexpr uint8_t kSfiContracts = 0x09;
constexpr std::size_t kRecordSize = 29;

Bytes sam_atr()
{
    const talvolink::sim::VirtualSam sam;
    return Bytes(sam.atr().begin(), sam.atr().end());
}

using Id = std::array<uint8_t, 12>;

struct Answer {
    int16_t status = 0;
    Bytes bytes;         // on success
    uint16_t len = 0;    // the in/out length after the call
    std::string detail;  // TALVOLINK_FailureDetail() right after it
};

Answer tcl(const Bytes &apdu, uint16_t capacity = 258)
{
    std::array<uint8_t, 258> buf{};
    Answer a;
    a.len = capacity;
    a.status = TALVO_Tcl_Exchange(0xFF, apdu.data(), static_cast<uint16_t>(apdu.size()), buf.data(),
                                  &a.len);
    a.detail = TALVOLINK_FailureDetail();
    if (a.status == 0)
        a.bytes.assign(buf.begin(), buf.begin() + std::min<std::size_t>(a.len, buf.size()));
    return a;
}

int16_t select_any()
{
    Id id{};
    return TALVO_B_SelectAny(0, id.data());
}

// The library's activation: reader set back, type B, selection, ATTRIB.
using backend_contract::activate;

class PcscReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (mode() != "vpcd")
            GTEST_SKIP() << "needs pcscd with the vpcd readers (with_pcscd.sh)";
        ASSERT_TRUE(server.start(server_options())) << "talvosim-vpcd did not come up";
    }
    void TearDown() override
    {
        TALVOLINK_Close();
        server.stop();
    }

    virtual std::vector<std::string> server_options() const { return {}; }

    // The library's steps, each asserting its own success.
    void connect()
    {
        uint8_t atr[64];
        uint16_t atr_len = sizeof atr;
        ASSERT_EQ(TALVO_CalypsoSam_Connect(atr, &atr_len), 0);
        EXPECT_EQ(Bytes(atr, atr + atr_len), sam_atr());
        ASSERT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
        EXPECT_EQ(Bytes(serial.begin(), serial.end()), kCardSerial);
        ASSERT_EQ(TALVO_CalypsoSam_SelectDiversifier(serial.data()), 0);
    }

    void open()
    {
        uint8_t challenge[4];
        ASSERT_EQ(TALVO_CalypsoSam_GetChallenge(challenge), 0);
        uint8_t data[62];
        uint16_t len = 0;
        ASSERT_EQ(TALVO_Calypso_OpenSecureSession(1 << 3 | 3, kSfiContracts << 3, challenge, data,
                                                  &len),
                  0);
        ASSERT_EQ(TALVO_CalypsoSam_DigestInit(0x30, 0x79, data, len), 0);
    }

    // One card command: the exchange's status, the answer kept.
    int16_t command(const Bytes &apdu)
    {
        uint8_t ans[258];
        uint16_t len = sizeof ans;
        const int16_t s =
            TALVO_Calypso_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()), ans, &len);
        answer.assign(ans, ans + (s == 0 ? len : 0));
        return s;
    }

    static Bytes update(uint8_t sfi, uint8_t record, uint8_t fill)
    {
        Bytes apdu = {0x94, 0xDC, record, static_cast<uint8_t>(sfi << 3 | 4), kRecordSize};
        apdu.insert(apdu.end(), kRecordSize, fill);
        return apdu;
    }

    static Bytes read(uint8_t sfi, uint8_t record)
    {
        return {0x94, 0xB2, record, static_cast<uint8_t>(sfi << 3 | 4), kRecordSize};
    }

    int16_t close()
    {
        uint8_t sam_mac[4];
        uint8_t card_mac[4];
        EXPECT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
        const int16_t s = TALVO_Calypso_CloseSecureSession(sam_mac, card_mac);
        if (s == 0) {
            EXPECT_EQ(TALVO_CalypsoSam_DigestAuthenticate(card_mac), 0);
        }
        return s;
    }

    // A record as the card has it now, outside any session.
    Bytes record_now(uint8_t sfi, uint8_t record)
    {
        EXPECT_EQ(TALVO_Calypso_Connect(nullptr), 0);
        EXPECT_EQ(command(read(sfi, record)), 0);
        EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
        TALVO_Calypso_Disconnect();
        return answer.size() >= 2 ? Bytes(answer.begin(), answer.end() - 2) : Bytes{};
    }

    Server server;
    std::array<uint8_t, 8> serial{};
    Bytes answer;
};

TEST_F(PcscReader, ListsBothReadersWithTheirCardAndAtr)
{
    std::array<talvolink_reader_info, 4> readers{};
    uint16_t count = readers.size();
    ASSERT_EQ(TALVOLINK_ListReaders("pcsc", readers.data(), &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(readers[0].name, kCardReader);
    EXPECT_STREQ(readers[1].name, kSamReader);
    EXPECT_EQ(readers[0].card_present, 1);
    EXPECT_EQ(Bytes(readers[0].atr, readers[0].atr + readers[0].atr_len), kCardAtr);
    EXPECT_EQ(Bytes(readers[1].atr, readers[1].atr + readers[1].atr_len), sam_atr());

    count = 1;
    EXPECT_EQ(TALVOLINK_ListReaders("pcsc", readers.data(), &count), TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2) << "how many there are";
    count = 4;
    EXPECT_EQ(TALVOLINK_ListReaders("sim", readers.data(), &count), TALVOLINK_E_NOT_SUPPORTED);
    EXPECT_EQ(TALVOLINK_ListReaders("none", readers.data(), &count), TALVOLINK_E_UNKNOWN_READER);
}

// Over T=CL (the card's reader as tcl) and over a contact slot (the same
// reader as slot 2): a whole session, its writes committed.
struct Route {
    const char *name;
    const char *reader;
    uint8_t channel;
};

void PrintTo(const Route &route, std::ostream *os)
{
    *os << route.name;
}

class PcscSession : public PcscReader, public ::testing::WithParamInterface<Route> {};

TEST_P(PcscSession, WholeSessionCommitsThroughPcscd)
{
    ASSERT_EQ(TALVOLINK_Open(GetParam().reader), 0);
    ASSERT_EQ(TALVO_Calypso_Select(GetParam().channel), 0);
    const Bytes newest = record_now(kSfiEvents, 1);
    connect();
    open();
    ASSERT_EQ(command(update(kSfiContracts, 2, 0x5A)), 0);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
    const Bytes event(kRecordSize, 0xE7);
    Bytes append(5 + kRecordSize, 0xE7);  // APPEND RECORD of the event
    const std::array<uint8_t, 5> header = {0x94, 0xE2, 0x00, kSfiEvents << 3, kRecordSize};
    std::copy(header.begin(), header.end(), append.begin());
    ASSERT_EQ(command(append), 0);
    ASSERT_EQ(close(), 0);
    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);
    EXPECT_EQ(TALVO_CalypsoSam_Disconnect(), 0);

    EXPECT_EQ(record_now(kSfiContracts, 2), Bytes(kRecordSize, 0x5A));
    EXPECT_EQ(record_now(kSfiEvents, 1), event);
    EXPECT_EQ(record_now(kSfiEvents, 2), newest);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, PcscSession,
    ::testing::Values(Route{"Tcl", kRoles, TALVO_CHANNEL_TCL},
                      Route{"ContactSlot2", "pcsc:1=Virtual PCD 00 01;2=Virtual PCD 00 00", 2},
                      Route{"RolesChosenByThemselves", "pcsc", TALVO_CHANNEL_TCL}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(PcscReader, IdentificationRecordFromTheUidAndTheAtr)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    std::array<uint8_t, 12> id{};
    ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    const Bytes expected = {0x50, 0xC4, 0x7E, 0x15, 0xA9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x71};
    EXPECT_EQ(Bytes(id.begin(), id.end()), expected);
    EXPECT_EQ(TALVO_TclB_Attrib(id.data(), 0xFF), 0);
    EXPECT_EQ(TALVO_Tcl_Deselect(0xFF), 0);
    EXPECT_EQ(TALVO_Tcl_Deselect(0xFF), TALVOLINK_E_NOT_ACTIVATED);
    EXPECT_EQ(TALVO_TclB_Attrib(id.data(), 0xFF), TALVOLINK_E_MUTE) << "no card connected";
}

TEST_F(PcscReader, WhatAPcscReaderDoesByItselfOrNotAtAll)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    EXPECT_EQ(TALVO_SetConfig(1), 0);
    EXPECT_EQ(TALVO_SetConfig(2), 0);
    EXPECT_EQ(TALVO_WriteRCRegister(0x17, 0x23), 0);
    EXPECT_EQ(TALVO_ControlRF(1), 0);
    std::array<uint8_t, 8> frame = {0x00, 0x0B, 0x3F, 0x80, 0xCC, 0xCC};
    std::array<uint8_t, 128> ans{};
    uint16_t len = ans.size();
    EXPECT_EQ(TALVO_B_Exchange(frame.data(), 6, ans.data(), &len, 1, 0x8000),
              TALVOLINK_E_NOT_SUPPORTED);
    EXPECT_EQ(len, ans.size());
    EXPECT_EQ(TALVO_Card_PowerUp_Auto(2, ans.data(), &len), TALVOLINK_E_BAD_SLOT)
        << "no reader for slot 2";
    EXPECT_EQ(TALVO_Card_PowerDown(1), 0) << "not powered";
    EXPECT_EQ(TALVO_Card_Exchange(1, kSelectApplication.data(), 14, ans.data(), &len),
              TALVOLINK_E_NOT_ACTIVATED);
}

TEST_F(PcscReader, InjectedCallFaultWrapsThisBackendToo)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    ASSERT_EQ(TALVOLINK_FailCall(2, TALVOLINK_E_MUTE), 0);
    std::array<uint8_t, 12> id{};
    ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    std::array<uint8_t, 64> ans{};
    uint16_t len = ans.size();
    EXPECT_EQ(TALVO_Tcl_Exchange(0xFF, kSelectApplication.data(), 14, ans.data(), &len),
              TALVOLINK_E_MUTE);
    EXPECT_EQ(len, ans.size());
    EXPECT_EQ(TALVO_Tcl_Exchange(0xFF, kSelectApplication.data(), 14, ans.data(), &len), 0)
        << "the failed call did not reach the card, the next one does";
    EXPECT_EQ(len, 38);
}

TEST_F(PcscReader, AnswerBeyondTheCapacityIsRefusedUnwritten)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    std::array<uint8_t, 12> id{};
    ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    std::array<uint8_t, 48> ans{};
    ans.fill(0xA5);
    uint16_t len = 10;  // the FCI is 36 bytes and the status word
    EXPECT_EQ(TALVO_Tcl_Exchange(0xFF, kSelectApplication.data(), 14, ans.data(), &len),
              TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 10);
    EXPECT_TRUE(std::all_of(ans.begin(), ans.end(), [](uint8_t b) { return b == 0xA5; }));
    len = ans.size();
    ASSERT_EQ(TALVO_Tcl_Exchange(0xFF, kSelectApplication.data(), 14, ans.data(), &len), 0);
    EXPECT_EQ(len, 38);
    EXPECT_EQ(ans[36], 0x90);

    uint8_t atr[4];
    uint16_t atr_len = sizeof atr;
    EXPECT_EQ(TALVO_Card_PowerUp_Auto(1, atr, &atr_len), TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(atr_len, sizeof atr);
    len = ans.size();
    EXPECT_EQ(TALVO_Card_Exchange(1, kSelectApplication.data(), 14, ans.data(), &len),
              TALVOLINK_E_NOT_ACTIVATED)
        << "an ATR that did not fit leaves the slot unpowered";
}

TEST_F(PcscReader, ReaderNamesMatchOneReaderOrFailByName)
{
    struct Row {
        const char *name;
        int16_t status;
    };
    const Row rows[] = {
        {"pcsc:tcl=No such reader", TALVOLINK_E_UNKNOWN_READER},
        {"pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 07", TALVOLINK_E_UNKNOWN_READER},
        {"pcsc:tcl=Virtual PCD", TALVOLINK_E_AMBIGUOUS_READER},
        {"pcsc:1=virtual", TALVOLINK_E_AMBIGUOUS_READER},
        {"pcsc:tcl=pcd 00 00;1=PCD 00 01", 0},
        {"pcsc:tcl=Virtual PCD 00 00;tcl=Virtual PCD 00 01", TALVOLINK_E_PARAMETER},
        {"pcsc:5=Virtual PCD 00 01", TALVOLINK_E_PARAMETER},
        {"pcsc:tcl=", TALVOLINK_E_PARAMETER},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(TALVOLINK_Open(row.name), row.status) << row.name;
        TALVOLINK_Close();
    }

    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    std::array<uint8_t, 12> id{};
    ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    EXPECT_EQ(TALVOLINK_Open("pcsc:tcl=Virtual PCD"), TALVOLINK_E_AMBIGUOUS_READER);
    std::array<uint8_t, 64> ans{};
    uint16_t len = ans.size();
    EXPECT_EQ(TALVO_Tcl_Exchange(0xFF, kSelectApplication.data(), 14, ans.data(), &len), 0)
        << "a name that fails leaves the open reader and its card as they were";
}

TEST_F(PcscReader, CardHeldExclusivelyElsewhereIsASharingViolation)
{
    SCARDCONTEXT other{};
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    SCARDHANDLE held{};
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(other, kCardReader, SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &held, &protocol),
              SCARD_S_SUCCESS);
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    std::array<uint8_t, 12> id{};
    EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), TALVOLINK_E_SHARING);
    SCardDisconnect(held, SCARD_LEAVE_CARD);
    SCardReleaseContext(other);
    EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
}

TEST_F(PcscReader, NoCardInTheReaders)
{
    server.stop();
    ASSERT_EQ(TALVOLINK_Open("pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01;wait=300"), 0);
    std::array<uint8_t, 12> id{};
    EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), TALVOLINK_E_NO_CARD);
    uint8_t atr[40];
    uint16_t atr_len = sizeof atr;
    EXPECT_EQ(TALVO_Card_PowerUp_Auto(1, atr, &atr_len), TALVOLINK_E_NO_CARD);
    EXPECT_EQ(TALVO_Calypso_Connect(nullptr), TALVOLINK_E_NO_CARD);
}

// The card leaves its reader after the fifth APDU that reaches it: SELECT
// APPLICATION and READ RECORD before the session, then SELECT APPLICATION,
// OPEN SECURE SESSION, UPDATE RECORD. An exchange tells a card that left
// once the reader has told PC/SC: pcscd polls vpcd's readers (every 400 ms),
// so the test lets it see the card leave first, as a reader that reports
// removals itself would at once. (Until the reader tells, the failure keeps
// its own status: PcscLinkDrop.)
class PcscCardPulled : public PcscReader {
protected:
    std::vector<std::string> server_options() const override
    {
        return {"--card-leaves-after", "5", "--card-returns-after", "1000"};
    }
};

TEST_F(PcscCardPulled, MidSessionGivesCardGoneAndChangesNothing)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    const Bytes before = record_now(kSfiContracts, 3);
    ASSERT_NE(before, Bytes(kRecordSize, 0x77));
    connect();
    open();
    ASSERT_EQ(command(update(kSfiContracts, 3, 0x77)), 0);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
    ASSERT_TRUE(wait_until_card_in(kCardReader, false)) << "pcscd saw the card leave";

    uint8_t sam_mac[4];
    uint8_t card_mac[4];
    ASSERT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
    EXPECT_EQ(TALVO_Calypso_CloseSecureSession(sam_mac, card_mac), TALVOLINK_E_CARD_GONE);
    TALVO_Calypso_Disconnect();
    TALVO_CalypsoSam_Disconnect();

    ASSERT_TRUE(wait_until_cards_are(true)) << "the card came back";
    EXPECT_EQ(record_now(kSfiContracts, 3), before);
}

// The backends' interrupt rows: the card's activation ends as on the
// simulated reader.
class PcscInterrupt : public PcscReader,
                      public ::testing::WithParamInterface<backend_contract::InterruptRow> {};

TEST_P(PcscInterrupt, EndsTheCardsSessionAsOnTheSimulatedReader)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    backend_contract::check_interrupt(GetParam(), kRoles);
}

INSTANTIATE_TEST_SUITE_P(Steps, PcscInterrupt,
                         ::testing::ValuesIn(backend_contract::interrupt_rows()),
                         backend_contract::row_name);

// The library's Disconnect inside a session, without its close, and Connect
// again: the card was reset (talvosim-vpcd sees the reset vpcd forwards), so
// the session's write is not there, neither then nor later.
TEST_F(PcscReader, DisconnectInsideASessionLosesItsWrites)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    ASSERT_EQ(TALVO_Calypso_Select(TALVO_CHANNEL_TCL), 0);
    const Bytes before = record_now(kSfiContracts, 4);
    ASSERT_NE(before, Bytes(kRecordSize, 0x66));
    connect();
    open();
    ASSERT_EQ(command(update(kSfiContracts, 4, 0x66)), 0);
    ASSERT_EQ(command(read(kSfiContracts, 4)), 0);
    ASSERT_EQ(Bytes(answer.begin(), answer.end() - 2), Bytes(kRecordSize, 0x66))
        << "seen inside the session";
    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);

    ASSERT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    ASSERT_EQ(command(read(kSfiContracts, 4)), 0);
    EXPECT_EQ(Bytes(answer.begin(), answer.end() - 2), before);
    TALVO_Calypso_Disconnect();
    TALVO_CalypsoSam_Disconnect();
    EXPECT_EQ(record_now(kSfiContracts, 4), before);
}

// An answer cut off before its status word is no answer: TALVOLINK_E_MUTE
// while the reader still holds the card, the buffer and length untouched;
// the link stays, and the next exchange works.
class PcscCutAnswer : public PcscReader {
protected:
    std::vector<std::string> server_options() const override { return {"--cut-answer-after", "1"}; }
};

TEST_F(PcscCutAnswer, IsMuteNotAnEmptySuccess)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    activate();
    ASSERT_EQ(tcl(kSelectApplication).status, 0);
    const Answer cut = tcl(kReadEnvironment, 100);
    EXPECT_EQ(cut.status, TALVOLINK_E_MUTE);
    EXPECT_EQ(cut.len, 100) << "the length is left as it was";
    EXPECT_EQ(cut.detail, "SCardTransmit: an answer of 1 byte, cut off before its status word");
    const Answer next = tcl(kReadEnvironment);
    ASSERT_EQ(next.status, 0);
    EXPECT_EQ(next.bytes.size(), kRecordSize + 2);
    EXPECT_EQ(next.detail, "");
}

// A link that fails an exchange ("not transacted") while the reader still
// holds the card: the card is straight back in its reader, so the exchange
// answers TALVOLINK_E_PCSC with the code at once. The card is taken away
// for good 300 ms later: a driver that waited a second for a removal notice
// would see that one and answer TALVOLINK_E_CARD_GONE.
class PcscLinkDrop : public PcscReader {
protected:
    std::vector<std::string> server_options() const override
    {
        return {"--card-leaves-after", "2", "--card-returns-after", "0"};
    }
};

TEST_F(PcscLinkDrop, NotTransactedWithTheCardThereAnswersItsOwnStatus)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    activate();
    ASSERT_EQ(tcl(kSelectApplication).status, 0);
    ASSERT_EQ(tcl(kReadEnvironment).status, 0);  // the link drops after this answer
    std::thread pull([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        server.kill_now();
    });
    const Answer failed = tcl(kReadEnvironment, 100);
    pull.join();
    EXPECT_EQ(failed.status, TALVOLINK_E_PCSC);
    EXPECT_EQ(failed.len, 100);
    EXPECT_EQ(failed.detail, "SCardTransmit: 0x80100016 (SCARD_E_NOT_TRANSACTED)");
    EXPECT_TRUE(wait_until_cards_are(false));
}

// A card or SAM that stops answering: pcscd and vpcd wait for it without
// end; the reader's own timeout bounds the exchange (here the card's link
// drops after --mute-for, as a reader gives up). The caller sees a failure,
// never a success: TALVOLINK_E_MUTE, or TALVOLINK_E_CARD_GONE when pcscd has
// noticed the card leave by then. Once the card is back, the next
// connection works.
class PcscMuteCard : public PcscReader {
protected:
    std::vector<std::string> server_options() const override
    {
        return {"--mute-after", "3", "--mute-for", "300", "--card-returns-after", "600"};
    }
};

TEST_F(PcscMuteCard, ExchangeFailsAndTheNextConnectionWorks)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    ASSERT_EQ(TALVO_Calypso_Select(TALVO_CHANNEL_TCL), 0);
    ASSERT_EQ(TALVO_Calypso_Connect(nullptr), 0);  // SELECT APPLICATION, the first APDU
    ASSERT_EQ(command(read(kSfiEvents, 1)), 0);
    ASSERT_EQ(command(read(kSfiEvents, 1)), 0);
    const int16_t s = command(read(kSfiEvents, 1));  // never answered
    EXPECT_TRUE(s == TALVOLINK_E_MUTE || s == TALVOLINK_E_CARD_GONE) << s;
    EXPECT_TRUE(answer.empty());
    TALVO_Calypso_Disconnect();

    ASSERT_TRUE(wait_until_back(kCardReader));
    ASSERT_EQ(TALVO_Calypso_Connect(nullptr), 0);
    EXPECT_EQ(command(read(kSfiEvents, 1)), 0);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
}

class PcscMuteSam : public PcscReader {
protected:
    std::vector<std::string> server_options() const override
    {
        return {"--sam-mute-after", "1", "--mute-for", "300", "--card-returns-after", "600"};
    }
};

TEST_F(PcscMuteSam, SamCallFailsAndTheNextConnectionWorks)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    ASSERT_EQ(TALVO_Calypso_Select(TALVO_CHANNEL_TCL), 0);
    connect();  // SELECT DIVERSIFIER, the SAM's first APDU
    uint8_t challenge[4];
    const int16_t s = TALVO_CalypsoSam_GetChallenge(challenge);  // never answered
    EXPECT_TRUE(s == TALVOLINK_E_MUTE || s == TALVOLINK_E_CARD_GONE) << s;
    TALVO_CalypsoSam_Disconnect();
    TALVO_Calypso_Disconnect();

    ASSERT_TRUE(wait_until_back(kSamReader));
    uint8_t atr[64];
    uint16_t atr_len = sizeof atr;
    ASSERT_EQ(TALVO_CalypsoSam_Connect(atr, &atr_len), 0);
    EXPECT_EQ(Bytes(atr, atr + atr_len), sam_atr());
    EXPECT_EQ(TALVO_CalypsoSam_GetChallenge(challenge), 0);
}

// "pcsc" alone, opened before any card is on the readers (a validator opens
// its reader before anyone taps): the roles are chosen once a card tells
// which reader is the contactless one. Until then the tcl role waits for one
// (wait=MS) and the slots cannot be told, each failing with a text that says
// to name the readers.
TEST_F(PcscReader, RolesByThemselvesAreChosenOnceACardTellsThem)
{
    server.stop();
    ASSERT_EQ(TALVOLINK_Open("pcsc:wait=200"), 0);
    EXPECT_EQ(select_any(), TALVOLINK_E_NO_CARD);
    EXPECT_STREQ(TALVOLINK_FailureDetail(),
                 "tcl: no reader is known to be the contactless one: none held a contactless card "
                 "within 200 ms (no \"contactless\" or \"PICC\" in a reader's name): name it, "
                 "pcsc:tcl=NAME");
    uint8_t atr[40];
    uint16_t atr_len = sizeof atr;
    EXPECT_EQ(TALVO_Card_PowerUp_Auto(1, atr, &atr_len), TALVOLINK_E_BAD_SLOT);
    EXPECT_STREQ(TALVOLINK_FailureDetail(),
                 "1: the contact slots are chosen once the contactless reader is known, and no "
                 "reader holds a contactless card yet (no \"contactless\" or \"PICC\" in a "
                 "reader's name): name the readers, pcsc:tcl=NAME;1=NAME");
    EXPECT_EQ(atr_len, sizeof atr);
    EXPECT_EQ(TALVO_Card_PowerDown(1), 0) << "nothing powered";
    EXPECT_EQ(tcl(kSelectApplication).status, TALVOLINK_E_NOT_ACTIVATED);

    ASSERT_TRUE(server.start());
    Id id{};
    ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    const Id expected = {0x50, 0xC4, 0x7E, 0x15, 0xA9, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x71};
    EXPECT_EQ(id, expected);
    ASSERT_EQ(TALVO_Card_PowerUp_Auto(1, atr, &atr_len), 0);
    EXPECT_EQ(Bytes(atr, atr + atr_len), sam_atr()) << "slot 1 is the other reader";
}

TEST_F(PcscReader, RolesWithoutAReaderSayWhichAndHowToNameIt)
{
    struct Row {
        const char *name;
        std::function<int16_t()> call;
        int16_t status;
        const char *detail;
    };
    const Row rows[] = {
        {"pcsc:1=Virtual PCD 00 01", [] { return select_any(); }, TALVOLINK_E_NOT_SUPPORTED,
         "tcl: no reader named for it: pcsc:tcl=NAME"},
        {"pcsc:1=Virtual PCD 00 01", [] { return TALVO_Card_PowerDown(2); }, TALVOLINK_E_BAD_SLOT,
         "2: no reader for this slot"},
        {"pcsc:1=Virtual PCD 00 01", [] { return TALVO_Card_PowerDown(5); }, TALVOLINK_E_BAD_SLOT,
         "5: no such slot (1 to 4)"},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(TALVOLINK_Open(row.name), 0) << row.name;
        EXPECT_EQ(row.call(), row.status) << row.name;
        EXPECT_STREQ(TALVOLINK_FailureDetail(), row.detail) << row.name;
        TALVOLINK_Close();
    }
}

TEST_F(PcscReader, NamesThatFailSayWhatTheyMatched)
{
    struct Row {
        const char *name;
        int16_t status;
        std::string detail;
    };
    const Row rows[] = {
        {"pcsc:tcl=Omnikey", TALVOLINK_E_UNKNOWN_READER,
         "tcl=Omnikey: no reader of that name, nor with it in its name (readers: " + kBothReaders +
             ")"},
        {"pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 07", TALVOLINK_E_UNKNOWN_READER,
         "1=Virtual PCD 00 07: no reader of that name, nor with it in its name (readers: " +
             kBothReaders + ")"},
        {"pcsc:tcl=Virtual PCD", TALVOLINK_E_AMBIGUOUS_READER,
         "tcl=Virtual PCD: in the names of 2 readers: " + kBothReaders},
        {"pcsc:1=virtual", TALVOLINK_E_AMBIGUOUS_READER,
         "1=virtual: in the names of 2 readers: " + kBothReaders},
        {"pcsc:tcl=pcd 00 00;1=PCD 00 01", 0, ""},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(TALVOLINK_Open(row.name), row.status) << row.name;
        EXPECT_EQ(TALVOLINK_FailureDetail(), row.detail) << row.name;
        TALVOLINK_Close();
    }
}

// Refused at the C API or by the parameters, before PC/SC is asked.
TEST(PcscArguments, RefusedBeforePcscIsAsked)
{
    for (const char *name : {"pcsc:tcl", "pcsc:wait=x", "pcsc:1=a;", "pcsc:sam=x"})
        EXPECT_EQ(TALVOLINK_Open(name), TALVOLINK_E_PARAMETER) << name;
    std::array<talvolink_reader_info, 2> readers{};
    uint16_t count = readers.size();
    EXPECT_EQ(TALVOLINK_ListReaders(nullptr, readers.data(), &count), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOLINK_ListReaders("pcsc", nullptr, &count), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOLINK_ListReaders("pcsc", readers.data(), nullptr), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(count, readers.size());
}

TEST(PcscArguments, RefusedParametersSayWhichAndWhy)
{
    struct Row {
        const char *name;
        const char *detail;
    };
    const Row rows[] = {
        {"pcsc:tcl", "tcl: not ROLE=NAME (ROLE: tcl, 1 to 4, wait)"},
        {"pcsc:tcl=", "tcl: nothing after '='"},
        {"pcsc:wait=abc", "wait: not a number of milliseconds: abc"},
        {"pcsc:wait=-1", "wait: not a number of milliseconds: -1"},
        {"pcsc:wait=600001", "wait: more than 600000 ms: 600001"},
        {"pcsc:wait=", "wait: nothing after '='"},
        {"pcsc:5=Virtual PCD 00 01", "5: not a role (tcl, 1 to 4, wait)"},
        {"pcsc:sam=x", "sam: not a role (tcl, 1 to 4, wait)"},
        {"pcsc:=x", "=x: not a role (tcl, 1 to 4, wait)"},
        {"pcsc:tcl=a;tcl=b", "tcl: given twice"},
        {"pcsc:1=a;", "an empty entry (two ';' together, or one at an end)"},
        {"pcsc:;1=a", "an empty entry (two ';' together, or one at an end)"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(TALVOLINK_Open(row.name), TALVOLINK_E_PARAMETER) << row.name;
        EXPECT_STREQ(TALVOLINK_FailureDetail(), row.detail) << row.name;
    }
}

TEST(PcscNoService, OpenAndListSayThereIsNoService)
{
    if (mode() != "none")
        GTEST_SKIP() << "needs a machine without pcscd (with_pcscd.sh --no-pcscd)";
    EXPECT_EQ(TALVOLINK_Open("pcsc"), TALVOLINK_E_NO_SERVICE);
    EXPECT_EQ(TALVOLINK_Open(kRoles), TALVOLINK_E_NO_SERVICE);
    std::array<talvolink_reader_info, 4> readers{};
    uint16_t count = readers.size();
    EXPECT_EQ(TALVOLINK_ListReaders("pcsc", readers.data(), &count), TALVOLINK_E_NO_SERVICE);
    EXPECT_EQ(count, readers.size());
    uint16_t known = 0;
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known, 100),
              TALVOLINK_E_NO_SERVICE);
    EXPECT_EQ(known, 0);
    EXPECT_EQ(TALVO_Tcl_Deselect(0xFF), TALVOLINK_E_NO_READER);
}

}  // namespace
