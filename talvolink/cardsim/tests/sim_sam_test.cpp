// The virtual SAM alone: its commands, their order, and the key scheme.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "atr.h"
#include "cardsim/image/card_image.h"
#include "cardsim/sam/virtual_sam.h"
#include "sim_support.h"

namespace {

using talvolink::sim::KeyRef;
using talvolink::sim::Keys;
using talvolink::sim::SamImage;
using talvolink::sim::VirtualSam;

// An independent reading of the documented scheme, straight on the crypto
// library's one-shot call (libcrypto's HMAC, CNG's BCryptHash).
Bytes hmac(Bytes key, Bytes message)
{
    // Both branches fill these 32 bytes, the size of a SHA-256 result, and set len.
    std::array<uint8_t, 32> out{};
#if defined(_WIN32)
    // Starts as null so that the cleanup below can tell whether a provider was opened.
    BCRYPT_ALG_HANDLE alg = nullptr;
    // NTSTATUS values of zero and above mean success. The && keeps BCryptHash from running without
    // an open provider. It takes non-const pointers, which is why key and message are passed by
    // value.
    const bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG) >= 0 &&
                    BCryptHash(alg, key.data(), static_cast<ULONG>(key.size()), message.data(),
                               static_cast<ULONG>(message.size()), out.data(),
                               static_cast<ULONG>(out.size())) >= 0;
    if (alg != nullptr)
        BCryptCloseAlgorithmProvider(alg, 0);
    // A failed call gives an empty result in place of 32 zero bytes.
    const std::size_t len = ok ? out.size() : 0;
#else
    // HMAC writes the length on success; on failure it stays 0 and the result is empty, as in the
    // other branch.
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         out.data(), &len);
#endif
    return Bytes(out.begin(), out.begin() + len);
}

