// Card presence on the simulated reader (TALVOLINK_WaitForCard, woken by the
// simulator's controls from another thread, by a card's removal, by a tap
// schedule, or cancelled) and tap schedules played in the process
// (TALVOSIM_PlayTaps, "sim:taps=PATH").
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/image/card_image.h"
#include "driver_support.h"
#include "fifo_feeder.h"

namespace driver_test {
namespace {

namespace fs = std::filesystem;

// Long enough never to run out in a sound run: a wait that should be woken
// and is not fails instead of hanging.
constexpr unsigned kGuard = 60000;

// The serial number of the built-in card: the tests compare it with what the simulator reports
// while card.json is in use, so it must match the serial that default_card_image() carries.
const Bytes kSerialCard = {0x00, 0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9};
// SetUp copies these bytes over the serial of a default image, so their number must not exceed the
// 8 bytes that the image's serial array holds.
const Bytes kSerialOther = {0x00, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0x0C, 0x0D};

// Reads the whole file byte for byte, without newline translation, so that two saved images can be
// compared exactly. A file that cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh simulator behind the open "sim" reader and a directory with two
// card images: card.json (the built-in card) and other.json (another
// serial number), and out/ for saved cards.
class Taps : public SimTest {
protected:
    // The base set-up comes first, so the simulator is reset and the reader open before any
    // schedule can be played. Each test works in a directory carrying its own name, so different
    // tests do not overwrite each other's files.
    void SetUp() override
    {
        SimTest::SetUp();
        dir_ = fs::temp_directory_path() /
               ("talvo_driver_taps_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted run may have left: a stale out/other.json, for one, would
        // break the check that a card has not been saved yet.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        talvolink::sim::CardImage image = talvolink::sim::default_card_image();
        write("card.json", talvolink::sim::card_image_json(image));
        // The two images differ in their serial alone. Both therefore start with the same
        // transaction counter, 1000000, and the serial is what tells the tests which card is
        // there.
        std::ranges::copy(kSerialOther, image.serial.begin());
        write("other.json", talvolink::sim::card_image_json(image));
    }
    void TearDown() override
    {
        // The schedule is stopped before the directory is deleted, because a schedule with a save
        // line writes into out/ whenever a card leaves. The result is ignored: a test that expects
        // a failed save checks it itself.
        TALVOSIM_PlayTaps(nullptr);
        SimTest::TearDown();
        fs::remove_all(dir_);
    }

    // Forward slashes on every platform, as the expected failure details are built from this same
    // string. The result is a temporary, so its c_str() holds only until the end of the full
    // expression it is used in.
    std::string path(const std::string &name) const { return (dir_ / name).generic_string(); }

    std::string write(const std::string &name, const std::string &text) const
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. An existing file of that name is replaced.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return path(name);
    }

    // Plays the schedule text, written as taps.txt.
    void play(const std::string &text) const
    {
        // The file lies beside the images, which is why schedules can name them as plain card.json
        // or other.json and the save directory as out.
        const std::string file = write("taps.txt", text);
        // A failed ASSERT returns from this helper alone; the calling test carries on.
        ASSERT_EQ(TALVOSIM_PlayTaps(file.c_str()), 0) << TALVOLINK_FailureDetail();
    }

    // The card in the field activated, selected, and its transaction
    // counter as OPEN SECURE SESSION gives it (2 card APDUs).
    static uint32_t open_session_counter()
    {
        // The activation does not count towards a stay: a tap of 2apdus is used up exactly by the
        // select and the open below.
        activate_tcl();
        EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
        const Answer open = tcl(kOpenSession);
        EXPECT_EQ(open.status, 0);
        // Too short for a counter. The 0 matches no value the tests expect, so the caller's
        // comparison fails instead of reading past the end.
        if (open.bytes.size() < 3)
            return 0;
        // Three bytes, most significant first: 0F 42 40 gives 0x0F4240, which is 1000000. The card
        // answers with the value before this session is taken off, so a card saved afterwards
        // holds one less.
        return uint32_t{open.bytes[0]} << 16 | uint32_t{open.bytes[1]} << 8 | open.bytes[2];
    }

