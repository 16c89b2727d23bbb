// The virtual card's PIN: VERIFY PIN (plain, ciphered, status) and CHANGE
// PIN (plain, ciphered), the attempts counter, the access mode "pin". The
// ciphered blocks are computed here with the shared cryptograms
// (sv_pin_keys.h), as a SAM computes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cardsim/crypto/sv_pin_keys.h"
#include "cardsim/sam/virtual_sam.h"
#include "sim_card_images.h"

namespace {

using images::CardImage;
using talvolink::sim::Access;
using talvolink::sim::CardChallenge;
using talvolink::sim::Mac;
using talvolink::sim::Operation;
using talvolink::sim::PinCode;
using talvolink::sim::Revision;
using talvolink::sim::VirtualCard;

// The same four bytes end kVerify, so the two must change together.
constexpr PinCode kPin = {0x31, 0x32, 0x33, 0x34};  // "1234"
constexpr PinCode kNewPin = {0x35, 0x36, 0x37, 0x38};
const Bytes kVerify = {0x00, 0x20, 0x00, 0x00, 0x04, 0x31, 0x32, 0x33, 0x34};
const Bytes kVerifyWrong = {0x00, 0x20, 0x00, 0x00, 0x04, 0x30, 0x30, 0x30, 0x30};
// Without data, VERIFY PIN only asks for the state of the attempts counter.
const Bytes kStatus = {0x00, 0x20, 0x00, 0x00, 0x00};
const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};
// UPDATE RECORD 1 of SFI 0A, whose update needs the PIN presented.
const Bytes kUpdatePinFile = cat({{0x00, 0xDC, 0x01, 0x54, 0x03}, {0xAA, 0xBB, 0xCC}});
// SELECT APPLICATION of the revision 3 image.
const Bytes kSelect = {0x00, 0xA4, 0x04, 0x00, 0x09, '1', 'T', 'I', 'C', '.', 'I', 'C', 'A', '1'};

// The high byte goes first: 0x63C2 gives 63 C2. Comparing a whole answer with it also checks that
// no data comes before the status word.
Bytes word(uint16_t sw)
{
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

// The revision 3 test image with a PIN (application type 21: bit 01),
// PIN "1234", 3 attempts, SFI 0A updated once the PIN is presented.
CardImage pin_image()
{
    CardImage image = images::revision3();
    // The unchanged image's 20 with bit 01 added, which turns the PIN commands on; NoPin shows the
    // same image answering 6D00 without it.
    image.startup[2] = 0x21;
    image.data.pin = {kPin, 3};
    images::set_access(image, 0x0A, Operation::update, Access{Access::Mode::pin, 0});
    return image;
}

// Derives the card's own key from the master keys, its serial number and the KIF and KVC of the
// key's entry. Key indexes count from 1, so index 3 reads keys[2] and 0 must not be passed. The
// result is dereferenced unchecked: the entry has to name a key that can be derived.
Mac key_of(const VirtualCard &card, std::size_t key_index)
{
    const auto &ref = card.image().keys[key_index - 1];
    return *talvolink::sim::card_key(talvolink::sim::default_keys().master, card.serial(), ref.kif,
                                     ref.kvc);
}

// Keeps the first 8 bytes and leaves the status word behind. The answer must hold at least that
// many, so a refused GET CHALLENGE must not get here.
CardChallenge challenge_of(const Bytes &answer)
{
    CardChallenge c{};
    std::copy_n(answer.begin(), c.size(), c.begin());
    return c;
}

// The length tells the two forms of VERIFY PIN apart: 4 bytes are a plain PIN, 8 a ciphered block.
Bytes verify_ciphered(const std::array<uint8_t, 8> &block)
{
    return cat({{0x00, 0x20, 0x00, 0x00, 0x08}, Bytes(block.begin(), block.end())});
}

// As with VERIFY PIN, the length selects the form: 16 bytes (Lc 10) are the ciphered change, 4 the
// plain one.
Bytes change_ciphered(const std::array<uint8_t, 16> &block)
{
    return cat({{0x00, 0xD8, 0x00, 0xFF, 0x10}, Bytes(block.begin(), block.end())});
}

// GoogleTest builds the fixture anew for each test, so each one starts with PIN "1234", 3 attempts
// and nothing presented. A failed load in SetUp keeps the test's body from running.
class PinCard : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(card_.load(pin_image())); }

    // Reads the counter from the image rather than by a command, as a command in between would use
    // up a waiting challenge.
    uint8_t attempts() const { return card_.image().data.pin.attempts; }

    // GET CHALLENGE, then the ciphered VERIFY PIN of `pin` under `key`.
    Bytes verify_through_challenge(const Mac &key, const PinCode &pin)
    {
        // Nothing may go to the card between this command and the VERIFY PIN below: the challenge
        // serves only the command right after it.
        const Bytes challenge = run(card_, kGetChallenge);
        EXPECT_EQ(sw(challenge), 0x9000);
        const auto block = talvolink::sim::pin_verify_block(key, challenge_of(challenge), pin);
        return run(card_, verify_ciphered(*block));
    }

    VirtualCard card_;
};

