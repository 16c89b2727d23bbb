// TALVO_B_SelectAny on the "pcsc" backend through a real pcscd and its vpcd
// readers, served by talvosim-vpcd: what it asks PC/SC, and that its
// identification record is the card's there now, also when another card
// took the place of the one a wait found.
//
// The PC/SC calls the driver makes are this program's own functions, which
// note each call and hand it to pcsc-lite's (the driver's references to
// them bind to the executable's definitions first).
//
// Run by with_pcscd.sh (TALVO_PCSC_MODE "vpcd"); TALVOSIM_VPCD is the
// server's path.
#include <dlfcn.h>
#include <winscard.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cardsim/image/card_image.h"
#include "pcsc_support.h"
#include "talvolink.h"

namespace {

// The PC/SC calls noted while noting is on: the function's name, and for
// SCardTransmit the command's bytes too.
bool noting = false;
std::vector<std::string> noted;

void note(std::string call)
{
    if (noting)
        noted.push_back(std::move(call));
}

template <typename Fn>
Fn next_of(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Seen by the driver: exported, whatever the build's default visibility.
#pragma GCC visibility push(default)
extern "C" {

LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD protocols,
                  LPSCARDHANDLE card, LPDWORD protocol)
{
    static const auto next = next_of<decltype(&SCardConnect)>("SCardConnect");
    note("SCardConnect");
    return next(context, reader, share, protocols, card, protocol);
}

LONG SCardStatus(SCARDHANDLE card, LPSTR names, LPDWORD names_len, LPDWORD state, LPDWORD protocol,
                 LPBYTE atr, LPDWORD atr_len)
{
    static const auto next = next_of<decltype(&SCardStatus)>("SCardStatus");
    note("SCardStatus");
    return next(card, names, names_len, state, protocol, atr, atr_len);
}

LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE *states,
                          DWORD count)
{
    static const auto next = next_of<decltype(&SCardGetStatusChange)>("SCardGetStatusChange");
    note("SCardGetStatusChange");
    return next(context, timeout, states, count);
}

LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST *send_pci, LPCBYTE cmd, DWORD cmd_len,
                   SCARD_IO_REQUEST *recv_pci, LPBYTE ans, LPDWORD ans_len)
{
    static const auto next = next_of<decltype(&SCardTransmit)>("SCardTransmit");
    std::string call = "SCardTransmit";
    for (DWORD i = 0; i < cmd_len; ++i) {
        std::array<char, 4> hex{};
        std::snprintf(hex.data(), hex.size(), " %02X", cmd[i]);
        call += hex.data();
    }
    note(std::move(call));
    return next(card, send_pci, cmd, cmd_len, recv_pci, ans, ans_len);
}

}  // extern "C"
#pragma GCC visibility pop

namespace {

using namespace pcsc_test;
using Bytes = std::vector<uint8_t>;
using Id = std::array<uint8_t, TALVOLINK_TYPE_B_ID_SIZE>;
using talvolink::sim::CardImage;

constexpr const char *kRoles = "pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01";
constexpr unsigned kBound = 20000;

// Two cards that PC/SC tells apart by their ATRs: the built-in revision 2
// card (vpcd's contactless ATR, the PUPI from the UID request) and a
// revision 1 card (its own ATR, which carries its serial number).
CardImage card_a()
{
    return talvolink::sim::default_card_image();
}

CardImage card_b()
{
    CardImage image = talvolink::sim::default_card_image();
    image.revision = talvolink::sim::Revision::r1;
    image.serial = {0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D};
    return image;
}

// TALVO_B_SelectAny's record of each: 50, the UID, the historical bytes'
// first seven (docs/pcsc.md); 00, the serial number's last 4 bytes from the
// ATR, then the ATR's historical bytes 80 5A and startup bytes 1-5.
Id record_of(const CardImage &image)
{
    const auto &s = image.serial;
    if (image.revision == talvolink::sim::Revision::r1) {
        const auto &u = image.startup;
        return {0x00, s[4], s[5], s[6], s[7], 0x80, 0x5A, u[1], u[2], u[3], u[4], u[5]};
    }
    return {0x50, s[4], s[5], s[6], s[7], 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x71};
}

// Until pcscd shows the card reader holding a card with an ATR of atr_len
// bytes (20: a revision 1 card; 13: vpcd's contactless ATR).
bool wait_until_atr_is(std::size_t atr_len)
{
    for (int i = 0; i < 200; ++i) {
        std::array<talvolink_reader_info, 8> readers{};
        uint16_t count = readers.size();
        if (TALVOLINK_ListReaders("pcsc", readers.data(), &count) == 0)
            for (std::size_t r = 0; r < count; ++r)
                if (std::string_view(readers[r].name) == kCardReader &&
                    readers[r].card_present != 0 && readers[r].atr_len == atr_len)
                    return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

constexpr std::size_t kAtrLenA = 13;
constexpr std::size_t kAtrLenB = 20;

class PcscSelection : public ::testing::Test {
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
        std::filesystem::remove_all(dir);
    }

    // talvosim-vpcd playing taps (lines "IMAGE STAY GAP") of card_a() as
    // a.json and card_b() as b.json.
    bool play(const std::string &taps)
    {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "a.json", std::ios::binary)
            << talvolink::sim::card_image_json(card_a());
        std::ofstream(dir / "b.json", std::ios::binary)
            << talvolink::sim::card_image_json(card_b());
        std::ofstream(dir / "taps.txt") << taps;
        return server.launch({"--taps", (dir / "taps.txt").string()});
    }

    // TALVO_B_SelectAny, the PC/SC calls it made noted.
    int16_t select(Id &id, std::vector<std::string> &calls)
    {
        noted.clear();
        noting = true;
        const int16_t s = TALVO_B_SelectAny(0, id.data());
        noting = false;
        calls = noted;
        return s;
    }

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "talvo_pcsc_selection";
    Server server;
};

const std::vector<std::string> kConnectsAtOnce = {"SCardConnect", "SCardGetStatusChange",
                                                  "SCardTransmit FF CA 00 00 00"};
const std::vector<std::string> kAsksFirst = {"SCardGetStatusChange", "SCardConnect", "SCardStatus",
                                             "SCardTransmit FF CA 00 00 00"};

// What a selection asks PC/SC after the steps before it (the card there
// all along): right after a wait for a card, the card it found is
// connected at once and the reader's state looked at once; else, as a
// selection on its own, whether a card is there, the connection, the
// card's status for its ATR. Then the UID request.
struct CallsRow {
    const char *what;
    void (*before)();
    const std::vector<std::string> &calls;
};

void wait_for_one()
{
    ASSERT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, kBound), 0);
}