    // Set in SetUp and deleted in TearDown. Schedules, images and saved cards all live below it.
    fs::path dir_;
};

// Where the card is, and what each role's wait (timeout 0: only asking)
// answers about it.
TEST_F(Taps, EachRoleHasTheCardItsReaderHolds)
{
    // One placement and the expected presence by role: index 0 is the field, 1 the SAM, which is
    // there in every row, and 2 to 4 the contact slots of the same number.
    struct Case {
        uint8_t where;
        uint8_t slot;
        std::array<bool, 5> present;  // roles 0 to 4
    };
    for (const Case &c : {
             Case{TALVOSIM_CARD_TCL, 0, {true, true, false, false, false}},
             Case{TALVOSIM_CARD_BPRIME, 0, {true, true, false, false, false}},
             Case{TALVOSIM_CARD_CONTACT, 2, {false, true, true, false, false}},
             Case{TALVOSIM_CARD_CONTACT, 4, {false, true, false, false, true}},
             Case{TALVOSIM_CARD_NOWHERE, 0, {false, true, false, false, false}},
         }) {
        ASSERT_EQ(TALVOSIM_PlaceCard(c.where, c.slot), 0);
        for (int role = 0; role <= 4; ++role) {
            const bool present = c.present[static_cast<std::size_t>(role)];
            // The state that holds is asked for first, and the order matters. Each PlaceCard makes
            // a new card, and a wait for none succeeds when the card last seen has gone. Going
            // from the first row to the second, asking role 0 for no card first would return 0
            // although a card is there; asking for presence first makes the new card the last one
            // seen.
            EXPECT_EQ(TALVOLINK_WaitForCard(role, present ? 1 : 0, 0), 0)
                << "place " << int{c.where} << " slot " << int{c.slot} << " role " << role;
            EXPECT_EQ(TALVOLINK_WaitForCard(role, present ? 0 : 1, 0), TALVOLINK_E_TIMEOUT)
                << "place " << int{c.where} << " slot " << int{c.slot} << " role " << role;
        }
    }
}

TEST_F(Taps, AWaitRunsOutOfTime)
{
    // The reset in SetUp leaves the card in the field, so nothing ends this wait but its 20 ms.
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, 20), TALVOLINK_E_TIMEOUT);
    EXPECT_EQ(TALVOLINK_WaitForCard(1, 0, 20), TALVOLINK_E_TIMEOUT) << "the SAM never leaves";
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 20), TALVOLINK_E_TIMEOUT);
    EXPECT_STREQ(TALVOLINK_FailureDetail(), "");
}

TEST_F(Taps, PlaceCardFromAnotherThreadWakesTheWait)
{
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0), 0);
    // The pause gives the main thread time to be blocked in the wait. Should the card be placed
    // earlier, the wait finds it and still returns 0, so the result does not hang on the timing.
    std::thread mover([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0);
    });
    // kGuard is this file's 60000 ms, not the guard byte of the same name in driver_support.h: the
    // unnamed namespace is searched first. The check is an EXPECT because an ASSERT would leave
    // the test with the thread unjoined, and destroying a joinable std::thread ends the process.
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
    mover.join();

    std::thread remover([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // There is one card to place, so putting it into slot 3 takes it out of the field, which
        // is what role 0 waits for.
        TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 3);
    });
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, kGuard), 0) << "the card left the field";
    remover.join();
    EXPECT_EQ(TALVOLINK_WaitForCard(3, 1, 0), 0);
    EXPECT_EQ(power_up(3).status, 0) << "the reader's calls go on after the wait";
}

TEST_F(Taps, RemoveCardAfterWakesTheWait)
{
    std::thread remover([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A count of 0 removes the card at once, without waiting for an APDU.
        TALVOSIM_RemoveCardAfter(0);
    });
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, kGuard), 0);
    remover.join();

    // A removal counted in APDUs: the card is out once the last one answered.
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0), 0);
    // The card placed again is a new one and needs its own activation. The removal is counted from
    // the next line on, so the select further down is the one APDU it allows.
    activate_tcl();
    ASSERT_EQ(TALVOSIM_RemoveCardAfter(1), 0);
    // With the count at 1 and nothing sent yet, the card is still there.
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, 0), TALVOLINK_E_TIMEOUT);
    // The last counted APDU is still answered in full; the card leaves after the answer, not in
    // place of it.
    EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, 0), 0);
}

TEST_F(Taps, CancelWaitFromAnotherThreadEndsTheWait)
{
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TALVOLINK_CancelWait();
    });
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, kGuard), TALVOLINK_E_CANCELLED);
    canceller.join();
    // A cancel ends one wait. Were it still pending, these two calls would return
    // TALVOLINK_E_CANCELLED instead of telling where the card is.
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), 0) << "the cancel is spent";
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, 0), TALVOLINK_E_TIMEOUT);
}

