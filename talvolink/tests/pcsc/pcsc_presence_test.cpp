// Card presence through a real pcscd and its vpcd readers, served by
// talvosim-vpcd: TALVOLINK_WaitForCard on a role's reader, TALVOLINK_CancelWait
// from another thread, TALVOLINK_WaitForReaderChange over every reader, and
// what a wait answers when pcscd stops under it.
//
// Run by with_pcscd.sh (TALVO_PCSC_MODE "vpcd"; TALVO_PCSCD_STOP, a program
// that stops that pcscd, for PcscServiceStops). A card arrives when the
// server starts and leaves when it stops; pcscd notices within its polling
// of the vpcd readers, so each wait below does wait. Every wait has a bound
// far beyond any notice, so that a fault fails the test instead of holding
// it: the tests check what a wait returns, never how long it took.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/image/card_image.h"
#include "cardsim/sam/virtual_sam.h"
#include "pcsc_support.h"
#include "talvolink.h"

namespace {

using namespace pcsc_test;
using Bytes = std::vector<uint8_t>;

constexpr const char *kRoles = "pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01";
constexpr unsigned kBound = 20000;

const Bytes kCardAtr = {0x3B, 0x88, 0x80, 0x01, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x81, 0x71, 0x00, 0xF9};

using Readers = std::array<talvolink_reader_info, 4>;

class PcscPresence : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (mode() != "vpcd")
            GTEST_SKIP() << "needs pcscd with the vpcd readers (with_pcscd.sh)";
        ASSERT_TRUE(wait_until_cards_are(false)) << "no server left by another test";
    }
    void TearDown() override
    {
        TALVOLINK_Close();
        server.stop();
    }

    // The server's cards arrive (launched) or leave (stopped) while the
    // caller waits for them.
    void cards_arrive() { ASSERT_TRUE(server.launch()); }
    void cards_leave() { server.kill_now(); }

    Server server;
};

TEST_F(PcscPresence, WaitSeesTheCardArriveAndLeave)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, 0), TALVOLINK_E_TIMEOUT)
        << "0 only asks";
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, 0), 0) << "none, as asked";
    cards_arrive();
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, kBound), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(1, 1, kBound), 0) << "the SAM's slot";
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, 0), 0) << "there: at once";
    uint8_t id[12];
    EXPECT_EQ(TALVO_B_SelectAny(0, id), 0) << "the card waited for is there to select";

    cards_leave();
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, kBound), 0)
        << "also with the card connected";
    EXPECT_EQ(TALVOLINK_WaitForCard(1, 0, kBound), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, 0), TALVOLINK_E_TIMEOUT);
}

// The card leaves after the first APDU and comes back a moment later.
TEST_F(PcscPresence, WaitSeesACardThatLeftComeBack)
{
    ASSERT_TRUE(server.start({"--card-leaves-after", "1", "--card-returns-after", "500"}));
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    uint8_t id[12];
    ASSERT_EQ(TALVO_B_SelectAny(0, id), 0);
    const std::array<uint8_t, 5> read = {0x94, 0xB2, 0x01, 0x3C, 0x1D};
    std::array<uint8_t, 64> ans{};
    uint16_t len = ans.size();
    TALVO_Tcl_Exchange(0xFF, read.data(), read.size(), ans.data(), &len);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, kBound), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, kBound), 0);
}

// One card leaves and the next arrives a few ms later, within one of
// pcscd's polls of vpcd (400 ms), after the wait for the first card and its
// selection, as a gate does before it waits for the card to go: the wait for
// no card sees the card it saw go, by the reader's event count, while
// another stands in the field.
TEST_F(PcscPresence, ASwapOfCardsWithinAPollIsADeparture)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "talvo_pcsc_presence_swap";
    fs::remove_all(dir);
    fs::create_directories(dir);
    talvolink::sim::CardImage image = talvolink::sim::default_card_image();
    std::ofstream(dir / "card.json", std::ios::binary) << talvolink::sim::card_image_json(image);
    image.serial = {0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D};
    std::ofstream(dir / "other.json", std::ios::binary) << talvolink::sim::card_image_json(image);
    std::ofstream(dir / "taps.txt") << "card.json 1500ms 5ms\nother.json 60s 1s\n";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(server.launch({"--taps", (dir / "taps.txt").string()}));
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    ASSERT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, kBound), 0);
    uint8_t id[12];
    ASSERT_EQ(TALVO_B_SelectAny(0, id), 0);
    EXPECT_EQ(TALVO_Tcl_Deselect(0xFF), 0);
    std::this_thread::sleep_until(started + std::chrono::milliseconds(3000));
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, 3000), 0)
        << "the first card left, the second took its place";
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, kBound), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, 1000), TALVOLINK_E_TIMEOUT)
        << "the second card stays";
    // Connections and their releases (a reset, a power-down) are no card
    // events: the card stays the one seen.
    ASSERT_EQ(TALVO_B_SelectAny(0, id), 0);
    EXPECT_EQ(TALVO_Tcl_Deselect(0xFF), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, 1000), TALVOLINK_E_TIMEOUT)
        << "the second card, selected and released, stays";
    std::array<uint8_t, TALVOLINK_ATR_SIZE> atr{};
    uint16_t atr_len = atr.size();
    ASSERT_EQ(TALVO_Card_PowerUp_Auto(1, atr.data(), &atr_len), 0);
    EXPECT_EQ(TALVO_Card_PowerDown(1), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(1, 0, 1000), TALVOLINK_E_TIMEOUT) << "the SAM stays";
    fs::remove_all(dir);
}