// APDU in, exact answer out.
struct Case {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char *name;
    Bytes cmd;
    Bytes ans;
};

// A failure names the case, not its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Built from kVerify, kStatus and kUpdatePinFile when the program starts, so it has to stay below
// them: objects of one file are initialised in the order of their definitions. Each case meets a
// fresh card, hence 63C2 for a wrong PIN: 3 attempts less one.
const std::vector<Case> kCases = {
    {"verify_right", kVerify, {0x90, 0x00}},
    {"verify_wrong", kVerifyWrong, {0x63, 0xC2}},
    {"verify_class_94", cat({{0x94}, Bytes(kVerify.begin() + 1, kVerify.end())}), {0x90, 0x00}},
    {"verify_class_80", cat({{0x80}, Bytes(kVerify.begin() + 1, kVerify.end())}), {0x6E, 0x00}},
    {"status", kStatus, {0x90, 0x00}},
    {"verify_lc_5", {0x00, 0x20, 0x00, 0x00, 0x05, 0x31, 0x32, 0x33, 0x34, 0x35}, {0x67, 0x00}},
    {"verify_lc_4_short", {0x00, 0x20, 0x00, 0x00, 0x04, 0x31, 0x32, 0x33}, {0x67, 0x00}},
    {"verify_with_le", cat({kVerify, {0x00}}), {0x67, 0x00}},
    {"status_le_4", {0x00, 0x20, 0x00, 0x00, 0x04}, {0x67, 0x00}},
    {"verify_p2_01", {0x00, 0x20, 0x00, 0x01, 0x04, 0x31, 0x32, 0x33, 0x34}, {0x6B, 0x00}},
    {"verify_ciphered_without_challenge",
     {0x00, 0x20, 0x00, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8},
     {0x69, 0x82}},
    {"change_not_presented", {0x00, 0xD8, 0x00, 0xFF, 0x04, 0x35, 0x36, 0x37, 0x38}, {0x69, 0x82}},
    {"change_ciphered_without_challenge",
     cat({{0x00, 0xD8, 0x00, 0xFF, 0x10}, Bytes(16, 0x00)}),
     {0x69, 0x82}},
    {"change_p2_00", {0x00, 0xD8, 0x00, 0x00, 0x04, 0x35, 0x36, 0x37, 0x38}, {0x6B, 0x00}},
    {"change_p1_01", {0x00, 0xD8, 0x01, 0xFF, 0x04, 0x35, 0x36, 0x37, 0x38}, {0x6B, 0x00}},
    {"change_lc_8", cat({{0x00, 0xD8, 0x00, 0xFF, 0x08}, Bytes(8, 0x00)}), {0x67, 0x00}},
    {"change_no_data", {0x00, 0xD8, 0x00, 0xFF, 0x00}, {0x67, 0x00}},
    {"update_pin_file_not_presented", kUpdatePinFile, {0x69, 0x82}},
};

// Joins the parameter to the PinCard fixture, so the card is loaded again for each case and no
// case sees an attempt used or a PIN presented by another.
class PinCommand : public PinCard, public testing::WithParamInterface<Case> {};

TEST_P(PinCommand, AnswersExactly)
{
    EXPECT_EQ(run(card_, GetParam().cmd), GetParam().ans);
}

