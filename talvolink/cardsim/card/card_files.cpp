// The virtual card's file commands: records, binary files, counters, and the
// access conditions and modification buffer they go through.
#include <algorithm>
#include <bitset>
#include <functional>

#include "cardsim/card/virtual_card.h"

namespace talvolink::sim {
namespace {

constexpr uint8_t kOneRecord = 0x04;         // READ/UPDATE/WRITE RECORD P2 low bits
constexpr uint8_t kFromRecord = 0x05;        // records from P1 on (rev 3)
constexpr uint8_t kBinarySfi = 0x80;         // READ/UPDATE/WRITE BINARY P1: 80 + SFI
constexpr std::size_t kLongestAnswer = 256;  // the data an Le of 00 allows
constexpr std::size_t kCounterSize = 3;
constexpr uint32_t kCounterMax = 0xFFFFFF;
constexpr uint8_t kPostponedValue = 4;  // entry length byte: itself and 3 value bytes

uint8_t sfi_of(uint8_t p2)
{
    return static_cast<uint8_t>(p2 >> 3);
}

std::size_t limit_of(uint8_t le)
{
    return le == 0 ? kLongestAnswer : le;
}

uint32_t get_counter(std::span<const uint8_t> at)
{
    return static_cast<uint32_t>(at[0] << 16 | at[1] << 8 | at[2]);
}

void put_counter(std::span<uint8_t> at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 16);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value);
}

// The counter after adding (increase) or taking away the amount; empty when
// it leaves 0..FFFFFF.
std::optional<uint32_t> apply(uint32_t value, uint32_t amount, bool increase)
{
    if (increase)
        return value + amount <= kCounterMax ? std::optional(value + amount) : std::nullopt;
    return amount <= value ? std::optional(value - amount) : std::nullopt;
}

}  // namespace

const FileDef *VirtualCard::file_for(uint8_t sfi, Answer &out)
{
    if (sfi == 0) {
        if (current_ != Current::ef) {
            out.only(Sw::no_current_ef);
            return nullptr;
        }
        return &image_.files[current_ef_];
    }
    const FileDef *file = image_.find_sfi(sfi);
    if (file == nullptr) {
        out.only(Sw::file_not_found);
        return nullptr;
    }
    current_ = Current::ef;
    current_ef_ = static_cast<uint8_t>(file - image_.files.data());
    return file;
}

bool VirtualCard::allowed(const FileDef &file, Operation op, Answer &out) const
{
    return allowed(file, op, session_ ? session_key_ : 0, out);
}

bool VirtualCard::allowed(const FileDef &file, Operation op, uint8_t session_key, Answer &out) const
{
    if (op != Operation::read && data().invalidated) {
        out.only(Sw::out_of_order);
        return false;
    }
    const Access &rule = file.rule(op);
    switch (rule.mode) {
    case Access::Mode::always:
        return true;
    case Access::Mode::never:
        out.only(Sw::out_of_order);
        return false;
    case Access::Mode::pin:
        if (!pin_presented_) {
            out.only(Sw::security);
            return false;
        }
        return true;
    case Access::Mode::session:
        if (session_key == 0 || (rule.keys != 0 && (rule.keys & (1u << session_key)) == 0)) {
            out.only(Sw::security);
            return false;
        }
        return true;
    }
    return false;
}

bool VirtualCard::reserve(std::size_t data_size, Answer &out)
{
    if (!session_)
        return true;
    // Revisions 1/2 count changes, revision 3 bytes (the data and 6 more).
    const std::size_t cost = image_.revision == Revision::r3 ? data_size + 6 : 1;
    if (buffer_used_ + cost > buffer_size()) {
        out.only(Sw::buffer_full);
        return false;
    }
    buffer_used_ += cost;
    return true;
}