// Used to cut signatures and to drop the status word from an answer. n must not exceed the size.
Bytes first(const Bytes &bytes, std::size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

const Bytes kOk = {0x90, 0x00};
// Eight bytes with four leading zeros, so that the short diversifier C4 7E 15 A9 names the same
// card once padded.
const Bytes kSerial = {0x00, 0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9};
// Must equal the master key of the SAM's default keys: tests that set no keys compare the SAM's
// answers with values derived from this copy.
const Bytes kMaster = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// The scheme of sim_keys.h, written out again.
Bytes sam_challenge(const Bytes &master, uint32_t counter, std::size_t size)
{
    // Nine ASCII letters and the counter in four bytes, high byte first: 13 bytes, ending in 00 00
    // 00 01 for the second challenge.
    const Bytes input = {'C',
                         'H',
                         'A',
                         'L',
                         'L',
                         'E',
                         'N',
                         'G',
                         'E',
                         static_cast<uint8_t>(counter >> 24),
                         static_cast<uint8_t>(counter >> 16),
                         static_cast<uint8_t>(counter >> 8),
                         static_cast<uint8_t>(counter)};
    // For one counter, the 4-byte challenge is the start of the 8-byte one.
    return first(hmac(master, input), size);
}

// The terminal's view of one session, from which both signatures are computed. The defaults fit
// the built-in SAM; a test fills in the challenge, the open answer and the bytes it sent. The
// length of challenge decides the size of everything else.
struct Session {
    Bytes master = kMaster;
    Bytes serial = kSerial;
    uint8_t kif = 0x30;
    uint8_t kvc = 0x79;
    Bytes challenge;    // the SAM's, 4 or 8 bytes
    Bytes open_answer;  // the card's open answer data
    // The update data in the order sent, without SAM headers and without the length bytes of a
    // multiple update.
    Bytes stream;       // what follows it in the digest

    // Two steps: the card key from serial, KIF and KVC, then the session key from both sides'
    // randomness.
    Bytes key() const
    {
        const Bytes card_key = hmac(master, cat({serial, {kif, kvc}}));
        // As many open answer bytes as the challenge has: 4 + 4 in a compatibility session, 8 + 8
        // in an extended one. open_answer must be at least that long.
        return hmac(card_key, cat({challenge, first(open_answer, challenge.size())}));
    }
    // Covers the whole open answer, including the bytes already used for the key, and then the
    // stream. The result is cut to 4 or 8 bytes, the size of the challenge.
    Bytes signature(const Bytes &label) const
    {
        return first(hmac(key(), cat({label, open_answer, stream})), challenge.size());
    }
    // The label is the one difference between the two signatures, so the SAM's own answer cannot
    // pass as the card's.
    Bytes sam_signature() const { return signature({'S', 'A', 'M'}); }
    Bytes card_signature() const { return signature({'C', 'A', 'R', 'D'}); }
};

// 29 bytes, the 1D of the commands below. They count up from first_byte, so a byte lost or moved
// alters the digest: 07 gives 07 to 23.
Bytes record(uint8_t first_byte)
{
    Bytes r(29);
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<uint8_t>(first_byte + i);
    return r;
}

// Six bytes: enough for a compatibility session, which needs four, and too few for an extended
// one, which needs eight.
const Bytes kOpenData = {0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x07};

const Bytes kDiversify = cat({{0x94, 0x14, 0x00, 0x00, 0x08}, kSerial});
// Le selects the length, 4 here and 8 below; the table shows 00 and 10 refused.
const Bytes kGetChallenge = {0x94, 0x84, 0x00, 0x00, 0x04};
const Bytes kGetChallenge8 = {0x94, 0x84, 0x00, 0x00, 0x08};
// P2 FF means that the data begins with KIF and KVC, so Lc is 2 + 6 = 08.
const Bytes kInitKeyInData = cat({{0x94, 0x8A, 0x00, 0xFF, 0x08, 0x30, 0x79}, kOpenData});
// P2 01 names the first work key of the image, 30/79 in the built-in one. The data then holds no
// key bytes and Lc is 06.
const Bytes kInitKeyNumber = cat({{0x94, 0x8A, 0x00, 0x01, 0x06}, kOpenData});
// P1 02 opens an extended session. B0 B1 bring the open data up to the eight bytes it needs, so Lc
// is 2 + 8 = 0A.
const Bytes kInitExtended =
    cat({{0x94, 0x8A, 0x02, 0xFF, 0x0A, 0x30, 0x79}, kOpenData, {0xB0, 0xB1}});
const Bytes kUpdate = {0x94, 0x8C, 0x00, 0x00, 0x03, 0xB1, 0xB2, 0xB3};
// Le has to match the session, 04 for compatibility and 08 for extended. The other value is
// refused with 6700.
const Bytes kDigestClose = {0x94, 0x8E, 0x00, 0x00, 0x04};
const Bytes kDigestClose8 = {0x94, 0x8E, 0x00, 0x00, 0x08};

// Lc follows the signature, so a signature of the wrong size still makes a well-formed command and
// tests the SAM's own size check.
Bytes authenticate(const Bytes &signature)
{
    return cat({{0x94, 0x82, 0x00, 0x00, static_cast<uint8_t>(signature.size())}, signature});
}

// The key is fixed at 30/79, named in the data, which is what Session assumes by default. The + 2
// in Lc counts those two bytes.
Bytes digest_init(uint8_t cla, uint8_t p1, const Bytes &open_answer)
{
    return cat({{cla, 0x8A, p1, 0xFF, static_cast<uint8_t>(open_answer.size() + 2), 0x30, 0x79},
                open_answer});
}

// A DIGEST UPDATE MULTIPLE of these card APDUs.
Bytes update_multiple(uint8_t cla, const std::vector<Bytes> &apdus)
{
    // Each APDU is preceded by its length in one byte. With the four exchanges used below the data
    // is 34 + 2 + 8 + 5 bytes and four lengths, 53 in all. The total must stay within 255 for Lc
    // to hold it.
    Bytes data;
    for (const Bytes &apdu : apdus) {
        data.push_back(static_cast<uint8_t>(apdu.size()));
        data.insert(data.end(), apdu.begin(), apdu.end());
    }
    return cat({{cla, 0x8C, 0x80, 0x00, static_cast<uint8_t>(data.size())}, data});
}

// P1 00 means that the data is one APDU as it stands, with no length byte before it.
Bytes update(uint8_t cla, const Bytes &apdu)
{
    return cat({{cla, 0x8C, 0x00, 0x00, static_cast<uint8_t>(apdu.size())}, apdu});
}

// One layout of the open answer data per revision, with the session's card
// exchanges.
struct Layout {
    // Becomes the test name suffix, so it needs letters and digits alone and must be unique in the
    // table.
    const char *name;
    uint8_t cla;
    // Bit 01, the verification mode, may be set as well; it changes neither sizes nor signatures.
    uint8_t p1;  // DIGEST INIT's: 00, or 02 extended
    Bytes open_answer;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing row would print as
// raw bytes.
void PrintTo(const Layout &row, std::ostream *os)
{
    *os << row.name;
}

// The card exchanges fed to the digest. The SAM hashes them without acting on them, so they need
// to be plausible, not valid for some card.
const Bytes kReadCommand = {0x94, 0xB2, 0x01, 0x44, 0x1D};
const Bytes kReadAnswer = cat({record(0x81), {0x90, 0x00}});
const Bytes kAppendCommand = cat({{0x94, 0xE2, 0x00, 0x40, 0x1D}, record(0x11)});
const Bytes kAnswerOk = {0x90, 0x00};
const Bytes kDecreaseCommand = {0x94, 0x30, 0x01, 0xC8, 0x03, 0x00, 0x00, 0x01};
const Bytes kDecreaseAnswer = {0x00, 0x00, 0x04, 0x90, 0x00};

// Every test of the suite runs for each layout of the table below.
class SamDigest : public ::testing::TestWithParam<Layout> {};

// Init, single and multiple updates, close and authenticate; the signatures
// computed apart from the SAM's code.
TEST_P(SamDigest, SignaturesFollowTheDocumentedScheme)
{
    const Layout &row = GetParam();
    // Bit 02 alone decides the size: P1 00 and 01 give 4-byte challenges and signatures, 02 and 03
    // give 8.
    const bool extended = (row.p1 & 0x02) != 0;
    const uint8_t size = extended ? 8 : 4;
    VirtualSam sam;
    ASSERT_EQ(run(sam, cat({{row.cla, 0x14, 0x00, 0x00, 0x08}, kSerial})), kOk);
    const Bytes challenge = run(sam, {row.cla, 0x84, 0x00, 0x00, size});
    // Checked against the formula before use, so a wrong challenge is reported here and not as a
    // wrong signature later.
    ASSERT_EQ(challenge, cat({sam_challenge(kMaster, 0, size), kOk}));
    ASSERT_EQ(run(sam, digest_init(row.cla, row.p1, row.open_answer)), kOk);
    ASSERT_EQ(run(sam, update(row.cla, kReadCommand)), kOk);
    ASSERT_EQ(run(sam, update(row.cla, kReadAnswer)), kOk);
    // Mixes both update forms in one digest. The result must be the same as if each APDU had been
    // sent by itself.
    ASSERT_EQ(run(sam, update_multiple(row.cla, {kAppendCommand, kAnswerOk, kDecreaseCommand,
                                                 kDecreaseAnswer})),
              kOk);

    Session s;
    s.challenge = first(challenge, size);
    s.open_answer = row.open_answer;
    // Plain concatenation: neither the length bytes nor the boundary between two updates leaves a
    // trace in the digest.
    s.stream = cat(
        {kReadCommand, kReadAnswer, kAppendCommand, kAnswerOk, kDecreaseCommand, kDecreaseAnswer});
    // The close must come before the authenticate, which is refused with 6985 while the digest is
    // still running.
    EXPECT_EQ(run(sam, {row.cla, 0x8E, 0x00, 0x00, size}), cat({s.sam_signature(), kOk}));
    EXPECT_EQ(run(sam, cat({{row.cla, 0x82, 0x00, 0x00, size}, s.card_signature()})), kOk);
}

// The diversifier and challenge use class 94 and the rest the layout's class, so one session may
// mix the two.
TEST_P(SamDigest, WrongCardSignatureIsRefused)
{
    const Layout &row = GetParam();
    const bool extended = (row.p1 & 0x02) != 0;
    const uint8_t size = extended ? 8 : 4;
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    const Bytes challenge = run(sam, {0x94, 0x84, 0x00, 0x00, size});
    ASSERT_EQ(run(sam, digest_init(row.cla, row.p1, row.open_answer)), kOk);
    ASSERT_EQ(run(sam, update(row.cla, kReadCommand)), kOk);
    Session s;
    s.challenge = first(challenge, size);
    s.open_answer = row.open_answer;
    s.stream = kReadCommand;
    ASSERT_EQ(run(sam, {row.cla, 0x8E, 0x00, 0x00, size}), cat({s.sam_signature(), kOk}));
    Bytes wrong = s.card_signature();
    // A single flipped bit in the last byte shows that the SAM compares the signature to its full
    // length.
    wrong.back() ^= 0x01;
    EXPECT_EQ(run(sam, cat({{row.cla, 0x82, 0x00, 0x00, size}, wrong})), (Bytes{0x69, 0x88}));
}

// The SAM does not interpret these layouts; it takes the first 4 or 8 bytes into the key and all
// of them into the digest. In Revision24WithRecord the key gets 79 0F 42 40, so the random byte 5C
// counts in the digest alone.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SamDigest,
    ::testing::Values(
        // TC(3) random(1)
        Layout{"Revision1", 0x94, 0x00, {0x0F, 0x42, 0x40, 0x5C}},
        // ... not ratified (2 bytes), record
        Layout{"Revision1NotRatifiedWithRecord", 0x80, 0x00,
               cat({{0x0F, 0x42, 0x40, 0x5C, 0x00, 0x03}, record(0x07)})},
        // KVC, TC(3) random(1), record
        Layout{"Revision24WithRecord", 0x94, 0x00,
               cat({{0x79, 0x0F, 0x42, 0x40, 0x5C}, record(0x07)})},
        Layout{"Revision24NotRatified", 0x80, 0x00, {0x79, 0x0F, 0x42, 0x40, 0x5C, 0x00, 0x01}},
        // TC(3) random(1), ratification, KIF, KVC, Ld, record
        Layout{"Revision3", 0x94, 0x00,
               cat({{0x03, 0x08, 0xD1, 0x81, 0x00, 0x30, 0x79, 0x1D}, record(0x07)})},
        // verification mode: the same signatures
        Layout{"Revision3VerificationMode",
               0x80,
               0x01,
               {0x03, 0x04, 0x90, 0x98, 0x00, 0x30, 0x79, 0x00}},
        // TC(3) random(5), flags, KIF, KVC, Ld
        Layout{"Extended",
               0x80,
               0x02,
               {0xC8, 0xC7, 0xC6, 0xC5, 0xC4, 0xC3, 0xC2, 0xC1, 0x02, 0x30, 0x79, 0x00}},
        Layout{"ExtendedVerificationMode", 0x94, 0x03,
               cat({{0xC8, 0xC7, 0xC6, 0xC5, 0xC4, 0xC3, 0xC2, 0xC1, 0x01, 0x30, 0x79, 0x1D},
                    record(0x07)})}),
    [](const auto &row) { return std::string(row.param.name); });

// The expected session keeps the default 30/79, so a signature match proves that number 1 resolves
// to that key and that its KIF and KVC enter the derivation.
TEST(Sam, KeyNumberNamesTheSameKeyAsItsKifAndKvc)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    const Bytes challenge = run(sam, kGetChallenge);
    ASSERT_EQ(run(sam, kInitKeyNumber), kOk);
    Session s;
    s.challenge = first(challenge, 4);
    s.open_answer = kOpenData;
    EXPECT_EQ(run(sam, kDigestClose), cat({s.sam_signature(), kOk}));
}

