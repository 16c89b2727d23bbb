// The virtual SAM's stored value and PIN commands: SV PREPARE LOAD, DEBIT
// and UNDEBIT, SV CHECK, GIVE RANDOM, CARD CIPHER PIN.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "cardsim/crypto/sim_keys.h"
#include "cardsim/crypto/sv_pin_keys.h"
#include "cardsim/image/card_image.h"
#include "cardsim/sam/virtual_sam.h"
#include "sim_support.h"

namespace {

using talvolink::sim::VirtualSam;

// SW 9000 as the two bytes that end an answer. It is also the whole answer of a command that
// returns no data.
const Bytes kOk = {0x90, 0x00};
// The four leading zeros matter: FourByteDiversifierIsPadded sends only C4 7E 15 A9 and expects
// the blocks of this 8-byte serial.
const Bytes kCardSerial = {0x00, 0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9};
const Bytes kOtherSerial = {0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
// These four bytes enter the data of every expected SignatureHi, so they must stay equal to the
// serial in the SAM's default image.
const Bytes kSamSerial = {0x12, 0x34, 0x56, 0x78};  // the built-in SAM's
// The tests run the SAM with its default keys, and the expected values are derived from this copy.
// The two must stay equal, or the signatures, random bytes and PIN blocks all differ.
const std::array<uint8_t, 16> kMaster = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                         0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// SELECT DIVERSIFIER with Lc 08. Keys are derived from this serial, so it has to precede SV
// PREPARE and CARD CIPHER PIN; without it both answer 6985.
const Bytes kDiversify = cat({{0x80, 0x14, 0x00, 0x00, 0x08}, kCardSerial});
const Bytes kDiversifyOther = cat({{0x80, 0x14, 0x00, 0x00, 0x08}, kOtherSerial});

// High byte first, as an answer carries it: 0x6985 becomes 69 85.
Bytes word(uint16_t sw)
{
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

// Works on its own copy, so the shared command constants stay intact and calls can be nested to
// break two fields at once. The length is unchanged, and at() throws if the offset lies outside
// the command.
Bytes with(Bytes bytes, std::size_t at, uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

// Shortens the command but leaves its Lc byte alone, so Lc then claims one byte more than follows.
// The argument must not be empty.
Bytes drop_last(Bytes bytes)
{
    bytes.pop_back();
    return bytes;
}

// Empty only when the crypto library fails: the answers then differ.
template <class T>
T value(const std::optional<T> &v)
{
    return v.value_or(T{});
}

// Copies from the front without a length check: the bytes must fit Serial, and a shorter input
// would leave its zeros at the end, not at the start as the SAM pads a 4-byte diversifier.
talvolink::sim::Serial serial_of(const Bytes &bytes)
{
    talvolink::sim::Serial s{};
    std::copy(bytes.begin(), bytes.end(), s.begin());
    return s;
}

// The SAM's random bytes: its challenge source's counter-th draw.
Bytes random_bytes(uint32_t counter, std::size_t n)
{
    // A shorter request is a prefix of the same draw, so SV PREPARE's 3 bytes and GET CHALLENGE's
    // 4 both come from here. Draws count from 0, and n must not exceed the size of one draw.
    const auto drawn = value(talvolink::sim::challenge(kMaster, counter));
    return Bytes(drawn.begin(), drawn.begin() + static_cast<std::ptrdiff_t>(n));
}

// One kind of SV PREPARE and the SV GET it follows.
struct SvForm {
    // Used as the test name suffix, so it must be unique and made of letters and digits.
    const char *name;
    uint8_t ins;     // SV PREPARE's
    uint8_t sv_ins;  // the card command's
    // 07 for the reload and 09 for debit and undebit. A prepare whose SV GET has the other value
    // is refused with 6A80.
    uint8_t get_p2;
    // Either the answer's length (0x21 is 33, 0x1E is 30) or 00. It is part of the signed SV GET
    // header, so the two choices give different signatures.
    uint8_t get_le;
    std::size_t answer_size;  // SV GET answer data
    // Length of the finished card command, not of the part given to the SAM. For a load: 1 random
    // byte, 10 given bytes, 4 of SAM serial, 3 of transaction number and 5 of SignatureHi make 23,
    // or 0x17.
    uint8_t sv_lc;
    // Selects the SV key through key_of. The same value also appears among the given bytes below,
    // so change both together.
    uint8_t kvc;  // the SV GET answer's byte 0
    // Byte 0 is left out because it is the SAM's third random byte, which does not exist before
    // the prepare.
    Bytes given;  // the card command's data bytes after byte 0
};

// GoogleTest finds this overload by argument-dependent lookup and shows the name in failure
// messages in place of a dump of the struct's bytes.
void PrintTo(const SvForm &form, std::ostream *os)
{
    *os << form.name;
}

// SV GET's Le 0x21 equals the 33 answer bytes. The amount takes three bytes here, 00 00 64 for
// 100, where debit and undebit have two.
const SvForm kLoad = {"Load",
                      0x56,
                      0xB8,
                      0x07,
                      0x21,
                      33,
                      0x17,
                      0x79,
                      // date, free1, KVC, free2, amount 000064, time
                      {0x2A, 0x31, 0x00, 0x79, 0x00, 0x00, 0x00, 0x64, 0x04, 0xB0}};
// The amount is signed 16-bit two's complement: 65536 - 120 is 65416, or FF 88. KVC 7A differs
// from the other forms' 79, so a SAM that ignored the answer's KVC would fail here.
const SvForm kDebit = {"Debit",
                       0x54,
                       0xBA,
                       0x09,
                       0x1E,
                       30,
                       0x14,
                       0x7A,
                       // amount -120, date, time, KVC
                       {0xFF, 0x88, 0x2A, 0x31, 0x04, 0xB0, 0x7A}};
// The same 120 units with a positive sign, 00 78. Le 00 goes with a full 30-byte SV GET answer, so
// the SAM must not compare Le with the length in this case.
const SvForm kUndebit = {"Undebit", 0x5C, 0xBC, 0x09,
                         0x00,  // Le 00 is taken too
                         30,        0x14, 0x79, {0x00, 0x78, 0x2A, 0x31, 0x04, 0xB0, 0x79}};

// An SV GET answer with its status word: KVC, SV TNum 0005, the rest a
// pattern.
Bytes get_answer(const SvForm &form)
{
    // The bytes count up from 0x40, so they differ from one another and one dropped or moved
    // changes the signature. KVC and transaction number then overwrite positions 0 to 2; byte 3
    // stays 0x43.
    Bytes answer(form.answer_size);
    for (std::size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<uint8_t>(0x40 + i);
    answer[0] = form.kvc;
    answer[1] = 0x00;
    answer[2] = 0x05;
    return cat({answer, kOk});
}

// The SV GET command's four bytes after its class byte. prepare() sends them and signature_hi()
// signs them, so both see the same header.
Bytes get_header(const SvForm &form)
{
    return {0x7C, 0x00, form.get_p2, form.get_le};
}

// Builds a valid SV PREPARE with P1 01 and P2 FF.
Bytes prepare(const SvForm &form, uint8_t cla = 0x80)
{
    // The three zeros are P1, P2 and data byte 0 of the card command, the places of the SAM's
    // random bytes. The SAM requires P1 and P2 to be zero here.
    const Bytes partial = cat({{form.sv_ins, 0x00, 0x00, form.sv_lc, 0x00}, form.given});
    // For a load this is 4 + 35 + 15 = 54 bytes (Lc 0x36), for a debit 4 + 32 + 12 = 48 (0x30).
    // The SAM can therefore tell a load from a debit by length alone.
    const Bytes data = cat({get_header(form), get_answer(form), partial});
    return cat({{cla, form.ins, 0x01, 0xFF, static_cast<uint8_t>(data.size())}, data});
}

// Offsets in prepare(form): the SV GET header, its status word, the SV
// command's header.
constexpr std::size_t kGetHeaderAt = 5;
// Skips the 5-byte SAM header, the 4-byte SV GET header and the answer data: 5 + 4 + 33 = 42 for a
// load, 39 for a debit.
std::size_t get_sw_at(const SvForm &form)
{
    return kGetHeaderAt + 4 + form.answer_size;
}
// Skips the two status bytes, giving 44 for a load. From here +1 is P1, +2 is P2 and +3 is Lc of
// the card command.
std::size_t sv_head_at(const SvForm &form)
{
    return get_sw_at(form) + 2;
}

// Three bytes, high byte first: 1 becomes 00 00 01. Bits above the 24th are dropped.
Bytes tnum(uint32_t n)
{
    return {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

// Takes the KVC from the SV GET answer and no KIF, unlike pin_key below.
talvolink::sim::Mac key_of(const SvForm &form, const Bytes &serial = kCardSerial)
{
    return value(talvolink::sim::sv_key(kMaster, serial_of(serial), form.kvc));
}

// SignatureHi of the SV command the SAM prepares, c0 c1 c2 its random_counter-th
// draw and its transaction number n.
Bytes signature_hi(const SvForm &form, uint32_t random_counter, uint32_t n,
                   const Bytes &serial = kCardSerial)
{
    // One draw is spread over the card command: c0 and c1 become its P1 and P2, c2 its first data
    // byte.
    const Bytes random = random_bytes(random_counter, 3);
    const Bytes head = {form.sv_ins, random[0], random[1]};
    // The order is that of the card command's data: random byte, given bytes, SAM serial,
    // transaction number. SignatureHi itself would come next and is not part of its own input.
    const Bytes data = cat({{random[2]}, form.given, kSamSerial, tnum(n)});
    // The whole SV GET answer is signed, status word included. A wrong counter, number or serial
    // passed to this helper shows up as a mismatch in the last five bytes before 9000.
    const auto hi = value(talvolink::sim::sv_signature_hi(key_of(form, serial), get_header(form),
                                                          get_answer(form), head, data));
    return Bytes(hi.begin(), hi.end());
}

// SV PREPARE's whole answer.
Bytes prepared(const SvForm &form, uint32_t random_counter, uint32_t n,
               const Bytes &serial = kCardSerial)
{
    // 3 random bytes, 3 of transaction number, 5 of signature and the status word: 13 bytes in
    // all.
    return cat({random_bytes(random_counter, 3), tnum(n),
                signature_hi(form, random_counter, n, serial), kOk});
}

// The three bytes a card would return after accepting the command. They depend on SignatureHi and
// the SV key, so the arguments must be those of the prepare being checked.
Bytes signature_lo(const SvForm &form, uint32_t random_counter, uint32_t n,
                   const Bytes &serial = kCardSerial)
{
    const Bytes hi = signature_hi(form, random_counter, n, serial);
    talvolink::sim::SvSignatureHi h{};
    std::copy(hi.begin(), hi.end(), h.begin());
    const auto lo = value(talvolink::sim::sv_signature_lo(key_of(form, serial), h));
    return Bytes(lo.begin(), lo.end());
}

// Lc follows the size of the signature, so a 6-byte argument gives a well-formed command of a
// length the SAM refuses. An empty one gives the same bytes as kCheckEnd.
Bytes sv_check(const Bytes &lo, uint8_t cla = 0x80)
{
    return cat({{cla, 0x58, 0x00, 0x00, static_cast<uint8_t>(lo.size())}, lo});
}

// Lc 00 closes the operation without verifying a signature. It still needs a pending prepare;
// otherwise the answer is 6985.
const Bytes kCheckEnd = {0x80, 0x58, 0x00, 0x00, 0x00};

// PIN ciphering.
const Bytes kCardChallenge = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7};
// Hands the SAM the card's challenge, which serves one CARD CIPHER PIN and has to be given again
// before the next.
const Bytes kGiveRandom = cat({{0x80, 0x86, 0x00, 0x00, 0x08}, kCardChallenge});
const Bytes kPin = {0x31, 0x32, 0x33, 0x34};
const Bytes kNewPin = {0x35, 0x36, 0x37, 0x38};
// P1 80 asks for a verify block. Lc 06 counts KIF, KVC and four PIN digits, so the table changes
// the KIF at offset 5 and the KVC at offset 6.
const Bytes kCipherVerify = cat({{0x80, 0x12, 0x80, 0xFF, 0x06, 0x30, 0x79}, kPin});
// P1 40 asks for a change block. Lc 0A counts KIF, KVC, the current PIN from offset 7 and the new
// PIN after it.
const Bytes kCipherChange = cat({{0x80, 0x12, 0x40, 0xFF, 0x0A, 0x21, 0x79}, kPin, kNewPin});

// Both KIF and KVC enter the derivation, so 27/79 and 30/79 give different blocks for the same PIN
// and challenge.
talvolink::sim::Mac pin_key(uint8_t kif, uint8_t kvc, const Bytes &serial = kCardSerial)
{
    return value(talvolink::sim::card_key(kMaster, serial_of(serial), kif, kvc));
}

// The bytes must fit the fixed-size type; nothing checks the length. The same holds for pin_code.
talvolink::sim::CardChallenge card_challenge(const Bytes &bytes)
{
    talvolink::sim::CardChallenge c{};
    std::copy(bytes.begin(), bytes.end(), c.begin());
    return c;
}

talvolink::sim::PinCode pin_code(const Bytes &bytes)
{
    talvolink::sim::PinCode p{};
    std::copy(bytes.begin(), bytes.end(), p.begin());
    return p;
}

// Eight ciphered bytes and 9000. They depend on the card challenge as well as the PIN, so the SAM
// must have been given kCardChallenge.
Bytes verify_block(uint8_t kif, uint8_t kvc, const Bytes &pin, const Bytes &serial = kCardSerial)
{
    const auto block =
        value(talvolink::sim::pin_verify_block(pin_key(kif, kvc, serial),
                                               card_challenge(kCardChallenge), pin_code(pin)));
    return cat({Bytes(block.begin(), block.end()), kOk});
}

// Sixteen ciphered bytes and 9000. It takes the new PIN alone, because the current one does not
// influence the result.
Bytes change_block(uint8_t kif, uint8_t kvc, const Bytes &new_pin)
{
    const auto block =
        value(talvolink::sim::pin_change_block(pin_key(kif, kvc), card_challenge(kCardChallenge),
                                               pin_code(new_pin)));
    return cat({Bytes(block.begin(), block.end()), kOk});
}

// Each test of this suite runs once per form, so it must take its data from GetParam() and not
// assume a load.
class SvPrepare : public ::testing::TestWithParam<SvForm> {};

// The answer, computed apart from the SAM with the shared cryptograms: c0
// c1 c2 the first random draw, transaction number 000001.
TEST_P(SvPrepare, AnswersRandomTransactionNumberAndSignatureHi)
{
    // A fresh SAM starts its draws at 0 and its transaction numbers at 1, which is where the 0 and
    // 1 in the expected values come from.
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    const Bytes answer = run(sam, prepare(GetParam()));
    ASSERT_EQ(answer.size(), 13u);
    EXPECT_EQ(answer, prepared(GetParam(), 0, 1));
}

// Class 94 is used for the prepare and the first check, class 80 for the second. The expected
// signature is the same as under class 80, so the class byte is not signed.
TEST_P(SvPrepare, CheckTakesTheCardsSignatureLoOnce)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    ASSERT_EQ(run(sam, prepare(GetParam(), 0x94)), prepared(GetParam(), 0, 1));
    EXPECT_EQ(run(sam, sv_check(signature_lo(GetParam(), 0, 1), 0x94)), kOk);
    EXPECT_EQ(run(sam, sv_check(signature_lo(GetParam(), 0, 1))), word(0x6985));
}

// One flipped bit gives 6988, and the attempt uses up the operation: even the right signature gets
// 6985 afterwards, so a caller cannot try again.
TEST_P(SvPrepare, WrongSignatureLoEndsTheOperation)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    ASSERT_EQ(sw(run(sam, prepare(GetParam()))), 0x9000);
    Bytes wrong = signature_lo(GetParam(), 0, 1);
    wrong[2] ^= 0x01;
    EXPECT_EQ(run(sam, sv_check(wrong)), word(0x6988));
    EXPECT_EQ(run(sam, sv_check(signature_lo(GetParam(), 0, 1))), word(0x6985));
}

// The check without a signature also uses up the operation. A second one, or a late but correct
// signature, finds nothing pending.
TEST_P(SvPrepare, CheckWithoutSignatureEndsTheOperation)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    ASSERT_EQ(sw(run(sam, prepare(GetParam()))), 0x9000);
    EXPECT_EQ(run(sam, kCheckEnd), kOk);
    EXPECT_EQ(run(sam, kCheckEnd), word(0x6985));
    EXPECT_EQ(run(sam, sv_check(signature_lo(GetParam(), 0, 1))), word(0x6985));
}

INSTANTIATE_TEST_SUITE_P(Forms, SvPrepare, ::testing::Values(kLoad, kDebit, kUndebit),
                         [](const auto &row) { return std::string(row.param.name); });

// One counter of random draws, GET CHALLENGE's and SV PREPARE's; the SAM
// transaction number one more per prepare done, from 000001 after a reset.
TEST(SvTransactionNumber, AdvancesPerPrepareAndRestartsWithAReset)
{
    // Expected draws are 0, 1, 2, 3, 4 and expected numbers 1, none, 2, 3, 4: GET CHALLENGE moves
    // the first counter but not the second.
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    EXPECT_EQ(run(sam, prepare(kLoad)), prepared(kLoad, 0, 1));
    EXPECT_EQ(run(sam, {0x80, 0x84, 0x00, 0x00, 0x04}), cat({random_bytes(1, 4), kOk}));
    EXPECT_EQ(run(sam, prepare(kDebit)), prepared(kDebit, 2, 2));
    // Refused: neither a draw nor a number.
    EXPECT_EQ(run(sam, with(prepare(kUndebit), 2, 0x00)), word(0x6B00));
    // Draw 3 and number 3 follow directly on the debit's 2 and 2, which proves that the refused
    // prepare moved neither counter.
    EXPECT_EQ(run(sam, prepare(kUndebit)), prepared(kUndebit, 3, 3));
    // A power loss keeps the number.
    sam.interrupt();
    // The interrupt dropped the diversifier, so it is selected again. Both counters carried on,
    // hence 4 and 4 in the next line.
    ASSERT_EQ(run(sam, kDiversify), kOk);
    EXPECT_EQ(run(sam, prepare(kLoad)), prepared(kLoad, 4, 4));
    sam.reset();
    ASSERT_EQ(run(sam, kDiversify), kOk);
    EXPECT_EQ(run(sam, prepare(kLoad)), prepared(kLoad, 0, 1));
}

// The SV key is the diversifier's at the prepare; the card changing on the
// SAM afterwards (a new SELECT DIVERSIFIER, a digest) leaves the prepared
// operation to its SV CHECK.
TEST(SvCheck, KeepsThePreparedKeyAcrossOtherCommands)
{
    // The prepare runs for kOtherSerial. Its key must be held with the operation, since deriving
    // it again at SV CHECK would use the diversifier selected in between.
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversifyOther), kOk);
    ASSERT_EQ(run(sam, prepare(kDebit)), prepared(kDebit, 0, 1, kOtherSerial));
    ASSERT_EQ(run(sam, kDiversify), kOk);
    ASSERT_EQ(sw(run(sam, {0x80, 0x84, 0x00, 0x00, 0x04})), 0x9000);
    ASSERT_EQ(run(sam, {0x80, 0x8A, 0x00, 0xFF, 0x06, 0x30, 0x79, 0x01, 0x02, 0x03, 0x04}), kOk);
    EXPECT_EQ(run(sam, sv_check(signature_lo(kDebit, 0, 1, kOtherSerial))), kOk);
}

// A check refused for its length (6700) or its P1 (6B00) has not looked at the signature, so the
// operation stays pending and the correct check still succeeds.
TEST(SvCheck, RefusedLengthKeepsTheOperation)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    ASSERT_EQ(sw(run(sam, prepare(kLoad))), 0x9000);
    EXPECT_EQ(run(sam, {0x80, 0x58, 0x00, 0x00, 0x02, 0x01, 0x02}), word(0x6700));
    EXPECT_EQ(run(sam, with(sv_check(signature_lo(kLoad, 0, 1)), 2, 0x01)), word(0x6B00));
    EXPECT_EQ(run(sam, sv_check(signature_lo(kLoad, 0, 1))), kOk);
}