INSTANTIATE_TEST_SUITE_P(Cases, PinCommand, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &param) {
                             return std::string(param.param.name);
                         });

// A card whose application type lacks bit 01 has no PIN commands.
TEST(NoPin, VerifyAndChangeAre6D00)
{
    VirtualCard card;
    ASSERT_TRUE(card.load(images::revision3()));
    EXPECT_EQ(run(card, kVerify), word(0x6D00));
    EXPECT_EQ(run(card, kStatus), word(0x6D00));
    EXPECT_EQ(run(card, {0x00, 0xD8, 0x00, 0xFF, 0x04, 0x35, 0x36, 0x37, 0x38}), word(0x6D00));
    VirtualCard built_in;  // application type 04
    EXPECT_EQ(run(built_in, {0x94, 0x20, 0x00, 0x00, 0x00}), word(0x6D00));
    // Revision 1: its application type (03 here) has no PIN bit.
    VirtualCard rev1;
    ASSERT_TRUE(rev1.load(images::revision1()));
    EXPECT_EQ(run(rev1, {0x94, 0x20, 0x00, 0x00, 0x00}), word(0x6D00));
    EXPECT_EQ(run(rev1, {0x94, 0x20, 0x00, 0x00, 0x04, 0x31, 0x32, 0x33, 0x34}), word(0x6D00));
}

// Revisions 1 and 2: class 94 only.
TEST(PinRevision2, Class94)
{
    CardImage image = talvolink::sim::default_card_image();
    // The default application type 04 with the PIN bit 01 added.
    image.startup[2] = 0x05;
    image.data.pin = {kPin, 3};
    VirtualCard card;
    ASSERT_TRUE(card.load(image));
    // The class is refused although the PIN is right; the same bytes under class 94 pass on the
    // next line.
    EXPECT_EQ(run(card, kVerify), word(0x6E00));
    EXPECT_EQ(run(card, cat({{0x94}, Bytes(kVerify.begin() + 1, kVerify.end())})), word(0x9000));
}

// Starting from 3 attempts, the wrong PINs answer 63C2 and 63C1, then 6983 in place of a 63C0.
// Once blocked, neither form of VERIFY PIN nor the ciphered CHANGE PIN gets through.
TEST_F(PinCard, WrongPinsCountDownThenBlockEvenTheRightPin)
{
    const std::vector<uint16_t> expected = {0x63C2, 0x63C1, 0x6983, 0x6983};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run(card_, kVerifyWrong), word(expected[i]));
        // The status form answers the same word as the wrong PIN before it and takes no attempt
        // itself; if it did, the next expected word would be one too high.
        EXPECT_EQ(run(card_, kStatus), word(expected[i]));
    }
    EXPECT_EQ(attempts(), 0);
    EXPECT_EQ(run(card_, kVerify), word(0x6983));
    // Block, key and challenge are all right here, so the 6983 can only come from the blocked
    // counter.
    EXPECT_EQ(verify_through_challenge(key_of(card_, 3), kPin), word(0x6983));
    EXPECT_EQ(run(card_, kUpdatePinFile), word(0x6982));
    // Blocked: CHANGE PIN too.
    const Bytes challenge = run(card_, kGetChallenge);
    // Computed properly under key index 1, the one CHANGE PIN uses, so that a bad MAC (6988)
    // cannot be what refuses it.
    const auto block =
        talvolink::sim::pin_change_block(key_of(card_, 1), challenge_of(challenge), kNewPin);
    EXPECT_EQ(run(card_, change_ciphered(*block)), word(0x6983));
    // Saved as blocked.
    EXPECT_NE(talvolink::sim::card_image_json(card_.image()).find("\"attempts\": 0"),
              std::string::npos);
}

// Two wrong PINs leave one attempt, and the right one sets the counter back to 3, not just one up.
TEST_F(PinCard, TheRightPinGivesTheAttemptsBack)
{
    EXPECT_EQ(run(card_, kVerifyWrong), word(0x63C2));
    EXPECT_EQ(run(card_, kVerifyWrong), word(0x63C1));
    EXPECT_EQ(run(card_, kVerify), word(0x9000));
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(run(card_, kStatus), word(0x9000));
    // 63C2 again, as on a new card: 3 less one. Without the reset this would have been the
    // blocking attempt.
    EXPECT_EQ(run(card_, kVerifyWrong), word(0x63C2));
}