// Session keeps the full kSerial. Zeros added at the end, or none added, would give another card
// key and another signature.
TEST(Sam, FourByteDiversifierIsLeftPaddedWithZeros)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, {0x80, 0x14, 0x00, 0x00, 0x04, 0xC4, 0x7E, 0x15, 0xA9}), kOk);
    const Bytes challenge = run(sam, kGetChallenge);
    ASSERT_EQ(run(sam, kInitKeyInData), kOk);
    Session s;
    s.challenge = first(challenge, 4);
    s.open_answer = kOpenData;
    EXPECT_EQ(run(sam, kDigestClose), cat({s.sam_signature(), kOk}));
}

// As a terminal fetching the challenge ahead of time does: an 8-byte
// challenge before the card is known, then the diversifier.
TEST(Sam, CompatibilitySessionUsesTheFirstFourBytesOfAnEightByteChallenge)
{
    // No diversifier is selected yet: GET CHALLENGE does not need one, and selecting one later
    // leaves the challenge in place.
    VirtualSam sam;
    const Bytes challenge = run(sam, kGetChallenge8);
    ASSERT_EQ(challenge.size(), 10u);
    ASSERT_EQ(run(sam, kDiversify), kOk);
    ASSERT_EQ(run(sam, kInitKeyInData), kOk);
    Session s;
    // Cutting to four bytes affects the key and the size of the signature alike. The reverse is
    // refused: a 4-byte challenge cannot open an extended session.
    s.challenge = first(challenge, 4);
    s.open_answer = kOpenData;
    EXPECT_EQ(run(sam, kDigestClose), cat({s.sam_signature(), kOk}));
}

