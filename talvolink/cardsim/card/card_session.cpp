// The virtual card's secure sessions: GET CHALLENGE, OPEN and CLOSE SECURE
// SESSION, ABORT, INVALIDATE and REHABILITATE, the modification buffer.
#include <algorithm>
#include <cmath>

#include "cardsim/card/virtual_card.h"

namespace talvolink::sim {
namespace {

constexpr std::size_t kChallengeSize = 8;  // GET CHALLENGE
constexpr std::size_t kSamChallengeSize = 4;
constexpr uint8_t kOpenRevision24 = 0x80;  // P1 bit: KVC first in the answer
constexpr uint8_t kOpenRevision3 = 0x01;   // P2 low bits: the revision 3 answer
constexpr uint8_t kKeyIndexMask = 0x07;
constexpr uint8_t kCloseRatifyNow = 0x80;
constexpr std::size_t kLongestOpenAnswer = 256;

}  // namespace

void VirtualCard::end_session()
{
    session_ = false;
    mac_.stop();
}

// Revision 1: 3 changes; revision 2: 6; revision 3: floor(2^((i + 25) / 4))
// bytes for startup byte 0 = i (06: 215, 0A: 430, 0F: 1024, ...), i at most 37.
std::size_t VirtualCard::buffer_size() const
{
    switch (image_.revision) {
    case Revision::r1:
        return 3;
    case Revision::r2:
        return 6;
    case Revision::r3:
        break;
    }
    constexpr std::array<double, 4> kQuarters = {1.0, 1.189207115002721, 1.4142135623730951,
                                                 1.681792830507429};
    const unsigned i = std::min<unsigned>(image_.startup[0], 0x37) + 25;
    return static_cast<std::size_t>(
        std::floor(std::ldexp(kQuarters[i % 4], static_cast<int>(i / 4))));
}

// Deterministic draws: the first 4 bytes of HMAC-SHA256(card key of key
// index 1, "CHALLENGE" || draw number), as many draws as needed.
void VirtualCard::random(std::span<uint8_t> out)
{
    while (!out.empty()) {
        const HmacKey *key = card_key_of(0);
        const std::optional<Challenge> draw = key ? challenge(*key, random_draws_++) : std::nullopt;
        const Challenge bytes = draw.value_or(Challenge{});
        const std::size_t n = std::min(out.size(), bytes.size());
        std::copy_n(bytes.begin(), n, out.begin());
        out = out.subspan(n);
    }
}

void VirtualCard::get_challenge(const Command &c, Answer &out, Exchange &)
{
    if (!c.expects_answer_only() || (c.p3 != 0 && c.p3 != kChallengeSize)) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || c.p2 != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    CardChallenge bytes{};
    random(bytes);
    challenge_.leave(bytes);  // for a ciphered VERIFY or CHANGE PIN, the next command
    out.append(bytes);
    out.status(Sw::ok);
}

void VirtualCard::open_session(const Command &c, Answer &out, Exchange &x)
{
    x.in_stream = false;
    if (session_) {
        end_session();  // the card ends the running session
        out.only(Sw::out_of_order);
        return;
    }
    const std::optional<OpenForm> asked = open_form(c);
    const uint8_t key = c.p1 & kKeyIndexMask;
    if (!asked || key == 0 || key > kKeyIndexes) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const OpenForm form = *asked;
    if (!c.carries_data(true) || c.p3 != kSamChallengeSize) {
        out.only(Sw::wrong_length);
        return;
    }
    std::span<const uint8_t> record;
    if (!open_record(c, form, key, out, record))
        return;
    // The answer data must fit a short answer: not so with a long record.
    const std::size_t head = (form == OpenForm::r24 ? 1 : 0) + 4 +
                             (form == OpenForm::r3  ? 4
                              : x.unratified_before ? 2
                                                    : 0);
    if (head + record.size() > kLongestOpenAnswer) {
        out.only(Sw::wrong_length);
        return;
    }
    if (image_.transaction_counter == 0) {
        out.only(Sw::counter_zero);
        return;
    }
    open_answer(form, key, x, record, out);

    // The session key comes from the open answer data as the SAM gets it.
    const HmacKey *card = card_key_of(key - 1u);
    const std::optional<Mac> session_key_bytes =
        card ? open_session_key(*card, c.data(), out.bytes()) : std::nullopt;
    if (!session_key_bytes) {
        out.only(Sw::technical_problem);
        return;
    }
    start_session(key, *session_key_bytes, out.bytes());
    out.status(Sw::ok);
}

std::optional<VirtualCard::OpenForm> VirtualCard::open_form(const Command &c) const
{
    const uint8_t low = c.p2 & 0x07;
    const OpenForm form = (c.p1 & kOpenRevision24) != 0 ? OpenForm::r24 : OpenForm::r1;
    switch (image_.revision) {
    case Revision::r1:
        if (low != 0 || form == OpenForm::r24)
            return std::nullopt;
        break;
    case Revision::r2:
        if (low != 0)
            return std::nullopt;
        break;
    case Revision::r3:
        // The older forms as a revision 2 card; extended and PKI: not here.
        if (low == kOpenRevision3)
            return OpenForm::r3;
        if (low != 0)
            return std::nullopt;
        break;
    }
    return form;
}

bool VirtualCard::open_record(const Command &c, OpenForm form, uint8_t key, Answer &out,
                              std::span<const uint8_t> &record)
{
    const auto record_number =
        static_cast<uint8_t>((form == OpenForm::r3 ? c.p1 : c.p1 & ~kOpenRevision24) >> 3);
    if (record_number == 0)
        return true;
    const FileDef *file = file_for(static_cast<uint8_t>(c.p2 >> 3), out);
    if (file == nullptr)
        return false;
    if (file->type == FileType::binary) {
        out.only(Sw::incompatible_file);
        return false;
    }
    // Read as in the session it opens.
    if (!allowed(*file, Operation::read, key, out))
        return false;
    if (record_number > file->records) {
        out.only(Sw::record_not_found);
        return false;
    }
    record = image_.contents(*file, image_.data)
                 .subspan((record_number - 1u) * file->record_size, file->record_size);
    return true;
}

void VirtualCard::open_answer(OpenForm form, uint8_t key, const Exchange &x,
                              std::span<const uint8_t> record, Answer &out)
{
    // The card's challenge: the transaction counter before this open, and a
    // random byte.
    const uint32_t tc = image_.transaction_counter;
    Challenge card_challenge = {static_cast<uint8_t>(tc >> 16), static_cast<uint8_t>(tc >> 8),
                                static_cast<uint8_t>(tc), 0};
    random(std::span(card_challenge).last(1));
    const KeyRef &ref = image_.keys[key - 1u];
    if (form == OpenForm::r24)
        out.push(ref.kvc);
    out.append(card_challenge);
    if (form == OpenForm::r3) {
        const std::array<uint8_t, 4> info = {static_cast<uint8_t>(x.unratified_before ? 1 : 0),
                                             ref.kif, ref.kvc, static_cast<uint8_t>(record.size())};
        out.append(info);
    } else if (x.unratified_before) {
        // Not ratified: the low 2 bytes of the number of sessions committed.
        const std::array<uint8_t, 2> ratification = {static_cast<uint8_t>(sessions_committed_ >> 8),
                                                     static_cast<uint8_t>(sessions_committed_)};
        out.append(ratification);
    }
    out.append(record);
}

// The open takes one from the transaction counter; the session works on a
// copy of the data and its digest starts with the open answer data.
void VirtualCard::start_session(uint8_t key, const Mac &session_key,
                                std::span<const uint8_t> open_answer)
{
    --image_.transaction_counter;
    work_ = image_.data;
    session_ = true;
    session_key_ = key;
    buffer_used_ = 0;
    postponed_size_ = 0;
    sv_done_ = false;
    mac_.start(session_key);
    mac_.feed(open_answer);  // the status word is not appended yet
}

// CLOSE SECURE SESSION (P1 00 or 80, the SAM's signature) and ABORT (8E 00 00
// 00). Either ends the session; only a close whose signature is right
// commits it.
void VirtualCard::close_session(const Command &c, Answer &out, Exchange &x)
{
    x.in_stream = false;
    const bool was_open = session_;
    session_ = false;
    if (c.expects_answer_only() && c.p3 == 0) {
        mac_.stop();
        if (!was_open)
            out.only(Sw::out_of_order);
        else if (c.p1 != 0 || c.p2 != 0)
            out.only(Sw::wrong_parameters);
        else
            out.only(Sw::ok);
        return;
    }
    if (!c.carries_data(true) || c.p3 != 4) {
        mac_.stop();
        out.only(Sw::wrong_length);
        return;
    }
    if ((c.p1 != 0 && c.p1 != kCloseRatifyNow) || c.p2 != 0) {
        mac_.stop();
        out.only(Sw::wrong_parameters);
        return;
    }
    if (!was_open) {
        out.only(Sw::out_of_order);
        return;
    }
    const std::optional<SessionMac::Signatures> signatures = mac_.finish();
    if (!signatures) {
        out.only(Sw::technical_problem);
        return;
    }
    if (!std::ranges::equal(c.data(), signatures->sam)) {
        out.only(Sw::sam_signature_wrong);
        return;
    }
    image_.data = work_;
    ratified_ = c.p1 == kCloseRatifyNow;
    ratification_pending_ = !ratified_;
    ++sessions_committed_;
    Signature mine = signatures->card;
    if (wrong_signature_)
        mine[0] ^= 0xFF;
    out.append(std::span(postponed_).first(postponed_size_));
    out.append(mine);
    out.status(Sw::ok);
}

// INVALIDATE (04) / REHABILITATE (44) 00 00 00, in a session.
void VirtualCard::invalidate(const Command &c, Answer &out, Exchange &)
{
    if (!c.expects_answer_only() || c.p3 != 0) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || c.p2 != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    if (!session_) {
        out.only(Sw::security);
        return;
    }
    const bool invalidate = c.ins == kInsInvalidate;
    if (work_.invalidated == invalidate) {
        out.only(Sw::out_of_order);
        return;
    }
    if (!reserve(0, out))
        return;
    work_.invalidated = invalidate;
    out.status(Sw::ok);
}

}  // namespace talvolink::sim