// A 9000 to the status form means that all attempts are there, not that the PIN was presented: the
// file that needs the PIN still refuses its update.
TEST_F(PinCard, StatusFormPresentsNothing)
{
    EXPECT_EQ(run(card_, kStatus), word(0x9000));
    EXPECT_EQ(run(card_, kUpdatePinFile), word(0x6982));
    EXPECT_EQ(attempts(), 3);
}

TEST_F(PinCard, TransactionCounterAtZeroRefusesWithoutUsingAnAttempt)
{
    // Loaded over the image SetUp put in, with the counter already used up.
    CardImage image = pin_image();
    image.transaction_counter = 0;
    ASSERT_TRUE(card_.load(image));
    // The wrong and the right PIN get the same 6900 and the attempts stay at 3, so the answer
    // tells nothing about the PIN. The status form, further down, still works at a counter of 0.
    EXPECT_EQ(run(card_, kVerifyWrong), word(0x6900));
    EXPECT_EQ(run(card_, kVerify), word(0x6900));
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(run(card_, kStatus), word(0x9000));
}

// Outside a session the ciphered form is taken under key index 3. The attempts go 3, 2, 1 and back
// to 3 as the four blocks are tried.
TEST_F(PinCard, CipheredVerifyUnderKeyIndex3)
{
    EXPECT_EQ(verify_through_challenge(key_of(card_, 3), kPin), word(0x9000));
    EXPECT_EQ(run(card_, kUpdatePinFile), word(0x9000));
    // The wrong PIN, or the right one under another key: a wrong PIN.
    EXPECT_EQ(verify_through_challenge(key_of(card_, 3), kNewPin), word(0x63C2));
    // The right PIN under key index 1's key costs an attempt like any wrong PIN: 63C2 before, 63C1
    // now.
    EXPECT_EQ(verify_through_challenge(key_of(card_, 1), kPin), word(0x63C1));
    EXPECT_EQ(verify_through_challenge(key_of(card_, 3), kPin), word(0x9000));
    EXPECT_EQ(attempts(), 3);
}

TEST_F(PinCard, CipheredVerifyNeedsTheChallengeRightBefore)
{
    const Bytes challenge = run(card_, kGetChallenge);
    const auto block =
        talvolink::sim::pin_verify_block(key_of(card_, 3), challenge_of(challenge), kPin);
    EXPECT_EQ(run(card_, kStatus), word(0x9000));  // a command in between
    // The block itself is right; only its challenge is gone. That is 6982 and costs no attempt,
    // unlike a wrong PIN.
    EXPECT_EQ(run(card_, verify_ciphered(*block)), word(0x6982));
    EXPECT_EQ(attempts(), 3);
    // The challenge serves the command right after it, once.
    const Bytes next = run(card_, kGetChallenge);
    const auto fresh = talvolink::sim::pin_verify_block(key_of(card_, 3), challenge_of(next), kPin);
    EXPECT_EQ(run(card_, verify_ciphered(*fresh)), word(0x9000));
    // The very block accepted just before is refused when repeated, as the first VERIFY PIN used
    // its challenge up.
    EXPECT_EQ(run(card_, verify_ciphered(*fresh)), word(0x6982));
}

TEST_F(PinCard, ChallengeIsForgottenByAnInterrupt)
{
    const Bytes challenge = run(card_, kGetChallenge);
    const auto block =
        talvolink::sim::pin_verify_block(key_of(card_, 3), challenge_of(challenge), kPin);
    // Comes right after GET CHALLENGE, so the interrupt alone accounts for the refusal.
    card_.interrupt();
    EXPECT_EQ(run(card_, verify_ciphered(*block)), word(0x6982));
}

