// The virtual card's stored value: SV GET, SV RELOAD, SV DEBIT, SV UNDEBIT.
//
// An SV operation must come right after the SV GET of its kind (P2 07 for a
// reload, 09 for a debit or undebit): its SignatureHi covers that SV GET's
// header and answer (sv_pin_keys.h). One SV operation per session; outside a
// session it takes one from the transaction counter.
#include <algorithm>

#include "cardsim/card/virtual_card.h"
#include "cardsim/crypto/sv_pin_keys.h"

namespace talvolink::sim {
namespace {

constexpr uint8_t kSvGetReload = 0x07;  // SV GET P2: for a reload
constexpr uint8_t kSvGetDebit = 0x09;   // for a debit or an undebit
constexpr uint8_t kSvGetCompatible = 0x00;
constexpr uint8_t kReloadAnswer = 0x21;  // SV GET Le: 33 and 30 bytes
constexpr uint8_t kDebitAnswer = 0x1E;
constexpr uint8_t kReloadData = 0x17;  // SV RELOAD Lc
constexpr uint8_t kDebitData = 0x14;   // SV DEBIT / UNDEBIT Lc
constexpr std::size_t kSignatureHiSize = 5;
constexpr uint8_t kSignatureLe = 0x03;
constexpr uint16_t kLastTransactionNumber = 0xFFFD;  // FFFE and FFFF: 6900
constexpr uint8_t kPostponedSignature = 4;           // entry length byte: itself and SignatureLo

void put_amount3(std::span<uint8_t> at, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    at[0] = static_cast<uint8_t>(v >> 16);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v);
}

int32_t signed3(std::span<const uint8_t> at)
{
    const auto v = static_cast<int32_t>(at[0] << 16 | at[1] << 8 | at[2]);
    return (v & 0x800000) != 0 ? v - 0x1000000 : v;
}

int32_t signed2(std::span<const uint8_t> at)
{
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] << 8 | at[1]));
}

void put_number(std::span<uint8_t> at, uint16_t n)
{
    at[0] = static_cast<uint8_t>(n >> 8);
    at[1] = static_cast<uint8_t>(n);
}

}  // namespace

bool VirtualCard::is_sv_instruction(uint8_t ins)
{
    return ins == kInsSvGet || ins == kInsSvReload || ins == kInsSvDebit || ins == kInsSvUndebit;
}

// Record 1 of a log file (SFI 14 or 15) in the current data; empty when the
// image has no such file (a loaded image always has it).
std::span<uint8_t> VirtualCard::sv_log(uint8_t sfi)
{
    const FileDef *file = image_.find_sfi(sfi);
    if (file == nullptr || file->type != FileType::cyclic)
        return {};
    return image_.contents(*file, data());
}

// SV GET CLA 7C 00 P2 Le: KVC, SV TNum, the last SignatureLo, 2 random
// bytes, the balance and the newest log entry of its kind.
void VirtualCard::sv_get(const Command &c, Answer &out, Exchange &)
{
    if (!image_.has_stored_value()) {
        out.only(Sw::unknown_instruction);
        return;
    }
    if (!c.expects_answer_only()) {
        out.only(Sw::wrong_length);
        return;
    }
    // P1 01, the extended form, is not taken.
    if (c.p1 != kSvGetCompatible || (c.p2 != kSvGetReload && c.p2 != kSvGetDebit)) {
        out.only(Sw::sv_wrong_parameters);
        return;
    }
    const bool reload = c.p2 == kSvGetReload;
    if (c.p3 != 0 && c.p3 != (reload ? kReloadAnswer : kDebitAnswer)) {
        out.only(Sw::sv_wrong_le);
        return;
    }
    if (session_ && sv_done_) {
        out.only(Sw::out_of_order);
        return;
    }
    const std::size_t entry = reload ? kReloadLogSize : kDebitLogSize;
    const std::span<const uint8_t> log = sv_log(reload ? kSfiReloadLog : kSfiDebitLog);
    if (log.size() < entry) {
        out.only(Sw::technical_problem);
        return;
    }
    const StoredValue &sv = data().sv;
    std::array<uint8_t, 11> head{};
    head[0] = image_.keys[reload ? 1 : 2].kvc;
    put_number(std::span(head).subspan(1, 2), sv.transaction_number);
    std::ranges::copy(sv.last_signature, head.begin() + 3);
    random(std::span(head).subspan(6, 2));
    put_amount3(std::span(head).subspan(8, 3), sv.balance);
    out.append(head);
    out.append(log.first(entry));
    out.status(Sw::ok);

    const std::span<const uint8_t> answer = out.bytes();
    SvGet got;
    std::copy_n(c.bytes.begin() + 1, got.header.size(), got.header.begin());
    got.answer_size = std::min(answer.size(), got.answer.size());
    std::copy_n(answer.begin(), got.answer_size, got.answer.begin());
    sv_get_.leave(got);
}