TEST_F(Taps, PlayTapsFromAnotherThreadWakesTheWait)
{
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_NOWHERE, 0), 0);
    // A tap line gives the image, how long the card stays and the gap after it. No APDU is sent in
    // this test, so the card is still in the field when its serial is read.
    const std::string file = write("taps.txt", "other.json 1apdu 1s\n");
    std::thread player([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TALVOSIM_PlayTaps(file.c_str());
    });
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
    player.join();
    EXPECT_EQ(card_serial(), kSerialOther);
}

// Each tap's card leaves right after its last APDU; the same image is the
// same card, whose transaction counter goes on from where its last tap left
// it, while another card has its own.
TEST_F(Taps, ApduStaysAndTheSameCardAcrossTaps)
{
    play("card.json 2apdus 10ms\nother.json 2apdus 10ms\ncard.json 3apdus 10ms\n");
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), 0) << "the first card is in the field at once";
    // Reading the serial goes to the simulator, not through the card, and uses up none of the
    // stay's APDUs.
    EXPECT_EQ(card_serial(), kSerialCard);
    EXPECT_EQ(open_session_counter(), 1000000u);
    // TALVOLINK_E_CARD_GONE is right even if the 10 ms gap is already over: the next card has not
    // been activated, and a call on the old activation gives the same status.
    EXPECT_EQ(tcl(kReadEnvironment).status, TALVOLINK_E_CARD_GONE) << "it left after 2 APDUs";

    ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
    EXPECT_EQ(card_serial(), kSerialOther);
    EXPECT_EQ(open_session_counter(), 1000000u);
    EXPECT_EQ(tcl(kReadEnvironment).status, TALVOLINK_E_CARD_GONE);

    ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
    EXPECT_EQ(card_serial(), kSerialCard);
    // The first tap's open took one off 1000000. The other card's session in between did not count
    // here, so the two counters are kept apart by image.
    EXPECT_EQ(open_session_counter(), 999999u) << "the card kept its state";
    // Two of the three APDUs are spent by open_session_counter(); the read below is the third and
    // ends the tap.
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, 0), TALVOLINK_E_TIMEOUT) << "one APDU to go";
    EXPECT_EQ(sw(tcl(kReadEnvironment).bytes), (Bytes{0x90, 0x00}));
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, 0), 0);
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 50), TALVOLINK_E_TIMEOUT)
        << "after the last tap the field stays empty";
    EXPECT_EQ(card_serial(), kSerialCard) << "the last card stays the simulator's";
}