// The plain change needs the PIN presented first. It keeps that presentation, while the old PIN
// counts as wrong from then on.
TEST_F(PinCard, PlainChangeThenVerifyWithTheNewPin)
{
    EXPECT_EQ(run(card_, kVerify), word(0x9000));
    EXPECT_EQ(run(card_, {0x00, 0xD8, 0x00, 0xFF, 0x04, 0x35, 0x36, 0x37, 0x38}), word(0x9000));
    EXPECT_EQ(card_.image().data.pin.code, kNewPin);
    EXPECT_EQ(run(card_, kUpdatePinFile), word(0x9000));  // still presented
    // The old PIN takes an attempt; the new one on the next line gives it back, hence the 3 at the
    // end.
    EXPECT_EQ(run(card_, kVerify), word(0x63C2));
    EXPECT_EQ(run(card_, {0x00, 0x20, 0x00, 0x00, 0x04, 0x35, 0x36, 0x37, 0x38}), word(0x9000));
    EXPECT_EQ(attempts(), 3);
}

TEST_F(PinCard, AWrongPinEndsThePresentation)
{
    EXPECT_EQ(run(card_, kVerify), word(0x9000));
    EXPECT_EQ(run(card_, kVerifyWrong), word(0x63C2));
    EXPECT_EQ(run(card_, kUpdatePinFile), word(0x6982));
    // The plain change depends on the presentation as the file does, so the wrong PIN closes both.
    EXPECT_EQ(run(card_, {0x00, 0xD8, 0x00, 0xFF, 0x04, 0x35, 0x36, 0x37, 0x38}), word(0x6982));
}

// No right PIN is presented before the change: the ciphered form rests on the key alone. It gives
// the attempts back and leaves the PIN presented, as the update that follows shows.
TEST_F(PinCard, CipheredChangeUnderKeyIndex1)
{
    // Uses one attempt first, so that the 3 found after the change proves a reset.
    EXPECT_EQ(run(card_, kVerifyWrong), word(0x63C2));
    const Bytes challenge = run(card_, kGetChallenge);
    const auto block =
        talvolink::sim::pin_change_block(key_of(card_, 1), challenge_of(challenge), kNewPin);
    EXPECT_EQ(run(card_, change_ciphered(*block)), word(0x9000));
    EXPECT_EQ(card_.image().data.pin.code, kNewPin);
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(run(card_, kUpdatePinFile), word(0x9000));
    // Ends the presentation left by the change, so the new PIN is then verified from a clean
    // start.
    card_.deselect();
    EXPECT_EQ(run(card_, {0x00, 0x20, 0x00, 0x00, 0x04, 0x35, 0x36, 0x37, 0x38}), word(0x9000));
}

TEST_F(PinCard, CipheredChangeWithAWrongMacIs6988)
{
    // Two ways to spoil the MAC: for 1, one bit of the right block's last byte is flipped; for 3,
    // a whole block is computed under the wrong key.
    for (const std::size_t key_index : {1, 3}) {
        SCOPED_TRACE(key_index);
        const Bytes challenge = run(card_, kGetChallenge);
        // Dereferenced into a copy, because one of the two ways alters a byte of it.
        auto block =
            *talvolink::sim::pin_change_block(key_of(card_, 1), challenge_of(challenge), kNewPin);
        if (key_index == 3)
            block = *talvolink::sim::pin_change_block(key_of(card_, 3), challenge_of(challenge),
                                                      kNewPin);
        else
            block[15] ^= 0x01;
        EXPECT_EQ(run(card_, change_ciphered(block)), word(0x6988));
        EXPECT_EQ(card_.image().data.pin.code, kPin);
    }
    // A challenge of an earlier GET CHALLENGE: the MAC does not match.
    const Bytes first = run(card_, kGetChallenge);
    // Computed with the first challenge while the card holds the second. A challenge is waiting,
    // so the answer is 6988 and not the 6982 of a change without any.
    const auto stale =
        talvolink::sim::pin_change_block(key_of(card_, 1), challenge_of(first), kNewPin);
    EXPECT_EQ(sw(run(card_, kGetChallenge)), 0x9000);
    EXPECT_EQ(run(card_, change_ciphered(*stale)), word(0x6988));
    EXPECT_EQ(card_.image().data.pin.code, kPin);
}