// The record file of P2's SFI that the card may read from record P1 on;
// null with the status word in out otherwise.
const FileDef *VirtualCard::readable_records(const Command &c, Answer &out)
{
    const FileDef *file = file_for(sfi_of(c.p2), out);
    if (file == nullptr)
        return nullptr;
    if (file->type == FileType::binary) {
        out.only(Sw::incompatible_file);
        return nullptr;
    }
    if (!allowed(*file, Operation::read, out))
        return nullptr;
    // The SV logs are not read in a session after its SV operation.
    if (session_ && sv_done_ && (file->sfi == kSfiReloadLog || file->sfi == kSfiDebitLog)) {
        out.only(Sw::out_of_order);
        return nullptr;
    }
    if (c.p1 == 0 || c.p1 > file->records) {
        out.only(Sw::record_not_found);
        return nullptr;
    }
    return file;
}

void VirtualCard::read_record(const Command &c, Answer &out, Exchange &)
{
    if (!c.expects_answer_only()) {
        out.only(Sw::wrong_length);
        return;
    }
    const uint8_t mode = c.p2 & 0x07;
    if (mode != kOneRecord && (mode != kFromRecord || image_.revision != Revision::r3)) {
        out.only(Sw::wrong_parameters);  // also the ratification command, B2 00 00 00
        return;
    }
    const FileDef *file = readable_records(c, out);
    if (file == nullptr)
        return;
    const std::span<const uint8_t> bytes = image_.contents(*file, data());
    if (mode == kOneRecord) {
        answer_le(out, bytes.subspan((c.p1 - 1u) * file->record_size, file->record_size), c.p3);
        return;
    }
    // <record number> <length> <record>, as many whole records as fit.
    const std::size_t limit = limit_of(c.p3);
    std::size_t used = 0;
    for (unsigned r = c.p1; r <= file->records && used + 2 + file->record_size <= limit; ++r) {
        const std::array<uint8_t, 2> head = {static_cast<uint8_t>(r),
                                             static_cast<uint8_t>(file->record_size)};
        out.append(head);
        out.append(bytes.subspan((r - 1u) * file->record_size, file->record_size));
        used += 2 + file->record_size;
    }
    if (used == 0)
        out.only(Sw::wrong_length);
    else
        out.status(Sw::ok);
}

// B3 P1 SFI*8+5 04 54 02 offset length [Le]: length bytes at offset of the
// records from P1 on, as many as fit (6200 when the last record is not
// reached).
void VirtualCard::read_record_multiple(const Command &c, Answer &out, Exchange &)
{
    if (image_.revision != Revision::r3) {
        out.only(Sw::unknown_instruction);
        return;
    }
    if (!c.carries_data(true) || c.p3 != 4) {
        out.only(Sw::wrong_length);
        return;
    }
    const std::span<const uint8_t> d = c.data();
    if ((c.p2 & 0x07) != kFromRecord) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const FileDef *file = readable_records(c, out);
    if (file == nullptr)
        return;
    const std::size_t offset = d[2];
    const std::size_t length = d[3];
    if (d[0] != 0x54 || d[1] != 0x02 || length == 0 || offset + length > file->record_size) {
        out.only(Sw::wrong_data);
        return;
    }
    const std::size_t limit =
        c.bytes.size() == 5u + c.p3 + 1 ? limit_of(c.bytes.back()) : kLongestAnswer;
    const std::span<const uint8_t> bytes = image_.contents(*file, data());
    unsigned r = c.p1;
    std::size_t used = 0;
    for (; r <= file->records && used + length <= limit; ++r, used += length)
        out.append(bytes.subspan((r - 1u) * file->record_size + offset, length));
    out.status(r > file->records ? Sw::ok : Sw::postponed);
}