// The first entry, 01 B1, is valid by itself. The SAM must check all entries before hashing any,
// or the digest would hold B1 B1 B2 B3 in place of B1 B2 B3. The refusal also leaves the digest
// open.
TEST(Sam, MalformedMultipleUpdateFeedsNothing)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    const Bytes challenge = run(sam, kGetChallenge);
    ASSERT_EQ(run(sam, kInitKeyInData), kOk);
    // The second entry claims 3 bytes, 2 follow.
    EXPECT_EQ(run(sam, {0x94, 0x8C, 0x80, 0x00, 0x05, 0x01, 0xB1, 0x03, 0xB2, 0xB3}),
              (Bytes{0x6A, 0x80}));
    ASSERT_EQ(run(sam, kUpdate), kOk);
    Session s;
    s.challenge = first(challenge, 4);
    s.open_answer = kOpenData;
    s.stream = {0xB1, 0xB2, 0xB3};
    EXPECT_EQ(run(sam, kDigestClose), cat({s.sam_signature(), kOk}));
}

TEST(Sam, MasterKeySettingChangesChallengesAndSignatures)
{
    VirtualSam sam;
    // Starts from the defaults and replaces the master key alone, so any other keys keep their
    // usual values.
    Keys keys = talvolink::sim::default_keys();
    const Bytes master(16, 0x5A);
    std::ranges::copy(master, keys.master.begin());
    sam.set_keys(keys);
    ASSERT_EQ(run(sam, kDiversify), kOk);
    const Bytes challenge = run(sam, kGetChallenge);
    // The challenge source depends on the master key too, not just the card keys.
    ASSERT_EQ(challenge, cat({sam_challenge(master, 0, 4), kOk}));
    ASSERT_EQ(run(sam, kInitKeyInData), kOk);
    Session s;
    s.master = master;
    s.challenge = first(challenge, 4);
    s.open_answer = kOpenData;
    EXPECT_EQ(run(sam, kDigestClose), cat({s.sam_signature(), kOk}));
}