TEST_F(PinCard, PresentedStateForgottenByInterruptDeselectAndSelect)
{
    const std::vector<std::function<void(VirtualCard &)>> forget = {
        [](VirtualCard &c) { c.interrupt(); },
        [](VirtualCard &c) { c.deselect(); },
        [](VirtualCard &c) { EXPECT_EQ(sw(run(c, kSelect)), 0x9000); },
    };
    // Each turn presents the PIN and checks that the update passes before it forgets, so the 6982
    // after it is due to that turn's action and not to the one before.
    for (std::size_t i = 0; i < forget.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(run(card_, kVerify), word(0x9000));
        EXPECT_EQ(run(card_, kUpdatePinFile), word(0x9000));
        forget[i](card_);
        EXPECT_EQ(run(card_, kUpdatePinFile), word(0x6982));
    }
}

// The FCP's access byte for "pin" is 20 (key byte 00).
TEST_F(PinCard, FileControlParametersSayPin)
{
    const Bytes fcp = run(card_, {0x00, 0xA4, 0x09, 0x00, 0x02, 0x20, 0x30, 0x00});
    // A fatal check, as the iterators below would otherwise run past a shorter answer.
    ASSERT_EQ(fcp.size(), 27u);
    // Four access bytes, then their four key bytes, each group with update in second place: 20
    // there and 00 for its key.
    EXPECT_EQ(Bytes(fcp.begin() + 7, fcp.begin() + 15),
              (Bytes{0x00, 0x20, 0x1F, 0x1F, 0x00, 0x00, 0x00, 0x00}));
}

// In a session: VERIFY PIN is taken (its ciphered form under the key of the
// session's key index), CHANGE PIN is refused with 6985; the attempts are committed at once.
class PinInSession : public PinCard {
protected:
    // A revision 3 open with key index 3 reading nothing.
    void open() { EXPECT_EQ(sw(host_.open(0x00, 0x03, 0x01, 0x30, 0x79)), 0x9000); }

    // Initialised after the base class's card_, which it is built from.
    images::Host host_{card_};
};

TEST_F(PinInSession, PlainVerifyAndAccessPinThenClose)
{
    open();
    // Session commands go through host_ and not run(), so that the terminal's side of the
    // signatures takes them in too.
    EXPECT_EQ(host_.exchange(kVerify), word(0x9000));
    EXPECT_EQ(host_.exchange(kUpdatePinFile), word(0x9000));
    // Starts false, so the check after the close fails unless the card's signature was really
    // compared and found right.
    bool checked = false;
    EXPECT_EQ(sw(host_.close(0x00, 0x80, false, &checked)), 0x9000);
    EXPECT_TRUE(checked);
    // The update made in the session has reached the card's data.
    EXPECT_EQ(images::contents(card_, 0x0A)[0], 0xAA);
}

// Opened with key index 1: the block under key index 3's key is a wrong PIN,
// under key index 1's (the session's) the right one; the SAM computes it so
// with the session's KIF and KVC.
TEST_F(PinInSession, CipheredVerifyUsesTheSessionsKey)
{
    // KIF 21 and KVC 79 are those of key index 1; open() would use index 3 with KIF 30, which
    // could not tell the session's key from the usual one.
    EXPECT_EQ(sw(host_.open(0x00, 0x01, 0x01, 0x21, 0x79)), 0x9000);
    Bytes challenge = host_.exchange(kGetChallenge);
    auto block = talvolink::sim::pin_verify_block(key_of(card_, 3), challenge_of(challenge), kPin);
    // The same kind of block passes outside a session, in CipheredVerifyUnderKeyIndex3; here it
    // costs an attempt.
    EXPECT_EQ(host_.exchange(verify_ciphered(*block)), word(0x63C2));
    challenge = host_.exchange(kGetChallenge);
    block = talvolink::sim::pin_verify_block(key_of(card_, 1), challenge_of(challenge), kPin);
    EXPECT_EQ(host_.exchange(verify_ciphered(*block)), word(0x9000));
    EXPECT_EQ(host_.exchange(kStatus), word(0x9000));
    bool checked = false;
    EXPECT_EQ(sw(host_.close(0x00, 0x80, false, &checked)), 0x9000);
    EXPECT_TRUE(checked);
    EXPECT_EQ(attempts(), 3);
}