// SEARCH RECORD MULTIPLE: data = flags, offset, N, N search bytes, at most
// N mask bytes (FF for the bytes the mask leaves out).
void VirtualCard::search_record_multiple(const Command &c, Answer &out, Exchange &)
{
    constexpr uint8_t kSearch = 0x07;           // P2 low bits
    constexpr uint8_t kAnyOffset = 0x80;        // flags: from the offset on
    constexpr uint8_t kWithFirstRecord = 0x01;  // flags: the first match follows
    constexpr std::size_t kSearchHeader = 3;    // flags, offset, N
    if (image_.revision != Revision::r3) {
        out.only(Sw::unknown_instruction);
        return;
    }
    if (!c.carries_data(true) || c.p3 < kSearchHeader + 1) {
        out.only(Sw::wrong_length);
        return;
    }
    if ((c.p2 & 0x07) != kSearch) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const FileDef *file = readable_records(c, out);
    if (file == nullptr)
        return;
    const std::span<const uint8_t> d = c.data();
    const uint8_t flags = d[0];
    const std::size_t offset = d[1];
    const std::size_t n = d[2];
    if (n == 0 || d.size() < kSearchHeader + n || d.size() > kSearchHeader + 2 * n ||
        offset + n > file->record_size) {
        out.only(Sw::wrong_data);
        return;
    }
    const std::span<const uint8_t> search = d.subspan(kSearchHeader, n);
    const std::span<const uint8_t> mask = d.subspan(kSearchHeader + n);
    const std::size_t last_offset = (flags & kAnyOffset) != 0 ? file->record_size - n : offset;
    const auto found_at = [&](std::span<const uint8_t> rec, std::size_t at) {
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t m = i < mask.size() ? mask[i] : 0xFF;
            if ((rec[at + i] & m) != (search[i] & m))
                return false;
        }
        return true;
    };
    const std::span<const uint8_t> bytes = image_.contents(*file, data());
    std::array<uint8_t, kMaxRecords> numbers{};
    std::size_t count = 0;
    for (unsigned r = c.p1; r <= file->records; ++r) {
        const std::span<const uint8_t> rec =
            bytes.subspan((r - 1u) * file->record_size, file->record_size);
        for (std::size_t at = offset; at <= last_offset; ++at) {
            if (found_at(rec, at)) {
                numbers[count++] = static_cast<uint8_t>(r);
                break;
            }
        }
    }
    const bool with_record = (flags & kWithFirstRecord) != 0 && count > 0;
    const std::size_t size = 1 + count + (with_record ? file->record_size : 0);
    const std::size_t limit =
        c.bytes.size() == 5u + c.p3 + 1 ? limit_of(c.bytes.back()) : kLongestAnswer;
    if (size > limit) {
        out.only(Sw::buffer_full);  // 6400: the answer would be too long
        return;
    }
    out.push(static_cast<uint8_t>(count));
    out.append(std::span(numbers).first(count));
    if (with_record)
        out.append(bytes.subspan((numbers[0] - 1u) * file->record_size, file->record_size));
    out.status(Sw::ok);
}

// UPDATE RECORD (DC) replaces the first bytes of the record, WRITE RECORD
// (D2) ORs them in; the rest of the record stays.
void VirtualCard::write_record(const Command &c, Answer &out, Exchange &)
{
    if (!c.carries_data(false) || c.p3 == 0) {
        out.only(Sw::wrong_length);
        return;
    }
    if ((c.p2 & 0x07) != kOneRecord) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const FileDef *file = file_for(sfi_of(c.p2), out);
    if (file == nullptr)
        return;
    if (file->type == FileType::binary) {
        out.only(Sw::incompatible_file);
        return;
    }
    if (c.p1 == 0 || c.p1 > file->records) {
        out.only(Sw::record_not_found);
        return;
    }
    // A cyclic file changes only through its newest record.
    if (file->type == FileType::cyclic && c.p1 != 1) {
        out.only(Sw::incompatible_file);
        return;
    }
    if (c.p3 > file->record_size) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!allowed(*file, Operation::update, out) || !reserve(c.p3, out))
        return;
    const std::span<uint8_t> rec =
        image_.contents(*file, data()).subspan((c.p1 - 1u) * file->record_size, c.p3);
    if (c.ins == kInsUpdateRecord)
        std::ranges::copy(c.data(), rec.begin());
    else
        std::ranges::transform(rec, c.data(), rec.begin(), std::bit_or<>{});
    out.status(Sw::ok);
}

