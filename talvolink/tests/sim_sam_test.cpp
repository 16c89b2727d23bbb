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

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "backends/sim/virtual_sam.h"
#include "sim_support.h"

namespace {

using talvolink::sim::Keys;
using talvolink::sim::VirtualSam;

// An independent reading of the documented scheme, straight on the crypto
// library's one-shot call (libcrypto's HMAC, CNG's BCryptHash).
Bytes hmac(Bytes key, Bytes message)
{
    std::array<uint8_t, 32> out{};
#if defined(_WIN32)
    BCRYPT_ALG_HANDLE alg = nullptr;
    // NTSTATUS values from zero up mean success, and the && keeps BCryptHash from running on a
    // handle that was never opened. Without the HMAC flag the provider would be a plain SHA-256
    // and take no key.
    const bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG) >= 0 &&
                    BCryptHash(alg, key.data(), static_cast<ULONG>(key.size()), message.data(),
                               static_cast<ULONG>(message.size()), out.data(),
                               static_cast<ULONG>(out.size())) >= 0;
    if (alg != nullptr)
        BCryptCloseAlgorithmProvider(alg, 0);
    // A failed call gives an empty result here, not 32 zero bytes that could pass for a digest.
    const std::size_t len = ok ? out.size() : 0;
#else
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         out.data(), &len);
#endif
    return Bytes(out.begin(), out.begin() + len);
}

const Bytes kSerial = {0x00, 0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9};
// No test hands this key to the SAM; the signature test holds only while a new VirtualSam starts
// with the same master key.
const Bytes kMaster = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// The first four bytes go into the session key, while all six open the signed stream.
const Bytes kOpenData = {0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x07};

const Bytes kDiversify = cat({{0x94, 0x14, 0x00, 0x00, 0x08}, kSerial});
// The last byte is Le: four challenge bytes, so with the status word the full answer is six bytes
// long.
const Bytes kGetChallenge = {0x94, 0x84, 0x00, 0x00, 0x04};
// P2 FF says that the data starts with the key's id and version, here 30 79. Lc is therefore 8:
// these two bytes and the six of open data.
const Bytes kInitKeyInData = cat({{0x94, 0x8A, 0x00, 0xFF, 0x08, 0x30, 0x79}, kOpenData});
// The same key chosen by its number in P2, so the data is the open data alone and Lc drops to 6.
const Bytes kInitKeyNumber = cat({{0x94, 0x8A, 0x00, 0x01, 0x06}, kOpenData});
const Bytes kUpdate = {0x94, 0x8C, 0x00, 0x00, 0x03, 0xB1, 0xB2, 0xB3};
const Bytes kDigestClose = {0x94, 0x8E, 0x00, 0x00, 0x04};

// Lc is fixed at 4, so the signature must have four bytes; the table's short-signature row spells
// out its own command for that reason.
Bytes authenticate(const Bytes &signature)
{
    return cat({{0x94, 0x82, 0x00, 0x00, 0x04}, signature});
}

TEST(Sam, SignaturesFollowTheDocumentedScheme)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), (Bytes{0x90, 0x00}));
    const Bytes challenge = run(sam, kGetChallenge);
    // ASSERT rather than EXPECT, because the session key below takes begin() + 4 of this answer,
    // which a shorter one would not have.
    ASSERT_EQ(challenge.size(), 6u);
    ASSERT_EQ(run(sam, kInitKeyInData), (Bytes{0x90, 0x00}));
    ASSERT_EQ(run(sam, kUpdate), (Bytes{0x90, 0x00}));
    ASSERT_EQ(run(sam, {0x94, 0x8C, 0x00, 0x00, 0x00}), (Bytes{0x90, 0x00}));  // empty block
    ASSERT_EQ(run(sam, {0x94, 0x8C, 0x00, 0x00, 0x01, 0xB4}), (Bytes{0x90, 0x00}));
    const Bytes closed = run(sam, kDigestClose);
    ASSERT_EQ(closed.size(), 6u);
    ASSERT_EQ(sw(closed), 0x9000);

    const Bytes card_key = hmac(kMaster, cat({kSerial, {0x30, 0x79}}));  // serial, KIF, KVC
    // Keys chain: master to card key by serial and key bytes, then card key to session key by the
    // challenge without its status word and four bytes of open data.
    const Bytes session_key =
        hmac(card_key, cat({Bytes(challenge.begin(), challenge.begin() + 4),
                            Bytes(kOpenData.begin(), kOpenData.begin() + 4)}));
    // What the digest has run over: the open data without the key bytes 30 79, then the update
    // blocks joined with no mark between them. The empty block leaves no trace.
    const Bytes stream = cat({kOpenData, {0xB1, 0xB2, 0xB3, 0xB4}});
    // The two sides sign the same stream under the same key; only the prefix makes their
    // signatures differ, so one cannot stand in for the other.
    const Bytes sam_mac = hmac(session_key, cat({{'S', 'A', 'M'}, stream}));
    const Bytes card_mac = hmac(session_key, cat({{'C', 'A', 'R', 'D'}, stream}));
    EXPECT_EQ(Bytes(closed.begin(), closed.begin() + 4),
              Bytes(sam_mac.begin(), sam_mac.begin() + 4));
    // Authenticate takes the card's signature, cut to four bytes like the SAM's own, and only
    // after the digest was closed.
    EXPECT_EQ(run(sam, authenticate(Bytes(card_mac.begin(), card_mac.begin() + 4))),
              (Bytes{0x90, 0x00}));
}