const CallsRow kCallsRows[] = {
    {"nothing before", [] {}, kAsksFirst},
    {"a wait for a card", wait_for_one, kConnectsAtOnce},
    {"a wait for a card, another selection since",
     [] {
         wait_for_one();
         Id id{};
         ASSERT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
         ASSERT_EQ(TALVO_Tcl_Deselect(0xFF), 0);
     },
     kAsksFirst},
    {"a wait for a card, then one for none that timed out",
     [] {
         wait_for_one();
         ASSERT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, 0), TALVOLINK_E_TIMEOUT);
     },
     kAsksFirst},
    {"a wait for a card on the SAM's slot",
     [] { ASSERT_EQ(TALVOLINK_WaitForCard(1, 1, kBound), 0); }, kAsksFirst},
};

TEST_F(PcscSelection, AsksPcscOnlyWhatTheWaitDidNotTell)
{
    ASSERT_TRUE(server.start());
    for (const CallsRow &row : kCallsRows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
        row.before();
        Id id{};
        std::vector<std::string> calls;
        ASSERT_EQ(select(id, calls), 0);
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(id, record_of(card_a()));
        ASSERT_EQ(TALVOLINK_Close(), 0);
    }
}

// The card a wait found leaves and another comes before the selection: the
// selection gives the other's record, from its own ATR and UID, and a wait
// for no card then waits for that one to leave.
TEST_F(PcscSelection, AfterAWaitAnotherCardInItsPlaceIsTheOneSelected)
{
    struct Row {
        const char *what;
        const char *taps;
        std::size_t first_atr;
        CardImage first;
        std::size_t next_atr;
        CardImage next;
    };
    const Row rows[] = {
        {"revision 2, then 1", "a.json 1500ms 500ms\nb.json 60s 1s\n", kAtrLenA, card_a(), kAtrLenB,
         card_b()},
        {"revision 1, then 2", "b.json 1500ms 500ms\na.json 60s 1s\n", kAtrLenB, card_b(), kAtrLenA,
         card_a()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(play(row.taps));
        ASSERT_TRUE(wait_until_atr_is(row.first_atr));
        ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
        ASSERT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, kBound), 0);
        ASSERT_TRUE(wait_until_atr_is(row.next_atr)) << "the next card did not come";
        Id id{};
        std::vector<std::string> calls;
        ASSERT_EQ(select(id, calls), 0);
        EXPECT_EQ(id, record_of(row.next));
        EXPECT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 0, 0), TALVOLINK_E_TIMEOUT)
            << "the card selected is there";
        ASSERT_EQ(TALVOLINK_Close(), 0);
        server.stop();
    }
}

// A card changed after a selection, with no wait since: the next selection
// asks PC/SC again and gives the new card's record.
TEST_F(PcscSelection, WithoutAWaitACardChangedSinceIsTheOneSelected)
{
    ASSERT_TRUE(play("a.json 1500ms 500ms\nb.json 60s 1s\n"));
    ASSERT_TRUE(wait_until_atr_is(kAtrLenA));
    ASSERT_EQ(TALVOLINK_Open(kRoles), 0);
    ASSERT_EQ(TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, 1, kBound), 0);
    Id id{};
    std::vector<std::string> calls;
    ASSERT_EQ(select(id, calls), 0);
    EXPECT_EQ(id, record_of(card_a()));
    EXPECT_EQ(calls, kConnectsAtOnce);
    ASSERT_EQ(TALVO_Tcl_Deselect(0xFF), 0);
    ASSERT_TRUE(wait_until_atr_is(kAtrLenB)) << "the next card did not come";
    ASSERT_EQ(select(id, calls), 0);
    EXPECT_EQ(id, record_of(card_b()));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"SCardGetStatusChange", "SCardConnect", "SCardStatus"}))
        << "a revision 1 card: no UID request";
}

}  // namespace