// The SAM keeps the card key of the card it last served, for that card's
// next session; a new master key serves from the next DIGEST INIT on all the
// same.
TEST(Sam, SameCardsNextSessionUsesTheMasterKeySetSince)
{
    VirtualSam sam;
    const Bytes other(16, 0x5A);
    int round = 0;
    // The sequence covers a repeated key, a change and a change back, all for one card. A card key
    // kept without regard to its master would fail in the third and fifth sessions.
    for (const Bytes &master : {kMaster, kMaster, other, other, kMaster}) {
        Keys keys = talvolink::sim::default_keys();
        std::ranges::copy(master, keys.master.begin());
        sam.set_keys(keys);
        ASSERT_EQ(run(sam, kDiversify), kOk);
        const Bytes challenge = run(sam, kGetChallenge);
        ASSERT_EQ(run(sam, kInitKeyInData), kOk);
        Session s;
        s.master = master;
        // The challenge is taken from the answer, so the test does not depend on how far the draw
        // counter has moved.
        s.challenge = first(challenge, 4);
        s.open_answer = kOpenData;
        EXPECT_EQ(run(sam, kDigestClose), cat({s.sam_signature(), kOk})) << "session " << round++;
    }
}

// The counter moves once per GET CHALLENGE whatever the length, so the 8-byte answer is draw 1. A
// reset sets it back to 0.
TEST(Sam, ChallengesDifferAndRestartWithAReset)
{
    VirtualSam sam;
    const Bytes first_given = run(sam, kGetChallenge);
    const Bytes second = run(sam, kGetChallenge8);
    EXPECT_EQ(first_given, cat({sam_challenge(kMaster, 0, 4), kOk}));
    EXPECT_EQ(second, cat({sam_challenge(kMaster, 1, 8), kOk}));
    sam.reset();
    EXPECT_EQ(run(sam, kGetChallenge), first_given);
}

TEST(Sam, AtrIsACalypsoSamsWithTheImageSerial)
{
    VirtualSam sam;
    // A copy, because the test later loads another image and compares with this ATR again at the
    // end.
    const Bytes atr(sam.atr().begin(), sam.atr().end());
    EXPECT_EQ(atr, (Bytes{0x3B, 0x3F, 0x96, 0x00, 0x80, 0x5A, 0x00, 0x80, 0xC1, 0x20, 0x00, 0x00,
                          0x12, 0x34, 0x56, 0x78, 0x82, 0x90, 0x00}));
    // The historical bytes begin at offset 4, after TS, T0, TA1 and TB1. The low half of T0 (3F)
    // announces 15 of them, which makes up the 19 bytes.
    const auto historical = talvolink::historical_bytes(sam.atr());
    EXPECT_EQ(Bytes(historical.begin(), historical.end()), Bytes(atr.begin() + 4, atr.end()));

    SamImage image = talvolink::sim::default_card_image().sam;
    image.serial = {0xAB, 0xCD, 0xEF, 0x01};
    sam.load(image);
    // The serial takes offsets 12 to 15 of the ATR, so a newly loaded image shows at once, without
    // a reset.
    EXPECT_EQ(Bytes(sam.atr().begin() + 12, sam.atr().begin() + 16),
              (Bytes{0xAB, 0xCD, 0xEF, 0x01}));
    // A reset goes back to the built-in image, not to the one loaded last.
    sam.reset();
    EXPECT_EQ(Bytes(sam.atr().begin(), sam.atr().end()), atr);
}

// The full answer would be six bytes, 4 of challenge and 9000. With room for one, the SAM returns
// just that one.
TEST(Sam, AnswerIsCutToTheBuffer)
{
    VirtualSam sam;
    EXPECT_EQ(run(sam, kGetChallenge, 1).size(), 1u);
}

// The image's work keys: key number n is keys[n - 1], and the card key is
// derived with the KIF/KVC the key has.
TEST(Sam, ImageKeysNameTheWorkKey)
{
    // The KIF and KVC pairs differ from the built-in 30/79 on purpose, so a key lookup that
    // ignored the image would be noticed.
    SamImage image{};
    image.serial = {0x11, 0x22, 0x33, 0x44};
    image.keys[0] = KeyRef{0x21, 0x05};
    image.keys[1] = KeyRef{0x30, 0x78};
    image.keys[2] = KeyRef{0x27, 0x0A};
    // The limit for key numbers: 3 is valid and 4 gets 6A83.
    image.key_count = 3;
    VirtualSam sam;
    sam.load(image);
    run(sam, kDiversify);
    run(sam, kGetChallenge);
    // The image has KIF 30 with KVC 78, so matching the KIF alone is not enough.
    EXPECT_EQ(sw(run(sam, kInitKeyInData)), 0x6A83);  // 30 79 not held
    EXPECT_EQ(sw(run(sam, cat({{0x94, 0x8A, 0x00, 0x04, 0x06}, kOpenData}))), 0x6A83);
    // Succeeds with the challenge fetched above, so the two refused inits did not use it up. Lc 06
    // is the two key bytes and the minimum of four open data bytes.
    EXPECT_EQ(sw(run(sam, cat({{0x94, 0x8A, 0x00, 0xFF, 0x06, 0x21, 0x05},
                               Bytes(kOpenData.begin(), kOpenData.begin() + 4)}))),
              0x9000);

    // The init just accepted used up the previous challenge. The diversifier still holds, so it is
    // not selected again.
    const Bytes challenge = run(sam, kGetChallenge);
    ASSERT_EQ(run(sam, cat({{0x94, 0x8A, 0x00, 0x03, 0x06}, kOpenData})), kOk);
    Session s;
    // Key number 3 is keys[2], 27/0A. The command does not contain these values, so the SAM has to
    // take them from the image.
    s.kif = 0x27;
    s.kvc = 0x0A;
    s.challenge = first(challenge, 4);
    s.open_answer = kOpenData;
    EXPECT_EQ(run(sam, kDigestClose), cat({s.sam_signature(), kOk}));
}