TEST(Sam, ChallengesDifferAndRestartWithAReset)
{
    VirtualSam sam;
    const Bytes first = run(sam, kGetChallenge);
    const Bytes second = run(sam, kGetChallenge);
    EXPECT_EQ(first.size(), 6u);
    EXPECT_NE(first, second);
    sam.reset();
    // Challenges are a repeatable sequence, not random: a reset rewinds it to its first value.
    EXPECT_EQ(run(sam, kGetChallenge), first);
}

TEST(Sam, AtrIsWellFormed)
{
    VirtualSam sam;
    const auto atr = sam.atr();
    ASSERT_EQ(atr.size(), 12u);
    EXPECT_EQ(atr[0], 0x3B);
    uint8_t check = 0;
    // The XOR starts at the second byte because the leading 3B is not covered by the ATR's check
    // byte, which brings the rest to zero.
    for (std::size_t i = 1; i < atr.size(); ++i)
        check ^= atr[i];
    EXPECT_EQ(check, 0);
}

TEST(Sam, AnswerIsCutToTheBuffer)
{
    VirtualSam sam;
    // The third argument is the room for the answer: one byte of the six is returned, and nothing
    // is written past it.
    EXPECT_EQ(run(sam, kGetChallenge, 1).size(), 1u);
}

TEST(Sam, KeySettingsNameTheWorkKey)
{
    VirtualSam sam;
    Keys keys = talvolink::sim::default_keys();
    keys.key_id = 0x21;
    keys.key_version = 0x05;
    keys.key_number = 0x03;
    sam.set_keys(keys);
    run(sam, kDiversify);
    run(sam, kGetChallenge);
    // The default key's names, 30 79 and number 1, are unknown once the settings change. These
    // refusals use up neither diversifier nor challenge: the next command succeeds on the same
    // ones.
    EXPECT_EQ(sw(run(sam, kInitKeyInData)), 0x6A83);
    EXPECT_EQ(sw(run(sam, kInitKeyNumber)), 0x6A83);
    // Lc 6 is two key bytes and four of open data, the least that is accepted.
    EXPECT_EQ(sw(run(sam, cat({{0x94, 0x8A, 0x00, 0xFF, 0x06, 0x21, 0x05},
                               Bytes(kOpenData.begin(), kOpenData.begin() + 4)}))),
              0x9000);
    // The digest just begun took the challenge, so another is needed; the diversifier still holds
    // and is not sent again.
    run(sam, kGetChallenge);
    EXPECT_EQ(sw(run(sam, cat({{0x94, 0x8A, 0x00, 0x03, 0x06}, kOpenData}))), 0x9000);
}

// One row: on a new SAM, the commands in `before` set the state, then `cmd` must answer `sw` and
// nothing else.
struct OrderCase {
    const char *name;
    std::vector<Bytes> before;  // each answered 90 00
    Bytes cmd;
    uint16_t sw;
};

// Rows print as their name, in test names and failure messages.
void PrintTo(const OrderCase &row, std::ostream *os)
{
    *os << row.name;
}

class SamStatusWord : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SamStatusWord, AnswersTheStatusWordAlone)
{
    VirtualSam sam;
    for (const Bytes &cmd : GetParam().before)
        ASSERT_EQ(sw(run(sam, cmd)), 0x9000);
    // Compares the whole answer, so a refusal that also carried data would fail. 0x6985 is
    // expected as the bytes 69 85.
    EXPECT_EQ(run(sam, GetParam().cmd), (Bytes{static_cast<uint8_t>(GetParam().sw >> 8),
                                               static_cast<uint8_t>(GetParam().sw)}));
}

// Well-formed in length, so it is refused for the SAM's state (6985) or for its value (6988),
// never for its size.
const Bytes kWrongSignature = authenticate({0, 0, 0, 0});
// These lists copy the commands defined above, so they must stay below them: constants in one file
// are initialised in the order they are written.
const std::vector<Bytes> kReady = {kDiversify, kGetChallenge};
const std::vector<Bytes> kRunning = {kDiversify, kGetChallenge, kInitKeyInData};
const std::vector<Bytes> kClosed = {kDiversify, kGetChallenge, kInitKeyNumber, kDigestClose};