// APPEND RECORD: the data, then 00s, become record 1 of the cyclic file; the
// others move one place back and the oldest is lost.
void VirtualCard::append_record(const Command &c, Answer &out, Exchange &)
{
    if (!c.carries_data(false) || c.p3 == 0) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || (c.p2 & 0x07) != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const FileDef *file = file_for(sfi_of(c.p2), out);
    if (file == nullptr)
        return;
    if (file->type != FileType::cyclic) {
        out.only(Sw::incompatible_file);
        return;
    }
    if (c.p3 > file->record_size) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!allowed(*file, Operation::append, out) || !reserve(c.p3, out))
        return;
    const std::span<uint8_t> bytes = image_.contents(*file, data());
    std::shift_right(bytes.begin(), bytes.end(), file->record_size);
    const std::span<uint8_t> first = bytes.first(file->record_size);
    std::ranges::fill(first, uint8_t{0});
    std::ranges::copy(c.data(), first.begin());
    out.status(Sw::ok);
}

namespace {

// READ/UPDATE/WRITE BINARY addressing: P1 80 + SFI and P2 the offset, or
// P1 P2 the offset in the current EF.
struct BinaryAddress {
    uint8_t sfi;
    std::size_t offset;
};

BinaryAddress binary_address(const Command &c)
{
    if ((c.p1 & kBinarySfi) != 0)
        return {static_cast<uint8_t>(c.p1 & 0x1F), c.p2};
    return {0, static_cast<std::size_t>(c.p1 << 8 | c.p2)};
}

}  // namespace

void VirtualCard::read_binary(const Command &c, Answer &out, Exchange &)
{
    if (!c.expects_answer_only()) {
        out.only(Sw::wrong_length);
        return;
    }
    const BinaryAddress at = binary_address(c);
    const FileDef *file = file_for(at.sfi, out);
    if (file == nullptr)
        return;
    if (file->type != FileType::binary) {
        out.only(Sw::incompatible_file);
        return;
    }
    if (!allowed(*file, Operation::read, out))
        return;
    if (at.offset >= file->size()) {
        out.only(Sw::record_not_found);
        return;
    }
    const std::span<const uint8_t> rest = image_.contents(*file, data()).subspan(at.offset);
    answer_le(out, rest.first(std::min(rest.size(), kLongestAnswer)), c.p3);
}

// UPDATE BINARY (D6) replaces the bytes, WRITE BINARY (D0) ORs them in.
void VirtualCard::write_binary(const Command &c, Answer &out, Exchange &)
{
    if (!c.carries_data(false) || c.p3 == 0) {
        out.only(Sw::wrong_length);
        return;
    }
    const BinaryAddress at = binary_address(c);
    const FileDef *file = file_for(at.sfi, out);
    if (file == nullptr)
        return;
    if (file->type != FileType::binary) {
        out.only(Sw::incompatible_file);
        return;
    }
    if (at.offset >= file->size()) {
        out.only(Sw::record_not_found);
        return;
    }
    if (at.offset + c.p3 > file->size()) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!allowed(*file, Operation::update, out) || !reserve(c.p3, out))
        return;
    const std::span<uint8_t> bytes = image_.contents(*file, data()).subspan(at.offset, c.p3);
    if (c.ins == kInsUpdateBinary)
        std::ranges::copy(c.data(), bytes.begin());
    else
        std::ranges::transform(bytes, c.data(), bytes.begin(), std::bit_or<>{});
    out.status(Sw::ok);
}