// The loaded image is the default one, yet the running digest ends. Loading counts as an
// interruption whether or not the contents change.
TEST(Sam, LoadInterrupts)
{
    VirtualSam sam;
    run(sam, kDiversify);
    run(sam, kGetChallenge);
    ASSERT_EQ(run(sam, kInitKeyInData), kOk);
    sam.load(talvolink::sim::default_card_image().sam);
    EXPECT_EQ(sw(run(sam, kUpdate)), 0x6985);
}

// One row: the commands that bring the SAM to a state, then one command and its exact answer. An
// empty list means a SAM just created.
struct OrderCase {
    const char *name;
    std::vector<Bytes> before;  // each answered 90 00
    Bytes cmd;
    Bytes answer;
};

// Rows print as their name, in test names and failure messages.
void PrintTo(const OrderCase &row, std::ostream *os)
{
    *os << row.name;
}

class SamAnswer : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SamAnswer, IsExactly)
{
    // A new SAM per row keeps the rows independent and makes the first challenge in each of them
    // draw 0.
    VirtualSam sam;
    for (const Bytes &cmd : GetParam().before)
        ASSERT_EQ(sw(run(sam, cmd)), 0x9000);
    EXPECT_EQ(run(sam, GetParam().cmd), GetParam().answer);
}