// A session closed in a tap that ended before the ratification: on the
// card's next tap its open says so (2 more bytes); ratified, it does not.
// The SAM (slot 1, powered once) stays through the taps.
TEST_F(Taps, AnUnratifiedSessionIsTheCardsOnItsNextTap)
{
    // The card refuses this read with 6B00, yet it serves as the ratification, since any sense of
    // it lies in its following the close. It also counts as the third APDU of the stay.
    const Bytes kRatify = {0x94, 0xB2, 0x00, 0x00, 0x00};
    for (const bool ratified : {false, true}) {
        // The card's APDUs are open and close, plus the ratification when there is one: hence
        // stays of 3 or 2. The commands sent to the SAM through slot 1 do not count.
        play(ratified ? "card.json 3apdus 10ms\ncard.json 1apdu 10ms\n"
                      : "card.json 2apdus 10ms\ncard.json 1apdu 10ms\n");
        activate_tcl();
        ASSERT_EQ(power_up(1).status, 0);
        const Bytes serial = card_serial();
        // The SAM is given the card's serial before the challenge is drawn. The session then
        // passes data both ways: the SAM's challenge opens the card, the card's answer goes to the
        // SAM, and the SAM's signature closes the card.
        ASSERT_EQ(sw(contact(1, cat({0x94, 0x14, 0x00, 0x00, 0x08}, serial)).bytes),
                  (Bytes{0x90, 0x00}));
        const Answer challenge = contact(1, kSamGetChallenge);
        ASSERT_EQ(challenge.bytes.size(), 6u);
        // The first 4 of the 6 bytes are the challenge; the last 2 are the status and must not go
        // into the card's command.
        const Answer open = tcl(cat({0x94, 0x8A, 0x01, 0x00, 0x04},
                                    Bytes(challenge.bytes.begin(), challenge.bytes.begin() + 4)));
        ASSERT_EQ(open.bytes.size(), 6u) << "ratified before: TC, random byte, 9000";
        // Dropping the status leaves the 4 bytes, counter and random byte, that the SAM command
        // below announces as its length.
        const Bytes open_data(open.bytes.begin(), open.bytes.end() - 2);
        ASSERT_EQ(sw(contact(1, cat({0x94, 0x8A, 0x00, 0x01, 0x04}, open_data)).bytes),
                  (Bytes{0x90, 0x00}));
        const Answer sam_sig = contact(1, {0x94, 0x8E, 0x00, 0x00, 0x04});
        ASSERT_EQ(sam_sig.bytes.size(), 6u);
        // The status 9000 expected here means that the card accepted the SAM's 4 signature bytes,
        // so the session is really closed and only its ratification can differ between the two
        // runs.
        const Answer close = tcl(cat({0x94, 0x8E, 0x00, 0x00, 0x04},
                                     Bytes(sam_sig.bytes.begin(), sam_sig.bytes.end() - 2)));
        EXPECT_EQ(sw(close.bytes), (Bytes{0x90, 0x00}));
        if (ratified) {
            EXPECT_EQ(sw(tcl(kRatify).bytes), (Bytes{0x6B, 0x00}));
        }
        EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, 0), 0) << "the tap ended with its last APDU";

        ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
        // The same image on a new tap still needs a new activation, though its session state has
        // been kept.
        activate_tcl();
        const Answer next = tcl(kOpenSession);
        EXPECT_EQ(sw(next.bytes), (Bytes{0x90, 0x00}));
        // Ratified: 3 counter bytes, 1 random byte and 2 status bytes make 6. Not ratified: 2
        // bytes more, 8.
        EXPECT_EQ(next.bytes.size(), ratified ? 6u : 8u) << (ratified ? "ratified" : "torn");
        EXPECT_EQ(contact(1, kSamGetChallenge).status, 0) << "the SAM stayed powered";
    }
}

// Stays in time: the waits wake when the schedule says, with no call in
// between.
TEST_F(Taps, TimeStaysWakeTheWaits)
{
    // The first card is there for 300 ms, the field is empty for 300 ms, then the second card
    // stays 300 ms. The activation and the first serial check have to fit into the first stay.
    play("card.json 300ms 300ms\nother.json 300ms 1s\n");
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), 0);
    activate_tcl();
    EXPECT_EQ(card_serial(), kSerialCard);
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 0, kGuard), 0);
    EXPECT_EQ(tcl(kSelectApplication).status, TALVOLINK_E_CARD_GONE);
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
    EXPECT_EQ(card_serial(), kSerialOther);
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 0, kGuard), 0);
}