// Waits that end without the card changing, and roles that have no reader
// (as the transport calls answer them).
TEST_F(PcscPresence, WaitsThatTimeOutOrHaveNoReader)
{
    ASSERT_TRUE(server.start());
    struct Row {
        const char *open;
        int role;
        int present;
        unsigned timeout_ms;
        int16_t status;
        const char *detail;
    };
    const Row rows[] = {
        {kRoles, 0, 0, 0, TALVOLINK_E_TIMEOUT, ""},
        {kRoles, 0, 0, 200, TALVOLINK_E_TIMEOUT, ""},
        {kRoles, 1, 0, 200, TALVOLINK_E_TIMEOUT, ""},
        {kRoles, 1, 1, 0, 0, ""},
        {kRoles, 2, 1, 0, TALVOLINK_E_BAD_SLOT, "2: no reader for this slot"},
        {"pcsc:1=Virtual PCD 00 01", 0, 1, 0, TALVOLINK_E_NOT_SUPPORTED,
         "tcl: no reader named for it: pcsc:tcl=NAME"},
    };
    for (const Row &row : rows) {
        ASSERT_EQ(TALVOLINK_Open(row.open), 0) << row.open;
        EXPECT_EQ(TALVOLINK_WaitForCard(row.role, row.present, row.timeout_ms), row.status)
            << row.open << " role " << row.role << " present " << row.present;
        EXPECT_STREQ(TALVOLINK_FailureDetail(), row.detail) << row.open << " role " << row.role;
    }
}

// "pcsc" alone, opened before any card: the wait for a card on the tcl role
// watches every reader and picks the one whose card is contactless, as
// TALVO_B_SelectAny would; the slots follow.
TEST_F(PcscPresence, PcscAloneWaitPicksTheContactlessReader)
{
    ASSERT_EQ(TALVOLINK_Open("pcsc"), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, 0), 0)
        << "no contactless card on any reader";
    EXPECT_EQ(TALVOLINK_WaitForCard(1, 1, 0), TALVOLINK_E_BAD_SLOT) << "not chosen yet";
    cards_arrive();
    ASSERT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, kBound), 0);
    std::array<uint8_t, 12> id{};
    ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    EXPECT_EQ(id[1], 0xC4) << "the card's UID";
    EXPECT_EQ(TALVOLINK_WaitForCard(1, 1, kBound), 0) << "slot 1: the SAM's reader";
}

// CancelWait from another thread: once the wait is under way, and at once
// (landing before the wait or just as it blocks); either way that wait ends
// cancelled and nothing is left for the next one.
TEST_F(PcscPresence, CancelFromAnotherThread)
{
    ASSERT_TRUE(server.start());
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    for (const int delay_ms : {300, 0, 0, 0, 0, 1, 2, 5}) {
        std::thread canceller([delay_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            TALVOLINK_CancelWait();
        });
        EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, kBound), TALVOLINK_E_CANCELLED)
            << "after " << delay_ms << " ms";
        canceller.join();
        EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, 0), 0) << "nothing pending";
    }

    Readers readers{};
    uint16_t known = readers.size();
    ASSERT_EQ(TALVOLINK_ListReaders("pcsc", readers.data(), &known), 0);
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        TALVOLINK_CancelWait();
    });
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known, kBound),
              TALVOLINK_E_CANCELLED);
    canceller.join();
    EXPECT_EQ(known, 2) << "left as it was";
}