// Turns 0x6A83 into 6A 83, for comparison with an answer that has no data.
Bytes word(uint16_t sw)
{
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

// Of valid length but wrong content, so that the comparison itself is reached when a closed digest
// is waiting.
const Bytes kWrongSignature = authenticate({0, 0, 0, 0});
// States in the order a session passes through them: ready, running, closed, in a 4-byte and an
// 8-byte variant. A challenge serves one digest, so a row that starts from a running state cannot
// open another.
const std::vector<Bytes> kReady = {kDiversify, kGetChallenge};
const std::vector<Bytes> kReady8 = {kDiversify, kGetChallenge8};
const std::vector<Bytes> kRunning = {kDiversify, kGetChallenge, kInitKeyInData};
const std::vector<Bytes> kRunningExtended = {kDiversify, kGetChallenge8, kInitExtended};
const std::vector<Bytes> kClosed = {kDiversify, kGetChallenge, kInitKeyNumber, kDigestClose};
const std::vector<Bytes> kClosedExtended = {kDiversify, kGetChallenge8, kInitExtended,
                                            kDigestClose8};

// Some refusals are easy to confuse. Key number 0 gives 6A00, while an unknown number or pair
// gives 6A83. Six open data bytes are accepted with P1 00 but are too short with P1 02. P1 bit 80
// is accepted by DIGEST INIT, bit 04 is not. In a multiple update, an entry that is empty or runs
// past the data gives 6A80, while no data at all gives 6700.
INSTANTIATE_TEST_SUITE_P(
    Table, SamAnswer,
    ::testing::Values(
        // SELECT DIVERSIFIER
        OrderCase{"Diversifier8", {}, kDiversify, kOk},
        OrderCase{"Diversifier4Class80", {}, {0x80, 0x14, 0x00, 0x00, 0x04, 1, 2, 3, 4}, kOk},
        OrderCase{"DiversifierLc7",
                  {},
                  {0x94, 0x14, 0x00, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7},
                  word(0x6700)},
        OrderCase{"DiversifierLc5",
                  {},
                  {0x94, 0x14, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5},
                  word(0x6700)},
        OrderCase{"DiversifierLcBeyondData",
                  {},
                  {0x94, 0x14, 0x00, 0x00, 0x08, 1, 2, 3, 4},
                  word(0x6700)},
        OrderCase{"DiversifierWrongParameters",
                  {},
                  cat({{0x94, 0x14, 0x01, 0x00, 0x08}, kSerial}),
                  word(0x6B00)},
        // GET CHALLENGE
        OrderCase{"Challenge4", {}, kGetChallenge, cat({sam_challenge(kMaster, 0, 4), kOk})},
        OrderCase{"Challenge8Class80",
                  {},
                  {0x80, 0x84, 0x00, 0x00, 0x08},
                  cat({sam_challenge(kMaster, 0, 8), kOk})},
        OrderCase{"SecondChallenge",
                  {kGetChallenge},
                  kGetChallenge,
                  cat({sam_challenge(kMaster, 1, 4), kOk})},
        OrderCase{"ChallengeLe00", {}, {0x94, 0x84, 0x00, 0x00, 0x00}, word(0x6700)},
        OrderCase{"ChallengeLe10", {}, {0x94, 0x84, 0x00, 0x00, 0x10}, word(0x6700)},
        OrderCase{"ChallengeWithData", {}, {0x94, 0x84, 0x00, 0x00, 0x04, 0x00}, word(0x6700)},
        OrderCase{"ChallengeWrongParameters", {}, {0x94, 0x84, 0x00, 0x01, 0x04}, word(0x6B00)},
        // DIGEST INIT
        OrderCase{"InitKeyInData", kReady, kInitKeyInData, kOk},
        OrderCase{"InitKeyNumber", kReady, kInitKeyNumber, kOk},
        OrderCase{"InitExtended", kReady8, kInitExtended, kOk},
        OrderCase{"InitWithoutDiversifier", {kGetChallenge}, kInitKeyInData, word(0x6985)},
        OrderCase{"InitWithoutChallenge", {kDiversify}, kInitKeyNumber, word(0x6985)},
        OrderCase{"InitExtendedAfterFourByteChallenge", kReady, kInitExtended, word(0x6985)},
        OrderCase{"ChallengeServesOneDigest", kRunning, kInitKeyInData, word(0x6985)},
        OrderCase{"InitUnknownKif", kReady,
                  cat({{0x94, 0x8A, 0x00, 0xFF, 0x08, 0x31, 0x79}, kOpenData}), word(0x6A83)},
        OrderCase{"InitUnknownKvc", kReady,
                  cat({{0x94, 0x8A, 0x00, 0xFF, 0x08, 0x30, 0x78}, kOpenData}), word(0x6A83)},
        OrderCase{"InitUnknownKeyNumber", kReady, cat({{0x94, 0x8A, 0x00, 0x04, 0x06}, kOpenData}),
                  word(0x6A83)},
        OrderCase{"InitKeyNumberZero", kReady, cat({{0x94, 0x8A, 0x00, 0x00, 0x06}, kOpenData}),
                  word(0x6A00)},
        OrderCase{"InitOpenDataUnderFourBytes",
                  kReady,
                  {0x94, 0x8A, 0x00, 0xFF, 0x05, 0x30, 0x79, 1, 2, 3},
                  word(0x6700)},
        OrderCase{"InitExtendedOpenDataUnderEightBytes", kReady8,
                  cat({{0x94, 0x8A, 0x02, 0x01, 0x06}, kOpenData}), word(0x6700)},
        OrderCase{"InitKeyBytesMissing",
                  kReady,
                  {0x94, 0x8A, 0x00, 0xFF, 0x01, 0x30},
                  word(0x6700)},
        OrderCase{"InitLcBeyondData",
                  kReady,
                  {0x94, 0x8A, 0x00, 0x01, 0x08, 1, 2, 3, 4},
                  word(0x6700)},
        OrderCase{"InitP1Bit80", kReady, cat({{0x94, 0x8A, 0x80, 0x01, 0x06}, kOpenData}), kOk},
        OrderCase{"InitP1Bit04", kReady, cat({{0x94, 0x8A, 0x04, 0x01, 0x06}, kOpenData}),
                  word(0x6B00)},
        // DIGEST UPDATE and UPDATE MULTIPLE
        OrderCase{"Update", kRunning, kUpdate, kOk},
        OrderCase{"Update255", kRunning, cat({{0x80, 0x8C, 0x00, 0x00, 0xFF}, Bytes(255, 0x5A)}),
                  kOk},
        OrderCase{"UpdateLc0", kRunning, {0x94, 0x8C, 0x00, 0x00, 0x00}, word(0x6700)},
        OrderCase{"UpdateWithoutDigest", kReady, kUpdate, word(0x6985)},
        OrderCase{"UpdateAfterClose", kClosed, kUpdate, word(0x6985)},
        OrderCase{"UpdateLcBeyondData",
                  kRunning,
                  {0x94, 0x8C, 0x00, 0x00, 0x04, 1, 2},
                  word(0x6700)},
        OrderCase{"UpdateEncrypted", kRunning, {0x94, 0x8C, 0x00, 0x80, 0x01, 0xB1}, word(0x6B00)},
        OrderCase{"UpdateMultiple",
                  kRunning,
                  {0x94, 0x8C, 0x80, 0x00, 0x06, 0x02, 0xB1, 0xB2, 0x02, 0x90, 0x00},
                  kOk},
        OrderCase{"UpdateMultipleLc0", kRunning, {0x94, 0x8C, 0x80, 0x00, 0x00}, word(0x6700)},
        OrderCase{"UpdateMultipleWithoutDigest",
                  kReady,
                  {0x94, 0x8C, 0x80, 0x00, 0x02, 0x01, 0xB1},
                  word(0x6985)},
        OrderCase{"UpdateMultipleEntryBeyondData",
                  kRunning,
                  {0x94, 0x8C, 0x80, 0x00, 0x03, 0x03, 0xB1, 0xB2},
                  word(0x6A80)},
        OrderCase{"UpdateMultipleEmptyEntry",
                  kRunning,
                  {0x94, 0x8C, 0x80, 0x00, 0x03, 0x01, 0xB1, 0x00},
                  word(0x6A80)},
        OrderCase{"UpdateMultipleWrongP2",
                  kRunning,
                  {0x94, 0x8C, 0x80, 0x01, 0x02, 0x01, 0xB1},
                  word(0x6B00)},
        OrderCase{"UpdateWrongP1", kRunning, {0x94, 0x8C, 0x40, 0x00, 0x01, 0xB1}, word(0x6B00)},
        // DIGEST CLOSE
        OrderCase{"CloseWithoutDigest", kReady, kDigestClose, word(0x6985)},
        OrderCase{"CloseTwice", kClosed, kDigestClose, word(0x6985)},
        OrderCase{"CloseLe8InCompatibilitySession", kRunning, kDigestClose8, word(0x6700)},
        OrderCase{"CloseLe4InExtendedSession", kRunningExtended, kDigestClose, word(0x6700)},
        OrderCase{"CloseLe05", kRunning, {0x94, 0x8E, 0x00, 0x00, 0x05}, word(0x6700)},
        OrderCase{"CloseWrongParameters", kRunning, {0x94, 0x8E, 0x80, 0x00, 0x04}, word(0x6B00)},
        // DIGEST AUTHENTICATE
        OrderCase{"AuthenticateWhileRunning", kRunning, kWrongSignature, word(0x6985)},
        OrderCase{"AuthenticateWithoutDigest", {}, kWrongSignature, word(0x6985)},
        OrderCase{"AuthenticateWrongSignature", kClosed, kWrongSignature, word(0x6988)},
        OrderCase{"AuthenticateWrongExtendedSignature", kClosedExtended,
                  authenticate(Bytes(8, 0x00)), word(0x6988)},
        OrderCase{"AuthenticateShortSignature",
                  kClosed,
                  {0x94, 0x82, 0x00, 0x00, 0x03, 1, 2, 3},
                  word(0x6700)},
        OrderCase{"AuthenticateEightBytesInCompatibilitySession", kClosed,
                  authenticate(Bytes(8, 0x00)), word(0x6700)},
        OrderCase{"AuthenticateFourBytesInExtendedSession", kClosedExtended, kWrongSignature,
                  word(0x6700)},
        OrderCase{"AuthenticateWrongParameters",
                  kClosed,
                  {0x94, 0x82, 0x00, 0x01, 0x04, 0, 0, 0, 0},
                  word(0x6B00)},
        // Any command
        OrderCase{"UnknownInstruction", {}, {0x94, 0x20, 0x00, 0x00, 0x00}, word(0x6D00)},
        OrderCase{"WrongClass00", {}, {0x00, 0x84, 0x00, 0x00, 0x04}, word(0x6E00)},
        OrderCase{"WrongClass84", {}, {0x84, 0x84, 0x00, 0x00, 0x04}, word(0x6E00)},
        OrderCase{"HeaderOnly", {}, {0x94, 0x84, 0x00, 0x00}, word(0x6700)}),
    [](const auto &row) { return std::string(row.param.name); });

// The first failed comparison uses up the closed digest, so the second attempt gets 6985 and not
// another 6988. A caller must run a new session to try again.
TEST(Sam, AuthenticateChecksOnce)
{
    VirtualSam sam;
    for (const Bytes &cmd : kClosed)
        ASSERT_EQ(sw(run(sam, cmd)), 0x9000);
    EXPECT_EQ(sw(run(sam, kWrongSignature)), 0x6988);
    EXPECT_EQ(sw(run(sam, kWrongSignature)), 0x6985);
}

// The diversifier selected again is the same one, and the digest still ends: the command itself
// has this effect, not a change of card.
TEST(Sam, NewDiversifierEndsTheDigest)
{
    VirtualSam sam;
    for (const Bytes &cmd : kRunning)
        ASSERT_EQ(sw(run(sam, cmd)), 0x9000);
    ASSERT_EQ(run(sam, kDiversify), kOk);
    EXPECT_EQ(sw(run(sam, kUpdate)), 0x6985);
}

// Checks the two losses separately, first the digest and then the diversifier.
TEST(Sam, InterruptForgetsDiversifierAndDigest)
{
    VirtualSam sam;
    for (const Bytes &cmd : kRunning)
        ASSERT_EQ(sw(run(sam, cmd)), 0x9000);
    sam.interrupt();
    EXPECT_EQ(sw(run(sam, kUpdate)), 0x6985);
    // A new challenge is fetched so that the refusal in the next line can come from the missing
    // diversifier alone.
    ASSERT_EQ(sw(run(sam, kGetChallenge)), 0x9000);
    EXPECT_EQ(sw(run(sam, kInitKeyInData)), 0x6985);  // no diversifier any more
}

}  // namespace