// A wait for no card returns once the card the caller last saw has gone,
// also when the next card took its place before the wait looked: each tap,
// placed card and loaded image is a new card. Each row swaps the card after
// the wait for it (or the selection) and before the wait for none, or
// during it; the waits for none are bounded, so that one that misses the
// swap fails with TALVOLINK_E_TIMEOUT instead of hanging.
TEST_F(Taps, AWaitForNoCardSeesTheCardThatWasThereGo)
{
    // The swap function has the caller see one card and then arranges for another to replace it;
    // the loop runs the same three waits for the given role after each.
    struct Swap {
        const char *what;
        int role;
        std::function<void()> swap;
    };
    const auto sleep_ms = [](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    for (const Swap &row : std::initializer_list<Swap>{
             {"a tap 1 ms after the last one, before the wait", 0,
              [&] {
                  // The first card leaves at 20 ms and the next arrives about 1 ms later, so after
                  // the 100 ms pause a card is there again. A wait looking at presence alone would
                  // time out. The 60 s stay keeps the second card there through the checks.
                  play("card.json 20ms 1ms\nother.json 60s 1s\n");
                  ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, 0), 0);
                  sleep_ms(100);
              }},
             {"a tap 1 ms after the last one, during the wait", 0,
              [&] {
                  // Without a pause here the change falls at about 50 ms, inside the wait for
                  // none, and the field is empty for only 1 ms.
                  play("card.json 50ms 1ms\nother.json 60s 1s\n");
                  ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, 0), 0);
              }},
             {"a tap that leaves after its APDU, the next 1 ms later, the card selected", 0,
              [&] {
                  play("card.json 1apdu 1ms\nother.json 60s 1s\n");
                  ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, 0), 0);
                  activate_tcl();
                  // This one APDU ends the stay, so the 50 ms pause covers the gap and the next
                  // card's arrival.
                  EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
                  sleep_ms(50);
              }},
             {"a card placed in the field over the one there", 0,
              [&] {
                  ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, 0), 0);
                  // Placing the card where it already is still counts as the old one leaving and a
                  // new one coming.
                  ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0), 0);
              }},
             {"a card image loaded over the card there", 0,
              [&] {
                  ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, 0), 0);
                  ASSERT_EQ(TALVOSIM_LoadCardImage(path("other.json").c_str()), 0)
                      << TALVOLINK_FailureDetail();
              }},
             {"a card placed in slot 3 over the one there", 3,
              [&] {
                  ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 3), 0);
                  ASSERT_EQ(TALVOLINK_WaitForCard(3, 1, 0), 0);
                  ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 3), 0);
              }},
         }) {
        SCOPED_TRACE(row.what);
        // Puts the card back into the field and drops what the previous row left, while the reader
        // stays open. The rows that begin by waiting for a card without a schedule rely on it.
        ASSERT_EQ(TALVOSIM_Reset(), 0);
        // A failed ASSERT inside the function ends that function only, so the waits below still
        // run and report under the same trace.
        row.swap();
        const int role = row.role;
        EXPECT_EQ(TALVOLINK_WaitForCard(role, 0, 2000), 0) << "the card that was there left";
        // This makes the replacement the card last seen; the next wait for none then has to time
        // out, because that card has not moved.
        EXPECT_EQ(TALVOLINK_WaitForCard(role, 1, 2000), 0) << "another is there";
        EXPECT_EQ(TALVOLINK_WaitForCard(role, 0, 20), TALVOLINK_E_TIMEOUT)
            << "the wait for no card now waits for that one";
        TALVOSIM_PlayTaps(nullptr);
    }
}

// A path of about 4000 bytes (nearly PATH_MAX) to a missing schedule, to a
// malformed image, and to a malformed image that a schedule names: the
// detail tells the whole path and ends with the field and the reason.
TEST_F(Taps, LongPathsKeepTheFieldAndTheReason)
{
    fs::path deep = dir_;
    // Each turn adds 201 bytes, a slash and a name of 200, short enough for a single file name. A
    // base of 60 bytes takes 20 turns: 60 + 20 * 201 = 4080.
    while (deep.generic_string().size() < 3900)
        deep /= std::string(200, 'd');
#if defined(_WIN32)
    // Windows holds no file at such a path (MAX_PATH), and says so in its
    // own words: the missing schedule's detail alone, its path whole.
    const std::string far = (deep / "none.txt").generic_string();
    EXPECT_EQ(TALVOSIM_PlayTaps(far.c_str()), TALVOLINK_E_FILE_UNREADABLE);
    // rfind with position 0 can match only at the start, so this is a prefix check. The system's
    // own reason after it is left open.
    EXPECT_EQ(std::string(TALVOLINK_FailureDetail()).rfind("taps " + far + ": cannot be read: ", 0),
              0u);
    GTEST_SKIP() << "the rows that need a file at a path of 4000 bytes";
#endif
    fs::create_directories(deep);
    const std::string bad = (deep / "bad.json").generic_string();
    std::string text = talvolink::sim::card_image_json(talvolink::sim::default_card_image());
    const std::string size = "\"record_size\": 29";
    // Must hold before the replace below: with npos as the position, std::string::replace throws.
    ASSERT_NE(text.find(size), std::string::npos);
    // 251 is one above the limit of 250. Only the first occurrence is changed, which is why the
    // expected detail names files[0].
    text.replace(text.find(size), size.size(), "\"record_size\": 251");
    std::ofstream(bad, std::ios::binary) << text;
    const std::string missing = (deep / "none.txt").generic_string();
    ASSERT_GE(missing.size(), 3900u);
    const std::string schedule = (deep / "taps.txt").generic_string();
    std::ofstream(schedule) << bad << " 1s 1s\n";

    // One way to fail and its exact detail. The call is stored as a function so that it runs in
    // the loop, right before its detail is read.
    struct Row {
        const char *what;
        std::function<int16_t()> call;
        int16_t status;
        std::string detail;
    };
    const std::string refused = ": files[0].record_size: must be 1 to 250";
    const std::string unread = ": cannot be read: No such file or directory";
    for (const Row &row : std::initializer_list<Row>{
             {"a missing schedule", [&] { return TALVOSIM_PlayTaps(missing.c_str()); },
              TALVOLINK_E_FILE_UNREADABLE, "taps " + missing + unread},
             {"a malformed image", [&] { return TALVOSIM_LoadCardImage(bad.c_str()); },
              TALVOLINK_E_FILE_MALFORMED, "card image " + bad + refused},
             {"a schedule naming a malformed image",
              [&] { return TALVOSIM_PlayTaps(schedule.c_str()); }, TALVOLINK_E_FILE_MALFORMED,
              "taps " + schedule + ":1: card image " + bad + refused},
             {"sim:card=", [&] { return TALVOLINK_Open(("sim:card=" + bad).c_str()); },
              TALVOLINK_E_FILE_MALFORMED, "card image " + bad + refused},
             {"sim:taps=", [&] { return TALVOLINK_Open(("sim:taps=" + missing).c_str()); },
              TALVOLINK_E_FILE_UNREADABLE, "taps " + missing + unread},
         }) {
        SCOPED_TRACE(row.what);
        // The detail is that of the latest failed call, so the status is checked first and the
        // detail read before the next row's call.
        EXPECT_EQ(row.call(), row.status);
        EXPECT_EQ(std::string(TALVOLINK_FailureDetail()), row.detail);
    }

    // Past what the detail holds (an image name of 14000 bytes in a schedule
    // of 4000): its beginning and its end, the reason whole.
    std::ofstream((deep / "far.txt").generic_string()) << std::string(14000, 'x') << " 1s 1s\n";
    const std::string far_schedule = (deep / "far.txt").generic_string();
    EXPECT_EQ(TALVOSIM_PlayTaps(far_schedule.c_str()), TALVOLINK_E_FILE_UNREADABLE);
    const std::string detail = TALVOLINK_FailureDetail();
    // The cut text is 256 bytes of the beginning, 3 dots and the last 16124 bytes, 16383 together.
    EXPECT_EQ(detail.size(), 16383u);
    EXPECT_EQ(detail.substr(0, 256), ("taps " + far_schedule).substr(0, 256));
    EXPECT_EQ(detail.substr(256, 3), "...");
    // The three x are the end of the long image name: they show that the kept tail starts before
    // the reason and does not cut into it.
    const std::string end = "xxx: cannot be read: File name too long";
    ASSERT_GE(detail.size(), end.size());
    EXPECT_EQ(detail.substr(detail.size() - end.size()), end);
}