// Both forms are sent in the state that would let them pass outside a session: the plain one with
// the PIN presented, the ciphered one with a fresh challenge and the right key. The 6985 is
// therefore due to the session alone.
TEST_F(PinInSession, ChangePinIs6985)
{
    open();
    EXPECT_EQ(host_.exchange(kVerify), word(0x9000));
    EXPECT_EQ(host_.exchange({0x00, 0xD8, 0x00, 0xFF, 0x04, 0x35, 0x36, 0x37, 0x38}), word(0x6985));
    const Bytes challenge = host_.exchange(kGetChallenge);
    const auto block =
        talvolink::sim::pin_change_block(key_of(card_, 1), challenge_of(challenge), kNewPin);
    EXPECT_EQ(host_.exchange(change_ciphered(*block)), word(0x6985));
    EXPECT_EQ(card_.image().data.pin.code, kPin);
}

// The session's other changes are dropped when it is cut, but an attempt used in it is not: the
// counter goes from 3 to 2 with the interrupt, then to 1 with the abort.
TEST_F(PinInSession, ATornSessionGivesNoAttemptBack)
{
    open();
    EXPECT_EQ(host_.exchange(kVerifyWrong), word(0x63C2));
    EXPECT_EQ(attempts(), 2);  // committed at once
    card_.interrupt();
    EXPECT_FALSE(card_.session_open());
    EXPECT_EQ(attempts(), 2);
    EXPECT_EQ(run(card_, kStatus), word(0x63C2));

    // Aborted: the same.
    open();
    // Goes on from the 2 left by the first session, hence 63C1.
    EXPECT_EQ(host_.exchange(kVerifyWrong), word(0x63C1));
    // CLOSE SECURE SESSION with P1 00 and no signature: the abort.
    EXPECT_EQ(run(card_, {0x00, 0x8E, 0x00, 0x00, 0x00}), word(0x9000));
    EXPECT_EQ(run(card_, kStatus), word(0x63C1));
}

// A session closed after a wrong PIN does not write the attempts of its
// open back either.
TEST_F(PinInSession, ACommittedSessionKeepsTheAttemptsUsedInIt)
{
    open();
    EXPECT_EQ(host_.exchange(kVerifyWrong), word(0x63C2));
    // A proper close this time; it must not bring back the 3 attempts there were at the open.
    EXPECT_EQ(sw(host_.close(0x00, 0x80)), 0x9000);
    EXPECT_EQ(attempts(), 2);
    EXPECT_EQ(run(card_, kStatus), word(0x63C2));
}

// A session's record read in the open needs the PIN when its read does.
TEST_F(PinInSession, OpenReadingAPinFile)
{
    CardImage image = pin_image();
    // The update already needs the PIN in pin_image(); now the read does too.
    images::set_access(image, 0x0A, Operation::read, Access{Access::Mode::pin, 0});
    ASSERT_TRUE(card_.load(image));
    // Record 1 of SFI 0A, key index 3, the revision 3 form.
    EXPECT_EQ(run(card_, {0x00, 0x8A, 0x0B, 0x51, 0x04, 1, 2, 3, 4, 0x00}), word(0x6982));
    // The plain READ RECORD of the same record gets the same 6982 (P2 54 is 0A << 3 | 4). After
    // VERIFY PIN both the read and the open pass.
    EXPECT_EQ(run(card_, {0x00, 0xB2, 0x01, 0x54, 0x00}), word(0x6982));
    EXPECT_EQ(run(card_, kVerify), word(0x9000));
    EXPECT_EQ(sw(run(card_, {0x00, 0xB2, 0x01, 0x54, 0x00})), 0x9000);
    EXPECT_EQ(sw(run(card_, {0x00, 0x8A, 0x0B, 0x51, 0x04, 1, 2, 3, 4, 0x00})), 0x9000);
}