// The load's signature is compared with the pending debit, hence 6988 and not 6985. That failed
// check also ends the debit.
TEST(SvCheck, NewPrepareReplacesTheOneBeforeEvenRefused)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    ASSERT_EQ(sw(run(sam, prepare(kLoad))), 0x9000);
    ASSERT_EQ(sw(run(sam, prepare(kDebit))), 0x9000);
    EXPECT_EQ(run(sam, sv_check(signature_lo(kLoad, 0, 1))), word(0x6988));

    // This load is draw 2 and number 3. The debit refused for its P2 still drops it, so a
    // signature that would have matched gets 6985. SV PREPARE differs here from SV CHECK, whose
    // refusals keep the operation.
    ASSERT_EQ(sw(run(sam, prepare(kLoad))), 0x9000);
    ASSERT_EQ(run(sam, with(prepare(kDebit), 3, 0x00)), word(0x6B00));
    EXPECT_EQ(run(sam, sv_check(signature_lo(kLoad, 2, 3))), word(0x6985));
}

// An interrupt keeps the transaction number but not the operation: the correct signature is
// answered as if nothing had been prepared.
TEST(SvCheck, InterruptEndsTheOperation)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    ASSERT_EQ(sw(run(sam, prepare(kLoad))), 0x9000);
    sam.interrupt();
    EXPECT_EQ(run(sam, sv_check(signature_lo(kLoad, 0, 1))), word(0x6985));
}