TEST_F(Taps, EachTapSavesItsCard)
{
    // The save line makes each card's image be written into out/ under its own file name when the
    // card leaves.
    play("save out\ncard.json 2apdus 10ms\nother.json 1apdu 10ms\ncard.json 2apdus 10ms\n");
    EXPECT_EQ(open_session_counter(), 1000000u);
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
    talvolink::sim::CardImage saved;
    std::string error;
    ASSERT_TRUE(talvolink::sim::load_card_image(path("out/card.json").c_str(), saved, error))
        << error;
    // The open answered 1000000 and the saved image holds 999999, the value after that session.
    EXPECT_EQ(saved.transaction_counter, 999999u) << "saved when it left";
    EXPECT_FALSE(fs::exists(dir_ / "out/other.json")) << "the other card has not left yet";

    // This call fails without reaching the new card, so it does not use up its single APDU: the
    // select after the activation is still answered.
    EXPECT_EQ(tcl(kSelectApplication).status, TALVOLINK_E_CARD_GONE)
        << "a new card: the old activation is lost";
    activate_tcl();
    EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
    EXPECT_EQ(open_session_counter(), 999999u);
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 0, kGuard), 0);
    ASSERT_TRUE(talvolink::sim::load_card_image(path("out/card.json").c_str(), saved, error))
        << error;
    // The third tap opened at 999999, one session further, and its save replaced the file of the
    // first tap.
    EXPECT_EQ(saved.transaction_counter, 999998u);
    // The last card is still the simulator's after leaving, so saving it now must give the same
    // bytes as the automatic save.
    EXPECT_EQ(read_text(dir_ / "out/card.json"), [&] {
        const std::string now = path("now.json");
        EXPECT_EQ(TALVOSIM_SaveCardImage(now.c_str()), 0);
        return read_text(now);
    }());
    ASSERT_TRUE(talvolink::sim::load_card_image(path("out/other.json").c_str(), saved, error))
        << error;
    EXPECT_EQ(saved.transaction_counter, 1000000u) << "no session opened on it";
    EXPECT_EQ(saved.serial, (std::array<uint8_t, 8>{0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D}));
}