// The SAM ciphers: card GET CHALLENGE, SAM SELECT DIVERSIFIER, GIVE RANDOM
// and CARD CIPHER PIN (KIF 30 KVC 79, key index 3's), card VERIFY PIN with
// the SAM's block; then a ciphered CHANGE PIN the same way (KIF 21 KVC 79,
// key index 1's).
TEST_F(PinCard, CipheredThroughTheSam)
{
    talvolink::sim::VirtualSam sam;
    // Gives the SAM the card's serial number to diversify its keys with. It is sent once, before
    // any ciphering, and serves all the blocks of this test.
    EXPECT_EQ(run(sam, cat({{0x80, 0x14, 0x00, 0x00, 0x08}, images::serial_of(card_.image())})),
              word(0x9000));

    Bytes challenge = run(card_, kGetChallenge);
    ASSERT_EQ(sw(challenge), 0x9000);
    // Cuts off the status word, leaving the 8 bytes that GIVE RANDOM takes.
    challenge.resize(8);
    EXPECT_EQ(run(sam, cat({{0x80, 0x86, 0x00, 0x00, 0x08}, challenge})), word(0x9000));
    // The new PIN is not the card's yet, so this block is well made but counts as a wrong PIN. Lc
    // 06 is KIF, KVC and the 4 PIN bytes.
    Bytes block = run(sam, cat({{0x80, 0x12, 0x80, 0xFF, 0x06, 0x30, 0x79},
                                Bytes(kNewPin.begin(), kNewPin.end())}));
    ASSERT_EQ(sw(block), 0x9000);
    block.resize(8);
    EXPECT_EQ(run(card_, cat({{0x00, 0x20, 0x00, 0x00, 0x08}, block})), word(0x63C2));

    challenge = run(card_, kGetChallenge);
    challenge.resize(8);
    EXPECT_EQ(run(sam, cat({{0x80, 0x86, 0x00, 0x00, 0x08}, challenge})), word(0x9000));
    block = run(sam,
                cat({{0x80, 0x12, 0x80, 0xFF, 0x06, 0x30, 0x79}, Bytes(kPin.begin(), kPin.end())}));
    ASSERT_EQ(sw(block), 0x9000);
    block.resize(8);
    EXPECT_EQ(run(card_, cat({{0x00, 0x20, 0x00, 0x00, 0x08}, block})), word(0x9000));
    EXPECT_EQ(attempts(), 3);

    challenge = run(card_, kGetChallenge);
    challenge.resize(8);
    EXPECT_EQ(run(sam, cat({{0x80, 0x86, 0x00, 0x00, 0x08}, challenge})), word(0x9000));
    // P1 40 asks for the block of a change: Lc 0A is KIF, KVC, four zero bytes and the new PIN,
    // and the answer holds 16 bytes instead of 8.
    block = run(sam, cat({{0x80, 0x12, 0x40, 0xFF, 0x0A, 0x21, 0x79},
                          Bytes(4, 0x00),
                          Bytes(kNewPin.begin(), kNewPin.end())}));
    ASSERT_EQ(sw(block), 0x9000);
    block.resize(16);
    EXPECT_EQ(run(card_, cat({{0x00, 0xD8, 0x00, 0xFF, 0x10}, block})), word(0x9000));
    EXPECT_EQ(card_.image().data.pin.code, kNewPin);

    // In a session opened with key index 3: the SAM ciphers with its KIF and
    // KVC.
    card_.deselect();
    images::Host host(card_);
    EXPECT_EQ(sw(host.open(0x00, 0x03, 0x01, 0x30, 0x79)), 0x9000);
    challenge = host.exchange(kGetChallenge);
    challenge.resize(8);
    EXPECT_EQ(run(sam, cat({{0x80, 0x86, 0x00, 0x00, 0x08}, challenge})), word(0x9000));
    // The PIN is now the new one, changed above; key index 3's KIF and KVC serve again as the
    // session was opened with that key.
    block = run(sam, cat({{0x80, 0x12, 0x80, 0xFF, 0x06, 0x30, 0x79},
                          Bytes(kNewPin.begin(), kNewPin.end())}));
    ASSERT_EQ(sw(block), 0x9000);
    block.resize(8);
    EXPECT_EQ(host.exchange(cat({{0x00, 0x20, 0x00, 0x00, 0x08}, block})), word(0x9000));
    EXPECT_EQ(host.exchange(kUpdatePinFile), word(0x9000));
    bool checked = false;
    EXPECT_EQ(sw(host.close(0x00, 0x80, false, &checked)), 0x9000);
    EXPECT_TRUE(checked);
}

}  // namespace
