// The virtual card's core: loading an image, routing commands, faults and the
// answers held back for GET RESPONSE.
#include "cardsim/card/virtual_card.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "cardsim/route_table.h"

namespace talvolink::sim {

constexpr VirtualCard::Route VirtualCard::kRoutes[] = {
    {kInsSelect, &VirtualCard::select},
    {kInsGetData, &VirtualCard::get_data},
    {kInsReadRecord, &VirtualCard::read_record},
    {kInsReadRecordMultiple, &VirtualCard::read_record_multiple},
    {kInsSearchRecordMultiple, &VirtualCard::search_record_multiple},
    {kInsUpdateRecord, &VirtualCard::write_record},
    {kInsWriteRecord, &VirtualCard::write_record},
    {kInsAppendRecord, &VirtualCard::append_record},
    {kInsReadBinary, &VirtualCard::read_binary},
    {kInsUpdateBinary, &VirtualCard::write_binary},
    {kInsWriteBinary, &VirtualCard::write_binary},
    {kInsIncrease, &VirtualCard::increase_decrease},
    {kInsDecrease, &VirtualCard::increase_decrease},
    {kInsIncreaseMultiple, &VirtualCard::increase_decrease_multiple},
    {kInsDecreaseMultiple, &VirtualCard::increase_decrease_multiple},
    {kInsGetChallenge, &VirtualCard::get_challenge},
    {kInsOpenSession, &VirtualCard::open_session},
    {kInsCloseSession, &VirtualCard::close_session},
    {kInsInvalidate, &VirtualCard::invalidate},
    {kInsRehabilitate, &VirtualCard::invalidate},
    {kInsGetResponse, &VirtualCard::get_response},
    {kInsVerifyPin, &VirtualCard::verify_pin},
    {kInsChangePin, &VirtualCard::change_pin},
    {kInsSvGet, &VirtualCard::sv_get},
    {kInsSvReload, &VirtualCard::sv_operation},
    {kInsSvDebit, &VirtualCard::sv_operation},
    {kInsSvUndebit, &VirtualCard::sv_operation},
};
bool VirtualCard::routes(uint8_t ins)
{
    // In a member, where the private table is in reach.
    static_assert(instructions_distinct(kRoutes), "a card instruction routed twice");
    return std::ranges::find(kRoutes, ins, &Route::ins) != std::end(kRoutes);
}

VirtualCard::VirtualCard()
{
    reset();
}

void VirtualCard::reset()
{
    wrong_signature_ = false;
    defer_.reset();
    keys_ = default_keys();
    load(default_card_image());
}

// Every file lies inside CardData::bytes with sizes its commands can use: a
// counter file holds at least one counter, a binary file is one "record".
bool VirtualCard::fits(const CardImage &image)
{
    if (image.file_count > kMaxFiles || image.aid_size > kMaxAid)
        return false;
    // A stored value card keeps its logs in cyclic files long enough for an
    // entry.
    if (image.has_stored_value()) {
        const FileDef *reloads = image.find_sfi(kSfiReloadLog);
        const FileDef *debits = image.find_sfi(kSfiDebitLog);
        if (reloads == nullptr || reloads->type != FileType::cyclic ||
            reloads->record_size < kReloadLogSize || debits == nullptr ||
            debits->type != FileType::cyclic || debits->record_size < kDebitLogSize)
            return false;
    }
    return std::ranges::all_of(image.file_defs(), [](const FileDef &f) {
        const bool counter = f.type == FileType::counters || f.type == FileType::simulated_counter;
        return f.record_size > 0 && f.records > 0 && f.offset + f.size() <= kFileBytes &&
               (f.type == FileType::binary || f.record_size <= kMaxRecordSize) &&
               (f.type != FileType::binary || f.records == 1) && (!counter || f.record_size >= 3);
    });
}

bool VirtualCard::load(const CardImage &image)
{
    if (!fits(image))
        return false;
    end_session();
    image_ = image;
    build_atr();
    set_keys(keys_);
    current_ = Current::df;
    current_ef_ = 0;
    ratified_ = true;
    ratification_pending_ = false;
    sessions_committed_ = 0;
    random_draws_ = 0;
    held_.reset();
    pin_presented_ = false;
    challenge_.clear();
    sv_get_.clear();
    return true;
}

void VirtualCard::interrupt()
{
    end_session();
    held_.reset();
    pin_presented_ = false;
    challenge_.clear();
    sv_get_.clear();
    // A closed session not yet ratified stays so: no later command ratifies
    // it, and the next open reports it.
    ratification_pending_ = false;
}

void VirtualCard::deselect()
{
    constexpr uint8_t kRatificationCommandRequired = 0x04;  // application type bit
    if (ratification_pending_ && (image_.startup[2] & kRatificationCommandRequired) == 0)
        ratified_ = true;
    interrupt();
}

std::array<uint8_t, 4> VirtualCard::uid() const
{
    const auto &s = image_.serial;
    return {s[4], s[5], s[6], s[7]};
}

bool VirtualCard::peek_record(uint8_t sfi, uint8_t record,
                              std::span<uint8_t, kRecordSize> out) const
{
    const FileDef *file = image_.find_sfi(sfi);
    if (file == nullptr || file->type == FileType::binary || record == 0 || record > file->records)
        return false;
    const auto rec = image_.contents(*file, image_.data)
                         .subspan((record - 1u) * file->record_size, file->record_size);
    std::ranges::fill(out, uint8_t{0});
    std::copy_n(rec.begin(), std::min(rec.size(), out.size()), out.begin());
    return true;
}

void VirtualCard::set_keys(const Keys &keys)
{
    keys_ = keys;
    master_.clear();
    for (HmacKey &key : card_keys_)
        key.clear();
    card_keys_derived_.reset();
}

const HmacKey *VirtualCard::card_key_of(std::size_t index)
{
    if (!card_keys_derived_[index]) {
        card_keys_derived_[index] = true;
        if (!master_.ready())
            master_.set(keys_.master);
        std::optional<Mac> derived =
            card_key(master_, image_.serial, image_.keys[index].kif, image_.keys[index].kvc);
        if (derived) {
            card_keys_[index].set(*derived);
            wipe(*derived);
        }
    }
    return card_keys_[index].ready() ? &card_keys_[index] : nullptr;
}

void VirtualCard::set_wrong_signature(bool wrong)
{
    wrong_signature_ = wrong;
}

void VirtualCard::set_defer_answer(uint8_t ins, bool defer)
{
    defer_.set(ins, defer);
}

std::size_t VirtualCard::process(std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                                 std::optional<uint16_t> forced)
{
    Answer out;
    Exchange x;
    const std::optional<Command> c = parse(cmd);
    if (forced || !c || !serve_held(*c, out, x)) {
        held_.reset();
        challenge_.step();
        sv_get_.step();
        x.unratified_before = !ratified_;
        if (ratification_pending_) {
            ratified_ = true;
            ratification_pending_ = false;
        }
        if (forced) {
            out.only(*forced);
            if (cmd.size() >= 2 && (cmd[1] == kInsOpenSession || cmd[1] == kInsCloseSession))
                end_session();
        } else if (c) {
            dispatch(*c, out, x);
        } else {
            out.only(Sw::wrong_length);
        }

        if (c && defer_.test(c->ins) && out.sw() == static_cast<uint16_t>(Sw::ok) &&
            out.data_size() > 0) {
            defer_.reset(c->ins);
            held_ = out;
            held_in_stream_ = x.in_stream;
            out.only(static_cast<uint16_t>(static_cast<uint16_t>(Sw::wrong_le) |
                                           (out.data_size() & 0xFF)));
        }
    }

    // The command is digested before the answer is written: they may share
    // one buffer.
    const bool digested = session_ && x.in_stream;
    if (digested)
        mac_.feed(digested_part(cmd));
    const std::size_t n = out.copy_to(ans);
    if (digested)
        mac_.feed(out.bytes().first(n));
    return n;
}

// GET RESPONSE while an answer is held back: gives it, or 6C xx again for an
// Le that fits neither. Neither counts as a further command for ratification.
bool VirtualCard::serve_held(const Command &c, Answer &out, Exchange &x)
{
    if (!held_ || (c.cla != kClassIso && c.cla != kClassCalypso) || c.ins != kInsGetResponse ||
        !c.expects_answer_only() || c.p1 != 0 || c.p2 != 0)
        return false;
    x.in_stream = held_in_stream_;
    const std::size_t size = held_->data_size();
    if (c.p3 == 0 || c.p3 == size) {
        out = *held_;
        held_.reset();
    } else {
        out.only(static_cast<uint16_t>(static_cast<uint16_t>(Sw::wrong_le) | (size & 0xFF)));
    }
    return true;
}

// Revision 3 takes 00 and 94 for everything; revisions 1/2 take 94, and 00
// for the ISO commands SELECT and GET RESPONSE.
bool VirtualCard::class_taken(const Command &c) const
{
    if (c.cla == kClassCalypso)
        return true;
    if (c.cla != kClassIso)
        return false;
    return image_.revision == Revision::r3 || c.ins == kInsSelect || c.ins == kInsGetResponse;
}

void VirtualCard::dispatch(const Command &c, Answer &out, Exchange &x)
{
    // Revisions 1/2 take the SV commands in class FA only (6D00 on a card
    // without stored value, and for the other instructions).
    const bool sv = is_sv_instruction(c.ins);
    if (c.cla == kClassStoredValue && image_.revision != Revision::r3) {
        if (!sv || !image_.has_stored_value()) {
            out.only(Sw::unknown_instruction);
            return;
        }
    } else if (!class_taken(c) ||
               (sv && image_.has_stored_value() && image_.revision != Revision::r3)) {
        out.only(Sw::wrong_class);
        return;
    }
    const auto *route = std::ranges::find(kRoutes, c.ins, &Route::ins);
    if (route == std::end(kRoutes)) {
        out.only(Sw::unknown_instruction);
        return;
    }
    (this->*route->run)(c, out, x);
}

void VirtualCard::get_response(const Command &c, Answer &out, Exchange &)
{
    if (!c.expects_answer_only()) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || c.p2 != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    out.only(Sw::out_of_order);  // nothing is held back
}

}  // namespace talvolink::sim