// A program that sends fewer APDUs than the stay counts: the card leaves at
// the stay's bound all the same, and the schedule goes on.
TEST_F(Taps, AnApduStayNeverReachedEndsAtItsBound)
{
    // The stay ends at 100 APDUs or at 200 ms, whichever comes first. One APDU is sent, so the
    // time decides.
    play("card.json 100apdus/200ms 10ms\nother.json 1apdu 10ms\n");
    activate_tcl();
    EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 0, 5000), 0) << "gone at 200 ms";
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, 5000), 0);
    EXPECT_EQ(card_serial(), kSerialOther);
}

// A save that fails (here its directory is gone) leaves the schedule
// playing; the stop reports the first one.
TEST_F(Taps, AFailedSaveIsReportedWhenTheScheduleStops)
{
    play("save out\ncard.json 1apdu 10ms\nother.json 1apdu 10ms\n");
    // The directory is removed once the schedule has been accepted, so it is the later save that
    // fails and not the start.
    fs::remove_all(dir_ / "out");
    activate_tcl();
    // The one APDU of the stay: the card leaves after this answer, and its save fails without any
    // sign in the APDU's result.
    EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0) << "the next tap comes all the same";
    EXPECT_EQ(card_serial(), kSerialOther);
    // With the directory back, the second card's save can succeed, which shows that one failure
    // does not stop later saves.
    fs::create_directories(dir_ / "out");
    activate_tcl();
    EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 0, kGuard), 0);
    EXPECT_TRUE(fs::exists(dir_ / "out/other.json")) << "the next save was made";
    EXPECT_EQ(TALVOSIM_PlayTaps(nullptr), TALVOLINK_E_FILE_UNWRITABLE);
    EXPECT_EQ(std::string(TALVOLINK_FailureDetail()),
              "taps " + path("taps.txt") + ":2: card image " + path("out/card.json") +
                  ": cannot be written: No such file or directory");
    EXPECT_EQ(TALVOSIM_PlayTaps(nullptr), 0) << "reported once";
    EXPECT_STREQ(TALVOLINK_FailureDetail(), "");
}

TEST_F(Taps, AFailedSaveIsReportedAtTheClose)
{
    play("save out\ncard.json 1apdu 10ms\n");
    fs::remove_all(dir_ / "out");
    activate_tcl();
    EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
    // The close also stops the schedule, so it is the call that hands over the failed save. The
    // reader's close is not repeated for it: the next call returns 0.
    EXPECT_EQ(TALVOLINK_Close(), TALVOLINK_E_FILE_UNWRITABLE) << "the card left with its answer";
    EXPECT_EQ(std::string(TALVOLINK_FailureDetail()),
              "taps " + path("taps.txt") + ":2: card image " + path("out/card.json") +
                  ": cannot be written: No such file or directory");
    EXPECT_EQ(TALVOLINK_Close(), 0) << "reported once";
    EXPECT_STREQ(TALVOLINK_FailureDetail(), "");
}

TEST_F(Taps, AScheduleOrImageThatIsNotARegularFileIsRefused)
{
    // The first line is well formed and the second names a directory as its image. The whole
    // schedule is refused, with the line number of the bad one.
    const std::string image_line = write("taps.txt", "card.json 1s 1s\nout 1s 1s\n");
    struct Case {
        std::string schedule;
        std::string detail;
    };
    std::vector<Case> cases = {
        {path("out"), "taps " + path("out") + ": not a regular file"},
        {image_line,
         "taps " + image_line + ":2: card image " + path("out") + ": not a regular file"},
    };
#if !defined(_WIN32)
    // Declared in the test's own scope, so it lives until the loop below has tried its path. The
    // text is a valid schedule line, leaving the kind of file as the reason for the refusal.
    const FifoFeeder fifo(path("taps.fifo"), "card.json 1s 1s\n");
    ASSERT_TRUE(fifo.made());
    cases.push_back({path("taps.fifo"), "taps " + path("taps.fifo") + ": not a regular file"});
#endif
    for (const Case &c : cases) {
        EXPECT_EQ(TALVOSIM_PlayTaps(c.schedule.c_str()), TALVOLINK_E_FILE_UNREADABLE) << c.schedule;
        EXPECT_EQ(std::string(TALVOLINK_FailureDetail()), c.detail);
        // Opening with a schedule gives the same status and detail as playing it directly, with
        // nothing added for the reader's name.
        EXPECT_EQ(TALVOLINK_Open(("sim:taps=" + c.schedule).c_str()), TALVOLINK_E_FILE_UNREADABLE);
        EXPECT_EQ(std::string(TALVOLINK_FailureDetail()), c.detail);
    }
}

