// The virtual SAM's stored value and PIN commands: SV PREPARE LOAD, DEBIT
// and UNDEBIT, SV CHECK, GIVE RANDOM, CARD CIPHER PIN (virtual_sam.h).
#include <algorithm>
#include <array>

#include "cardsim/sam/virtual_sam.h"

namespace talvolink::sim {
namespace {

constexpr std::size_t kSvGetHeaderSize = 4;  // 7C P1 P2 Le
constexpr std::size_t kSvHeadSize = 4;       // the SV command's INS 00 00 Lc
constexpr std::size_t kSvHiSize = std::tuple_size_v<SvSignatureHi>;
constexpr std::size_t kSvLoSize = std::tuple_size_v<SvSignatureLo>;
constexpr std::size_t kSamTransactionSize = 3;
constexpr uint32_t kSamTransactionMask = 0xFFFFFF;

// What an SV PREPARE's data holds, per instruction.
struct SvLayout {
    uint8_t ins;         // SV PREPARE's
    uint8_t sv_ins;      // the card command it prepares: SV RELOAD, DEBIT, UNDEBIT
    uint8_t get_p2;      // the SV GET it follows: 07 for a reload, 09 for a debit
    uint8_t get_answer;  // that SV GET's answer data (33 or 30), its SW after
    uint8_t sv_lc;       // the card command's Lc
    uint8_t given;       // the card command's data bytes given, byte 0 (c2's place) first

    // SV PREPARE's Lc.
    constexpr std::size_t size() const
    {
        return kSvGetHeaderSize + get_answer + 2u + kSvHeadSize + given;
    }
    // The card command's data before SignatureHi: c2, the bytes given after
    // byte 0, the SAM's serial (4) and transaction number (3).
    constexpr std::size_t signed_size() const { return sv_lc - kSvHiSize; }
};

constexpr auto kSvLayouts = std::to_array<SvLayout>({
    // date(2) free1 KVC free2 amount(3) time(2)
    {kInsPrepareLoad, kInsSvReload, 0x07, 33, 0x17, 11},
    // amount(2) date(2) time(2) KVC
    {kInsPrepareDebit, kInsSvDebit, 0x09, 30, 0x14, 8},
    {kInsPrepareUndebit, kInsSvUndebit, 0x09, 30, 0x14, 8},
});
static_assert(kSvLayouts[0].size() == 0x36 && kSvLayouts[1].size() == 0x30);
static_assert(kSvLayouts[0].signed_size() == 11 + 4 + kSamTransactionSize);
static_assert(kSvLayouts[1].signed_size() == 8 + 4 + kSamTransactionSize);
constexpr std::size_t kMaxSignedSize = 18;

constexpr uint8_t kCipherVerify = 0x80;  // CARD CIPHER PIN P1: a VERIFY PIN block
constexpr uint8_t kCipherChange = 0x40;  // a CHANGE PIN block
constexpr uint8_t kCipherP2 = 0xFF;      // KIF and KVC lead the data
constexpr std::size_t kVerifyLc = 2 + 4;
constexpr std::size_t kChangeLc = 2 + 4 + 4;

std::array<uint8_t, kSamTransactionSize> big_endian_3(uint32_t n)
{
    return {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
}

bool plain_parameters(const Command &c)
{
    return c.p1 == 0 && c.p2 == 0;
}

// The SV GET header and answer, and the SV command's header, as the layout
// wants them.
bool consistent(const SvLayout &layout, std::span<const uint8_t> get_header,
                std::span<const uint8_t> get_answer, std::span<const uint8_t> sv_head)
{
    const std::span<const uint8_t> get_sw = get_answer.last(2);
    return get_header[0] == kInsSvGet && get_header[1] == 0x00 && get_header[2] == layout.get_p2 &&
           (get_header[3] == layout.get_answer || get_header[3] == 0x00) &&
           (get_sw[0] << 8 | get_sw[1]) == kSwSuccess && sv_head[0] == layout.sv_ins &&
           sv_head[1] == 0x00 && sv_head[2] == 0x00 && sv_head[3] == layout.sv_lc;
}

}  // namespace

void VirtualSam::sv_prepare(const Command &c, Answer &out)
{
    prepared_sv_.reset();  // a new prepare abandons the one before
    const SvLayout &layout = *std::ranges::find(kSvLayouts, c.ins, &SvLayout::ins);
    if (!c.carries_data(false) || c.p3 != layout.size()) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0x01 || c.p2 != 0xFF) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const std::span<const uint8_t> data = c.data();
    const std::span<const uint8_t> get_header = data.first(kSvGetHeaderSize);
    const std::span<const uint8_t> get_answer =
        data.subspan(kSvGetHeaderSize, layout.get_answer + 2u);
    const std::span<const uint8_t> sv_head =
        data.subspan(kSvGetHeaderSize + get_answer.size(), kSvHeadSize);
    const std::span<const uint8_t> given = data.last(layout.given);
    if (!consistent(layout, get_header, get_answer, sv_head)) {
        out.only(Sw::wrong_data);
        return;
    }
    if (!diversifier_) {
        out.only(Sw::out_of_order);
        return;
    }
    const std::optional<Challenge> random = challenge(master_, challenges_given_++);
    const std::optional<Mac> key = sv_key(master_, *diversifier_, get_answer[0]);
    if (!random || !key) {
        out.only(Sw::technical_problem);
        return;
    }
    const uint32_t number = (sv_transaction_ + 1) & kSamTransactionMask;
    const std::array<uint8_t, kSamTransactionSize> transaction = big_endian_3(number);
    const std::array<uint8_t, 3> head = {layout.sv_ins, (*random)[0], (*random)[1]};