// The ciphered PIN blocks, computed apart with the shared cryptograms.
TEST(CardCipherPin, VerifyAndChangeBlocks)
{
    // kGiveRandom is repeated before each ciphering because the challenge is used up by the one
    // before.
    VirtualSam sam;
    ASSERT_EQ(run(sam, kDiversify), kOk);
    ASSERT_EQ(run(sam, kGiveRandom), kOk);
    EXPECT_EQ(run(sam, kCipherVerify), verify_block(0x30, 0x79, kPin));
    ASSERT_EQ(run(sam, kGiveRandom), kOk);
    EXPECT_EQ(run(sam, kCipherChange), change_block(0x21, 0x79, kNewPin));
    // The current PIN is not part of the block.
    ASSERT_EQ(run(sam, kGiveRandom), kOk);
    // Offset 7 is the first digit of the current PIN, changed from 31 to 00. The block must not
    // change.
    EXPECT_EQ(run(sam, with(kCipherChange, 7, 0x00)), change_block(0x21, 0x79, kNewPin));
    // The change block carries the new PIN.
    ASSERT_EQ(run(sam, kGiveRandom), kOk);
    // Reads the block back as a card would. The size check comes first because the span takes 16
    // bytes and leaves the final 9000 out.
    const Bytes block = run(sam, kCipherChange);
    ASSERT_EQ(block.size(), 18u);
    const auto carried =
        talvolink::sim::new_pin_of(pin_key(0x21, 0x79), card_challenge(kCardChallenge),
                                   std::span<const uint8_t, 16>(block.data(), 16));
    ASSERT_TRUE(carried.has_value());
    EXPECT_EQ(Bytes(carried->begin(), carried->end()), kNewPin);
}