TEST_F(Taps, ACardRemovedEarlyEndsItsStay)
{
    play("card.json 100apdus 10ms\nother.json 1apdu 1s\n");
    // None of the 100 APDUs has been sent; the removal alone ends the stay, and the 10 ms gap then
    // runs as usual.
    ASSERT_EQ(TALVOSIM_RemoveCardAfter(0), 0);
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
    EXPECT_EQ(card_serial(), kSerialOther);
}

TEST_F(Taps, PlaceCardOrANullPathStopsTheSchedule)
{
    play("card.json 1apdu 10ms\nother.json 1apdu 10ms\n");
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0), 0);
    activate_tcl();
    EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
    // The schedule allowed one APDU. A second answer shows that placing the card dropped the stay
    // along with the schedule.
    EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00})) << "no stay any more";
    EXPECT_EQ(card_serial(), kSerialCard);

    play("other.json 1apdu 10ms\ncard.json 1apdu 10ms\n");
    EXPECT_EQ(card_serial(), kSerialOther);
    ASSERT_EQ(TALVOSIM_PlayTaps(nullptr), 0);
    // Unlike PlaceCard, which leaves a card in the field, stopping with a null path takes the
    // current one out.
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 0, 0), 0) << "the card is out";
    Id id{};
    // activate_tcl() is not used here because it expects the selection to succeed.
    ASSERT_EQ(TALVO_SetConfig(2), 0);
    EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), TALVOLINK_E_NO_CARD);
}

TEST_F(Taps, AScheduleRefusedChangesNothing)
{
    // The card is put into slot 2 so that a schedule started in part would show: its first tap
    // would bring a card into the field and leave the slot empty.
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2), 0);
    // The second stay, 5, has no unit. The valid first line must not be played either.
    const std::string file = write("taps.txt", "card.json 1s 1s\nother.json 5 1s\n");
    EXPECT_EQ(TALVOSIM_PlayTaps(file.c_str()), TALVOLINK_E_FILE_MALFORMED);
    EXPECT_EQ(std::string(TALVOLINK_FailureDetail()),
              "taps " + file +
                  ":2: stay: not a duration (300ms, 2s) or a number of APDUs (9apdus): 5");
    EXPECT_EQ(TALVOLINK_WaitForCard(2, 1, 0), 0) << "the card stays where it was";

    const std::string missing = path("none.txt");
    EXPECT_EQ(TALVOSIM_PlayTaps(missing.c_str()), TALVOLINK_E_FILE_UNREADABLE);
    EXPECT_EQ(std::string(TALVOLINK_FailureDetail()),
              "taps " + missing + ": cannot be read: No such file or directory");
    EXPECT_EQ(TALVOLINK_Open(("sim:taps=" + missing).c_str()), TALVOLINK_E_FILE_UNREADABLE);
    EXPECT_EQ(std::string(TALVOLINK_FailureDetail()),
              "taps " + missing + ": cannot be read: No such file or directory");
    EXPECT_EQ(TALVOLINK_WaitForCard(2, 1, 0), 0) << "the reader stays open, the card in place";
}

TEST_F(Taps, OpenWithASchedulePlaysIt)
{
    const std::string file = write("taps.txt", "other.json 1apdu 10ms\ncard.json 1apdu 10ms\n");
    // The reader is already open from SetUp; opening it again with a schedule succeeds, and the
    // first card is in the field as soon as the call returns.
    ASSERT_EQ(TALVOLINK_Open(("sim:taps=" + file).c_str()), 0) << TALVOLINK_FailureDetail();
    EXPECT_EQ(TALVOLINK_WaitForCard(0, 1, 0), 0);
    EXPECT_EQ(card_serial(), kSerialOther);
    activate_tcl();
    // Spends the first card's only APDU, which lets the second tap follow after 10 ms.
    EXPECT_EQ(sw(tcl(kSelectApplication).bytes), (Bytes{0x90, 0x00}));
    ASSERT_EQ(TALVOLINK_WaitForCard(0, 1, kGuard), 0);
    EXPECT_EQ(card_serial(), kSerialCard);
}

}  // namespace
}  // namespace driver_test