// Each row breaks one rule from a state where the rest holds, so the status word points at that
// rule. InitOpenDataUnderFourBytes has Lc 5: less the two key bytes, three are left, hence 6700.
// ChallengeServesOneDigest repeats an init that kRunning already made, with no new challenge,
// hence 6985.
INSTANTIATE_TEST_SUITE_P(
    Table, SamStatusWord,
    ::testing::Values(
        OrderCase{"InitWithoutDiversifier", {kGetChallenge}, kInitKeyInData, 0x6985},
        OrderCase{"InitWithoutChallenge", {kDiversify}, kInitKeyNumber, 0x6985},
        OrderCase{"ChallengeServesOneDigest", kRunning, kInitKeyInData, 0x6985},
        OrderCase{"InitUnknownKeyId", kReady,
                  cat({{0x94, 0x8A, 0x00, 0xFF, 0x08, 0x31, 0x79}, kOpenData}), 0x6A83},
        OrderCase{"InitUnknownKeyVersion", kReady,
                  cat({{0x94, 0x8A, 0x00, 0xFF, 0x08, 0x30, 0x78}, kOpenData}), 0x6A83},
        OrderCase{"InitUnknownKeyNumber", kReady, cat({{0x94, 0x8A, 0x00, 0x02, 0x06}, kOpenData}),
                  0x6A83},
        OrderCase{"InitOpenDataUnderFourBytes",
                  kReady,
                  {0x94, 0x8A, 0x00, 0xFF, 0x05, 0x30, 0x79, 1, 2, 3},
                  0x6700},
        OrderCase{"InitKeyBytesMissing", kReady, {0x94, 0x8A, 0x00, 0xFF, 0x01, 0x30}, 0x6700},
        OrderCase{"InitLcBeyondData", kReady, {0x94, 0x8A, 0x00, 0x01, 0x08, 1, 2, 3, 4}, 0x6700},
        OrderCase{"InitWrongP1", kReady, cat({{0x94, 0x8A, 0x01, 0x01, 0x06}, kOpenData}), 0x6B00},
        OrderCase{"UpdateWithoutDigest", kReady, kUpdate, 0x6985},
        OrderCase{"UpdateAfterClose", kClosed, kUpdate, 0x6985},
        OrderCase{"UpdateLcBeyondData", kRunning, {0x94, 0x8C, 0x00, 0x00, 0x04, 1, 2}, 0x6700},
        OrderCase{"CloseWithoutDigest", kReady, kDigestClose, 0x6985},
        OrderCase{"CloseTwice", kClosed, kDigestClose, 0x6985},
        OrderCase{"CloseWrongLe", kRunning, {0x94, 0x8E, 0x00, 0x00, 0x08}, 0x6700},
        OrderCase{"AuthenticateWhileRunning", kRunning, kWrongSignature, 0x6985},
        OrderCase{"AuthenticateWrongSignature", kClosed, kWrongSignature, 0x6988},
        OrderCase{"AuthenticateShortSignature",
                  kClosed,
                  {0x94, 0x82, 0x00, 0x00, 0x03, 1, 2, 3},
                  0x6700},
        OrderCase{"DiversifierTooShort",
                  {},
                  {0x94, 0x14, 0x00, 0x00, 0x07, 1, 2, 3, 4, 5, 6, 7},
                  0x6700},
        OrderCase{"DiversifierWrongParameters",
                  {},
                  cat({{0x94, 0x14, 0x01, 0x00, 0x08}, kSerial}),
                  0x6B00},
        OrderCase{"ChallengeWrongLe", {}, {0x94, 0x84, 0x00, 0x00, 0x08}, 0x6700},
        OrderCase{"UnknownInstruction", {}, {0x94, 0x20, 0x00, 0x00, 0x00}, 0x6D00},
        OrderCase{"WrongClass", {}, {0x00, 0x84, 0x00, 0x00, 0x04}, 0x6E00},
        OrderCase{"HeaderOnly", {}, {0x94, 0x84, 0x00, 0x00}, 0x6700}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(Sam, AuthenticateChecksOnce)
{
    VirtualSam sam;
    for (const Bytes &cmd : kClosed)
        ASSERT_EQ(sw(run(sam, cmd)), 0x9000);
    // A failed check ends the closed digest, so the second try is refused for its order, not
    // compared again: one guess per session.
    EXPECT_EQ(sw(run(sam, kWrongSignature)), 0x6988);
    EXPECT_EQ(sw(run(sam, kWrongSignature)), 0x6985);
}

TEST(Sam, InterruptForgetsDiversifierAndDigest)
{
    VirtualSam sam;
    for (const Bytes &cmd : kRunning)
        ASSERT_EQ(sw(run(sam, cmd)), 0x9000);
    sam.interrupt();
    EXPECT_EQ(sw(run(sam, kUpdate)), 0x6985);
    // A new challenge is fetched first, so that the refusal below can only come from the missing
    // diversifier.
    ASSERT_EQ(sw(run(sam, kGetChallenge)), 0x9000);
    EXPECT_EQ(sw(run(sam, kInitKeyInData)), 0x6985);  // no diversifier any more
}

}  // namespace