// Sends the whole exchange under class 94 as well, and expects the block of the serial with four
// leading zeros.
TEST(CardCipherPin, FourByteDiversifierIsPadded)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, {0x94, 0x14, 0x00, 0x00, 0x04, 0xC4, 0x7E, 0x15, 0xA9}), kOk);
    ASSERT_EQ(run(sam, with(kGiveRandom, 0, 0x94)), kOk);
    EXPECT_EQ(run(sam, with(kCipherVerify, 0, 0x94)), verify_block(0x30, 0x79, kPin));
}

// The diversifier is selected again after the interrupt, so the 6985 can come from the lost
// challenge alone.
TEST(CardCipherPin, InterruptForgetsTheCardChallenge)
{
    VirtualSam sam;
    ASSERT_EQ(run(sam, kGiveRandom), kOk);
    sam.interrupt();
    ASSERT_EQ(run(sam, kDiversify), kOk);
    EXPECT_EQ(run(sam, kCipherVerify), word(0x6985));
}

// One row: commands that must succeed, then the command under test and its whole answer, status
// word included.
struct Case {
    const char *name;
    std::vector<Bytes> before;  // each answered 90 00
    Bytes cmd;
    Bytes answer;
};

void PrintTo(const Case &row, std::ostream *os)
{
    *os << row.name;
}