// SV RELOAD (B8), SV DEBIT (BA), SV UNDEBIT (BC) CLA c0 c1 Lc data [Le]:
// P1, P2 and data byte 0 are the SAM's; the data ends with SignatureHi.
void VirtualCard::sv_operation(const Command &c, Answer &out, Exchange &)
{
    if (!image_.has_stored_value()) {
        out.only(Sw::unknown_instruction);
        return;
    }
    const bool reload = c.ins == kInsSvReload;
    if (!c.carries_data(true) || c.p3 != (reload ? kReloadData : kDebitData) ||
        (c.bytes.size() == 6u + c.p3 && c.bytes.back() != 0 && c.bytes.back() != kSignatureLe)) {
        out.only(Sw::wrong_length);
        return;
    }
    // The SV GET of this kind must be the command just before.
    const std::optional<SvGet> &got = sv_get_.given();
    if (!got || got->header[2] != (reload ? kSvGetReload : kSvGetDebit) || (session_ && sv_done_)) {
        out.only(Sw::out_of_order);
        return;
    }
    if (image_.transaction_counter == 0 || data().sv.transaction_number > kLastTransactionNumber) {
        out.only(Sw::counter_zero);
        return;
    }
    const std::optional<SvSignatureLo> lo = sv_signature(c, *got, out);
    if (!lo)
        return;
    const std::span<const uint8_t> d = c.data();
    const int32_t amount = reload ? signed3(d.subspan(6, 3)) : signed2(d.subspan(1, 2));
    const int32_t balance = data().sv.balance + amount;
    if (!reload && balance < 0) {
        out.only(Sw::out_of_order);
        return;
    }
    if (balance > kMaxBalance || balance < kMinBalance) {
        out.only(Sw::wrong_data);
        return;
    }
    const FileDef *log_file = sv_room(c, out);
    if (log_file == nullptr)
        return;
    sv_write(c, *log_file, balance, *lo);
    sv_answer(*lo, out);
}

// The operation's SignatureHi checked against the one the card computes over
// the SV GET before it; the SignatureLo to answer, or nullopt with the status
// word in out.
std::optional<SvSignatureLo> VirtualCard::sv_signature(const Command &c, const SvGet &got,
                                                       Answer &out) const
{
    const std::span<const uint8_t> d = c.data();
    const std::span<const uint8_t> signed_part = d.first(d.size() - kSignatureHiSize);
    const std::array<uint8_t, 3> head = {c.ins, c.p1, c.p2};
    const std::optional<Mac> key = sv_key(keys_.master, image_.serial, got.answer[0]);
    const std::optional<SvSignatureHi> hi =
        key ? sv_signature_hi(*key, got.header, got.answer_bytes(), head, signed_part)
            : std::nullopt;
    const std::optional<SvSignatureLo> lo = hi ? sv_signature_lo(*key, *hi) : std::nullopt;
    if (!lo) {
        out.only(Sw::technical_problem);
        return std::nullopt;
    }
    if (!std::ranges::equal(d.last(kSignatureHiSize), *hi)) {
        out.only(Sw::sam_signature_wrong);
        return std::nullopt;
    }
    return lo;
}

// Room for the operation: a log whose records hold its entry (returned), in
// a session the postponed SignatureLo and the change in the modification
// buffer (taken); else null with the status word in out.
const FileDef *VirtualCard::sv_room(const Command &c, Answer &out)
{
    const bool reload = c.ins == kInsSvReload;
    const FileDef *log_file = image_.find_sfi(reload ? kSfiReloadLog : kSfiDebitLog);
    const std::size_t entry = reload ? kReloadLogSize : kDebitLogSize;
    if (log_file == nullptr || log_file->record_size < entry) {
        out.only(Sw::technical_problem);
        return nullptr;
    }
    if (session_ && postponed_size_ + kPostponedSignature > postponed_.size()) {
        out.only(Sw::buffer_full);
        return nullptr;
    }
    return reserve(c.p3, out) ? log_file : nullptr;
}

// The new balance, SV TNum + 1, the SignatureLo and a new log entry, record 1
// of the log (the oldest drops).
void VirtualCard::sv_write(const Command &c, const FileDef &log_file, int32_t balance,
                           const SvSignatureLo &lo)
{
    const bool reload = c.ins == kInsSvReload;
    const std::span<uint8_t> log = sv_log(log_file.sfi);
    StoredValue &sv = data().sv;
    const auto number = static_cast<uint16_t>(sv.transaction_number + 1);
    sv.balance = balance;
    sv.transaction_number = number;
    sv.last_signature = lo;
    std::shift_right(log.begin(), log.end(), log_file.record_size);
    const std::span<uint8_t> rec = log.first(log_file.record_size);
    std::ranges::fill(rec, uint8_t{0});
    const std::span<const uint8_t> d = c.data();
    if (reload) {
        // date(2) free1 KVC free2, balance(3), amount(3), time(2), SAM
        // serial(4), SAM TNum(3), SV TNum(2)
        std::copy_n(d.begin() + 1, 5, rec.begin());
        put_amount3(rec.subspan(5, 3), balance);
        std::copy_n(d.begin() + 6, 12, rec.begin() + 8);
        put_number(rec.subspan(20, 2), number);
    } else {
        // amount(2) date(2) time(2) KVC SAM serial(4) SAM TNum(3),
        // balance(3), SV TNum(2)
        std::copy_n(d.begin() + 1, 14, rec.begin());
        put_amount3(rec.subspan(14, 3), balance);
        put_number(rec.subspan(17, 2), number);
    }
}

// In a session the SignatureLo goes to the close answer; outside one it is
// the answer, and the transaction counter takes one.
void VirtualCard::sv_answer(const SvSignatureLo &lo, Answer &out)
{
    if (session_) {
        sv_done_ = true;
        postponed_[postponed_size_++] = kPostponedSignature;
        std::ranges::copy(lo, postponed_.begin() + static_cast<std::ptrdiff_t>(postponed_size_));
        postponed_size_ += lo.size();
        out.status(Sw::postponed);
        return;
    }
    --image_.transaction_counter;
    out.append(lo);
    out.status(Sw::ok);
}

}  // namespace talvolink::sim