    // The card command's data as it will go, up to SignatureHi.
    std::array<uint8_t, kMaxSignedSize> signed_data{};
    auto at = signed_data.begin();
    *at++ = (*random)[2];
    at = std::ranges::copy(given.subspan(1), at).out;
    at = std::ranges::copy(image_.serial, at).out;
    std::ranges::copy(transaction, at);
    const std::optional<SvSignatureHi> hi =
        sv_signature_hi(*key, get_header, get_answer, head,
                        std::span(signed_data).first(layout.signed_size()));
    if (!hi) {
        out.only(Sw::technical_problem);
        return;
    }
    sv_transaction_ = number;
    prepared_sv_ = PreparedSv{*key, *hi};
    out.append(std::span(*random).first(3));
    out.append(transaction);
    out.append(*hi);
    out.status(Sw::ok);
}

void VirtualSam::sv_check(const Command &c, Answer &out)
{
    if (!c.carries_data(false) || (c.p3 != 0 && c.p3 != kSvLoSize)) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!plain_parameters(c)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    if (!prepared_sv_) {
        out.only(Sw::out_of_order);
        return;
    }
    const PreparedSv prepared = *prepared_sv_;
    prepared_sv_.reset();  // checked or not, the operation is over
    if (c.p3 == 0) {
        out.status(Sw::ok);
        return;
    }
    const std::optional<SvSignatureLo> lo = sv_signature_lo(prepared.key, prepared.hi);
    if (!lo) {
        out.only(Sw::technical_problem);
        return;
    }
    out.status(std::ranges::equal(c.data(), *lo) ? Sw::ok : Sw::card_signature_wrong);
}

void VirtualSam::give_random(const Command &c, Answer &out)
{
    if (!c.carries_data(false) || c.p3 != std::tuple_size_v<CardChallenge>) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!plain_parameters(c)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    CardChallenge given{};
    std::ranges::copy(c.data(), given.begin());
    card_challenge_ = given;
    out.status(Sw::ok);
}

void VirtualSam::card_cipher_pin(const Command &c, Answer &out)
{
    const bool change = c.p1 == kCipherChange;
    if (!c.carries_data(false) || (c.p1 == kCipherVerify && c.p3 != kVerifyLc) ||
        (change && c.p3 != kChangeLc)) {
        out.only(Sw::wrong_length);
        return;
    }
    if ((c.p1 != kCipherVerify && !change) || c.p2 != kCipherP2) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const std::span<const uint8_t> data = c.data();
    const KeyRef *held = find_key(data[0], data[1]);
    if (held == nullptr) {
        out.only(Sw::record_not_found);
        return;
    }
    if (!diversifier_ || !card_challenge_) {
        out.only(Sw::out_of_order);
        return;
    }
    const CardChallenge card_challenge = *card_challenge_;
    card_challenge_.reset();  // a challenge serves one block
    PinCode pin{};
    // A change block carries the new PIN; the current one is not needed.
    std::ranges::copy(data.subspan(change ? 6 : 2, pin.size()), pin.begin());
    const std::optional<Mac> key = card_key(master_, *diversifier_, held->kif, held->kvc);
    if (!key) {
        out.only(Sw::technical_problem);
        return;
    }
    if (change) {
        const std::optional<std::array<uint8_t, 16>> block =
            pin_change_block(*key, card_challenge, pin);
        if (!block) {
            out.only(Sw::technical_problem);
            return;
        }
        out.append(*block);
    } else {
        const std::optional<std::array<uint8_t, 8>> block =
            pin_verify_block(*key, card_challenge, pin);
        if (!block) {
            out.only(Sw::technical_problem);
            return;
        }
        out.append(*block);
    }
    out.status(Sw::ok);
}

}  // namespace talvolink::sim