class SvPinAnswer : public ::testing::TestWithParam<Case> {};

// Each row gets its own SAM, so rows do not depend on their order, and the first prepare in a row
// is draw 0 and number 1.
TEST_P(SvPinAnswer, IsExactly)
{
    VirtualSam sam;
    for (const Bytes &cmd : GetParam().before)
        ASSERT_EQ(sw(run(sam, cmd)), 0x9000);
    EXPECT_EQ(run(sam, GetParam().cmd), GetParam().answer);
}

// Starting states for the rows. They are built at start-up in the order written, so they must stay
// below the commands and forms they use.
const std::vector<Bytes> kDiversified = {kDiversify};
const std::vector<Bytes> kPrepared = {kDiversify, prepare(kLoad)};
const std::vector<Bytes> kRandomGiven = {kDiversify, kGiveRandom};

// Rows with two faults fix the order of the checks: length (6700), then P1 and P2 (6B00), then
// data (6A80) or key (6A83), then missing prior commands (6985). For example, P1 00 together with
// Lc 35 gives 6700, and an unknown key without any challenge gives 6A83. The length CARD CIPHER
// PIN accepts depends on P1: 06 for 80, 0A for 40.
INSTANTIATE_TEST_SUITE_P(
    Table, SvPinAnswer,
    ::testing::Values(
        // SV PREPARE
        Case{"PrepareLoad", kDiversified, prepare(kLoad), prepared(kLoad, 0, 1)},
        Case{"PrepareDebitClass94", kDiversified, prepare(kDebit, 0x94), prepared(kDebit, 0, 1)},
        Case{"PrepareUndebitGetLe00", kDiversified, prepare(kUndebit), prepared(kUndebit, 0, 1)},
        Case{"PrepareLoadGetLe00", kDiversified, with(prepare(kLoad), 8, 0x00),
             cat({random_bytes(0, 3), tnum(1),
                  [] {
                      // Offset 8 of the command is SV GET's Le. It is signed, so the expected
                      // signature needs a form with the same 00; kLoad's own would not match.
                      SvForm f = kLoad;
                      f.get_le = 0x00;
                      return signature_hi(f, 0, 1);
                  }(),
                  kOk})},
        Case{"PrepareLcShort", kDiversified, with(prepare(kLoad), 4, 0x35), word(0x6700)},
        Case{"PrepareLcBeyondData", kDiversified, drop_last(prepare(kLoad)), word(0x6700)},
        Case{"PrepareWithLe", kDiversified, cat({prepare(kLoad), {0x0B}}), word(0x6700)},
        Case{"PrepareHeaderOnly", kDiversified, {0x80, 0x56, 0x01, 0xFF, 0x36}, word(0x6700)},
        // A debit's SV GET and command given to SV PREPARE LOAD.
        Case{"PrepareLoadOfADebit", kDiversified, with(prepare(kDebit), 1, 0x56), word(0x6700)},
        Case{"PrepareDebitOfAReload", kDiversified, with(prepare(kLoad), 1, 0x54), word(0x6700)},
        Case{"PrepareP1", kDiversified, with(prepare(kLoad), 2, 0x00), word(0x6B00)},
        Case{"PrepareP2", kDiversified, with(prepare(kDebit), 3, 0x00), word(0x6B00)},
        Case{"PrepareLengthBeforeParameters", kDiversified,
             with(with(prepare(kLoad), 2, 0x00), 4, 0x35), word(0x6700)},
        Case{"PrepareGetIns", kDiversified, with(prepare(kLoad), kGetHeaderAt, 0x7D), word(0x6A80)},
        Case{"PrepareGetExtended", kDiversified, with(prepare(kLoad), kGetHeaderAt + 1, 0x01),
             word(0x6A80)},
        Case{"PrepareLoadAfterDebitGet", kDiversified, with(prepare(kLoad), kGetHeaderAt + 2, 0x09),
             word(0x6A80)},
        Case{"PrepareDebitAfterReloadGet", kDiversified,
             with(prepare(kDebit), kGetHeaderAt + 2, 0x07), word(0x6A80)},
        Case{"PrepareGetLeNotTheAnswers", kDiversified,
             with(prepare(kLoad), kGetHeaderAt + 3, 0x1E), word(0x6A80)},
        Case{"PrepareGetRefused", kDiversified, with(prepare(kLoad), get_sw_at(kLoad), 0x69),
             word(0x6A80)},
        Case{"PrepareGetSwLow", kDiversified, with(prepare(kDebit), get_sw_at(kDebit) + 1, 0x01),
             word(0x6A80)},
        Case{"PrepareLoadOfDebitIns", kDiversified, with(prepare(kLoad), sv_head_at(kLoad), 0xBA),
             word(0x6A80)},
        Case{"PrepareDebitOfUndebitIns", kDiversified,
             with(prepare(kDebit), sv_head_at(kDebit), 0xBC), word(0x6A80)},
        Case{"PrepareSvP1", kDiversified, with(prepare(kUndebit), sv_head_at(kUndebit) + 1, 0x01),
             word(0x6A80)},
        Case{"PrepareSvP2", kDiversified, with(prepare(kLoad), sv_head_at(kLoad) + 2, 0x01),
             word(0x6A80)},
        Case{"PrepareSvLcExtended", kDiversified, with(prepare(kLoad), sv_head_at(kLoad) + 3, 0x1C),
             word(0x6A80)},
        Case{"PrepareParametersBeforeData", kDiversified,
             with(with(prepare(kLoad), 3, 0x00), kGetHeaderAt, 0x00), word(0x6B00)},
        Case{"PrepareWithoutDiversifier", {}, prepare(kLoad), word(0x6985)},
        Case{"PrepareDataBeforeOrder", {}, with(prepare(kLoad), kGetHeaderAt, 0x00), word(0x6A80)},
        // SV CHECK
        Case{"Check", kPrepared, sv_check(signature_lo(kLoad, 0, 1)), kOk},
        Case{"CheckWrong", kPrepared, sv_check({0x00, 0x00, 0x00}), word(0x6988)},
        Case{"CheckUnchecked", kPrepared, kCheckEnd, kOk},
        Case{"CheckWithoutPrepare", kDiversified, sv_check(signature_lo(kLoad, 0, 1)),
             word(0x6985)},
        Case{"CheckUncheckedWithoutPrepare", {}, kCheckEnd, word(0x6985)},
        Case{"CheckLc02", kPrepared, {0x80, 0x58, 0x00, 0x00, 0x02, 0x01, 0x02}, word(0x6700)},
        Case{"CheckLc06", kPrepared, sv_check(Bytes(6, 0x00)), word(0x6700)},
        Case{"CheckLcBeyondData",
             kPrepared,
             {0x80, 0x58, 0x00, 0x00, 0x03, 0x01, 0x02},
             word(0x6700)},
        Case{"CheckWithLe", kPrepared, cat({sv_check(signature_lo(kLoad, 0, 1)), {0x00}}),
             word(0x6700)},
        Case{"CheckP1", kPrepared, with(kCheckEnd, 2, 0x01), word(0x6B00)},
        Case{"CheckP2", kPrepared, with(kCheckEnd, 3, 0x01), word(0x6B00)},
        Case{"CheckLengthBeforeOrder", {}, {0x80, 0x58, 0x00, 0x00, 0x01, 0x01}, word(0x6700)},
        Case{"CheckParametersBeforeOrder", {}, with(kCheckEnd, 2, 0x01), word(0x6B00)},
        // GIVE RANDOM
        Case{"GiveRandom", {}, kGiveRandom, kOk},
        Case{"GiveRandomClass94", {}, with(kGiveRandom, 0, 0x94), kOk},
        Case{"GiveRandomLc04", {}, {0x80, 0x86, 0x00, 0x00, 0x04, 1, 2, 3, 4}, word(0x6700)},
        Case{"GiveRandomLc10",
             {},
             cat({{0x80, 0x86, 0x00, 0x00, 0x10}, Bytes(16, 0x01)}),
             word(0x6700)},
        Case{"GiveRandomHeaderOnly", {}, {0x80, 0x86, 0x00, 0x00, 0x08}, word(0x6700)},
        Case{"GiveRandomWithLe", {}, cat({kGiveRandom, {0x00}}), word(0x6700)},
        Case{"GiveRandomP1", {}, with(kGiveRandom, 2, 0x01), word(0x6B00)},
        Case{"GiveRandomP2", {}, with(kGiveRandom, 3, 0xFF), word(0x6B00)},
        // CARD CIPHER PIN
        Case{"CipherVerify", kRandomGiven, kCipherVerify, verify_block(0x30, 0x79, kPin)},
        Case{"CipherVerifyKey2779", kRandomGiven, with(kCipherVerify, 5, 0x27),
             verify_block(0x27, 0x79, kPin)},
        Case{"CipherChange", kRandomGiven, kCipherChange, change_block(0x21, 0x79, kNewPin)},
        Case{"CipherRandomBeforeDiversifier",
             {kGiveRandom, kDiversify},
             kCipherVerify,
             verify_block(0x30, 0x79, kPin)},
        Case{"CipherRandomServesOnce",
             {kDiversify, kGiveRandom, kCipherVerify},
             kCipherVerify,
             word(0x6985)},
        Case{"CipherWithoutRandom", kDiversified, kCipherVerify, word(0x6985)},
        Case{"CipherWithoutDiversifier", {kGiveRandom}, kCipherChange, word(0x6985)},
        Case{"CipherUnknownKif", kRandomGiven, with(kCipherVerify, 5, 0x31), word(0x6A83)},
        Case{"CipherUnknownKvc", kRandomGiven, with(kCipherChange, 6, 0x78), word(0x6A83)},
        Case{"CipherKeyBeforeOrder", {}, with(kCipherVerify, 5, 0x31), word(0x6A83)},
        Case{"CipherVerifyLc0A", kRandomGiven, with(kCipherChange, 2, 0x80), word(0x6700)},
        Case{"CipherChangeLc06", kRandomGiven, with(kCipherVerify, 2, 0x40), word(0x6700)},
        Case{"CipherLcBeyondData", kRandomGiven, with(kCipherVerify, 4, 0x07), word(0x6700)},
        Case{"CipherWithLe", kRandomGiven, cat({kCipherVerify, {0x08}}), word(0x6700)},
        Case{"CipherHeaderOnly", kRandomGiven, {0x80, 0x12, 0x80, 0xFF, 0x08}, word(0x6700)},
        Case{"CipherP1", kRandomGiven, with(kCipherVerify, 2, 0x00), word(0x6B00)},
        Case{"CipherP1C0", kRandomGiven, with(kCipherChange, 2, 0xC0), word(0x6B00)},
        Case{"CipherP2", kRandomGiven, with(kCipherVerify, 3, 0x00), word(0x6B00)},
        Case{"CipherLengthBeforeParameters", kRandomGiven,
             with(with(kCipherVerify, 3, 0x00), 4, 0x07), word(0x6700)},
        Case{"CipherParametersBeforeKey", kRandomGiven, with(with(kCipherVerify, 3, 0x00), 5, 0x31),
             word(0x6B00)},
        // Classes
        Case{"PrepareClass00", kDiversified, prepare(kLoad, 0x00), word(0x6E00)},
        Case{"GiveRandomClass00", {}, with(kGiveRandom, 0, 0x00), word(0x6E00)}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