// INCREASE (32) / DECREASE (30) cnt SFI*8 03 amount [Le]: counter cnt of a
// counters file (1..), or 0 for a simulated counter.
void VirtualCard::increase_decrease(const Command &c, Answer &out, Exchange &)
{
    if (!c.carries_data(true) || c.p3 != kCounterSize) {
        out.only(Sw::wrong_length);
        return;
    }
    if ((c.p2 & 0x07) != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const FileDef *file = file_for(sfi_of(c.p2), out);
    if (file == nullptr)
        return;
    std::size_t at = 0;
    if (file->type == FileType::counters) {
        if (c.p1 == 0 || c.p1 > file->record_size / kCounterSize) {
            out.only(Sw::wrong_parameters);
            return;
        }
        at = (c.p1 - 1u) * kCounterSize;
    } else if (file->type == FileType::simulated_counter) {
        if (c.p1 != 0) {
            out.only(Sw::wrong_parameters);
            return;
        }
    } else {
        out.only(Sw::incompatible_file);
        return;
    }
    const bool increase = c.ins == kInsIncrease;
    if (!allowed(*file, increase ? Operation::increase : Operation::decrease, out))
        return;
    const std::span<uint8_t> counter = image_.contents(*file, data()).subspan(at, kCounterSize);
    const std::optional<uint32_t> value =
        apply(get_counter(counter), get_counter(c.data()), increase);
    if (!value) {
        out.only(Sw::wrong_data);
        return;
    }
    if (!reserve(kCounterSize, out))
        return;
    put_counter(counter, *value);
    std::array<uint8_t, kCounterSize> answer{};
    put_counter(answer, *value);
    // Revisions 1/2 give the new value of a session's change in the close
    // answer.
    if (session_ && image_.revision != Revision::r3 &&
        postponed_size_ + 1 + kCounterSize <= postponed_.size()) {
        postponed_[postponed_size_++] = kPostponedValue;
        std::ranges::copy(answer,
                          postponed_.begin() + static_cast<std::ptrdiff_t>(postponed_size_));
        postponed_size_ += kCounterSize;
        out.status(Sw::postponed);
        return;
    }
    out.append(answer);
    out.status(Sw::ok);
}

// INCREASE MULTIPLE (3A) / DECREASE MULTIPLE (38) 00 SFI*8 Lc {cnt amount}..
// [Le], revision 3: {cnt new value}.. Every counter is checked before any
// changes.
void VirtualCard::increase_decrease_multiple(const Command &c, Answer &out, Exchange &)
{
    if (image_.revision != Revision::r3) {
        out.only(Sw::unknown_instruction);
        return;
    }
    constexpr std::size_t kEntry = 1 + kCounterSize;
    if (!c.carries_data(true) || c.p3 == 0 || c.p3 % kEntry != 0) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || (c.p2 & 0x07) != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const FileDef *file = file_for(sfi_of(c.p2), out);
    if (file == nullptr)
        return;
    if (file->type != FileType::counters) {
        out.only(Sw::incompatible_file);
        return;
    }
    const bool increase = c.ins == kInsIncreaseMultiple;
    if (!allowed(*file, increase ? Operation::increase : Operation::decrease, out))
        return;
    const std::span<uint8_t> record = image_.contents(*file, data());
    const std::size_t counters = file->record_size / kCounterSize;
    const std::span<const uint8_t> d = c.data();
    std::array<uint32_t, 256 / kEntry> values{};
    std::bitset<256> seen;
    const std::size_t n = d.size() / kEntry;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t number = d[i * kEntry];
        if (number == 0 || number > counters || seen.test(number)) {
            out.only(Sw::wrong_data);
            return;
        }
        seen.set(number);
        const std::optional<uint32_t> value =
            apply(get_counter(record.subspan((number - 1u) * kCounterSize)),
                  get_counter(d.subspan(i * kEntry + 1)), increase);
        if (!value) {
            out.only(Sw::wrong_data);
            return;
        }
        values[i] = *value;
    }
    if (!reserve(d.size(), out))
        return;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t number = d[i * kEntry];
        put_counter(record.subspan((number - 1u) * kCounterSize), values[i]);
        std::array<uint8_t, kEntry> entry = {number};
        put_counter(std::span(entry).subspan(1), values[i]);
        out.append(entry);
    }
    out.status(Sw::ok);
}

}  // namespace talvolink::sim