// A cancel with no wait in progress ends the next wait at once, also one
// whose answer is already there.
TEST_F(PcscPresence, PendingCancelEndsTheNextWait)
{
    ASSERT_TRUE(server.start());
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    EXPECT_EQ(TALVOLINK_CancelWait(), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, 0), TALVOLINK_E_CANCELLED);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, 0), 0);
    Readers readers{};
    uint16_t known = 0;
    EXPECT_EQ(TALVOLINK_CancelWait(), 0);
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known, 0),
              TALVOLINK_E_CANCELLED);
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known, 0), 0);
    EXPECT_EQ(known, 2);
}

bool both_hold_cards(const Readers &readers, uint16_t known)
{
    return known == 2 && readers[0].card_present == 1 && readers[1].card_present == 1;
}

// Over every reader, with no reader open: a list that differs from the
// caller's comes at once; the same list waits until a card comes or goes.
TEST_F(PcscPresence, ReaderChangeWaitSeesCardsArriveAndLeave)
{
    Readers readers{};
    uint16_t known = 0;
    ASSERT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known, 0), 0)
        << "differs from an empty list";
    ASSERT_EQ(known, 2);
    EXPECT_STREQ(readers[0].name, kCardReader);
    EXPECT_STREQ(readers[1].name, kSamReader);
    EXPECT_EQ(readers[0].card_present, 0);
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known, 0),
              TALVOLINK_E_TIMEOUT);
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known, 200),
              TALVOLINK_E_TIMEOUT);

    cards_arrive();
    // The two cards may come one wait apart.
    for (int round = 0; round < 2 && !both_hold_cards(readers, known); ++round)
        ASSERT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known,
                                                kBound),
                  0);
    ASSERT_TRUE(both_hold_cards(readers, known));
    EXPECT_EQ(Bytes(readers[0].atr, readers[0].atr + readers[0].atr_len), kCardAtr);
    const talvolink::sim::VirtualSam sam;
    EXPECT_EQ(Bytes(readers[1].atr, readers[1].atr + readers[1].atr_len),
              Bytes(sam.atr().begin(), sam.atr().end()));

    cards_leave();
    for (int round = 0; round < 2 && (readers[0].card_present || readers[1].card_present); ++round)
        ASSERT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known,
                                                kBound),
                  0);
    EXPECT_EQ(readers[0].card_present, 0);
    EXPECT_EQ(readers[0].atr_len, 0);
    EXPECT_EQ(readers[1].card_present, 0);

    std::array<talvolink_reader_info, 1> one{};
    uint16_t none = 0;
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("pcsc", one.data(), one.size(), &none, kBound),
              TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(none, 2) << "how many there are";
    EXPECT_EQ(one[0].name[0], '\0') << "left as it was";
}

// pcscd stops during a wait: TALVOLINK_E_NO_SERVICE, and so for every call
// after it. Each case in a run of its own (pcscd stops once).
class PcscServiceStops : public PcscPresence {
protected:
    void SetUp() override
    {
        PcscPresence::SetUp();
        if (IsSkipped())
            return;
        if (std::getenv("TALVO_PCSCD_STOP") == nullptr)
            GTEST_SKIP() << "needs a pcscd that with_pcscd.sh started (TALVO_PCSCD_STOP)";
        ASSERT_TRUE(server.start());
    }

    // The wait's status, pcscd stopped once the wait is under way.
    int16_t stopped_during(const std::function<int16_t()> &wait)
    {
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(run({std::getenv("TALVO_PCSCD_STOP")}), 0);
        });
        const int16_t s = wait();
        stopper.join();
        return s;
    }

    void TearDown() override
    {
        TALVOLINK_Close();
        server.kill_now();
    }
};

TEST_F(PcscServiceStops, DuringWaitForCard)
{
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    EXPECT_EQ(stopped_during([] { return TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, kBound); }),
              TALVOLINK_E_NO_SERVICE);
    EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, 0), TALVOLINK_E_NO_SERVICE);
    uint8_t id[12];
    EXPECT_EQ(TALVO_B_SelectAny(0, id), TALVOLINK_E_NO_SERVICE);
    EXPECT_EQ(TALVOLINK_Open(kRoles), TALVOLINK_E_NO_SERVICE);
}

TEST_F(PcscServiceStops, DuringReaderChangeWait)
{
    Readers readers{};
    uint16_t known = readers.size();
    ASSERT_EQ(TALVOLINK_ListReaders("pcsc", readers.data(), &known), 0);
    EXPECT_EQ(stopped_during([&] {
                  return TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(),
                                                       &known, kBound);
              }),
              TALVOLINK_E_NO_SERVICE);
    EXPECT_EQ(known, 2) << "left as it was";
    EXPECT_EQ(TALVOLINK_WaitForReaderChange("pcsc", readers.data(), readers.size(), &known, 0),
              TALVOLINK_E_NO_SERVICE);
}

}  // namespace
