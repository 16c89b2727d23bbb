// Command parsing and answer building shared by the virtual card and SAM.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "calypso/application_type.h"
#include "calypso/file_identifiers.h"
#include "calypso/instructions.h"
#include "calypso/status_words.h"

namespace talvolink::sim {

// An answer to reset with its check byte TCK (the last byte): the XOR of
// every byte from T0 to the one before it.
template <std::size_t N>
constexpr std::array<uint8_t, N> with_check_byte(std::array<uint8_t, N> atr)
{
    uint8_t tck = 0;
    for (std::size_t i = 1; i + 1 < N; ++i)
        tck ^= atr[i];
    atr.back() = tck;
    return atr;
}

// The model names Calypso's numbers (common/calypso/) plainly.
using namespace calypso;

// Status words the virtual card and SAM answer, by what they answer them for.
enum class Sw : uint16_t {
    ok = kSwSuccess,
    postponed = kSwPostponed,      // card: done, the answer comes in the close; or cut short
    invalidated = kSwInvalidated,  // card: selected, but invalidated
    buffer_full = kSwBufferFull,   // card: the session's modification buffer is full
    wrong_length = kSwWrongLength,
    counter_zero = kSwCounterExhausted,  // card: the transaction counter is 0
    incompatible_file = kSwIncompatibleFile,
    security = kSwSecurity,  // card: no session, or a key index the file does not allow
    out_of_order = kSwConditions,
    no_current_ef = kSwNoCurrentEf,
    card_signature_wrong = kSwWrongSignature,  // SAM: the card's signature did not verify
    sam_signature_wrong = kSwWrongSignature,   // card: the SAM's signature did not verify
    wrong_p2 = kSwBadParameters,               // SAM: DIGEST INIT P2 00
    wrong_data = kSwWrongData,              // card: a counter out of range, a malformed data field;
                                            // SAM: DIGEST UPDATE MULTIPLE's entries malformed
    sv_wrong_parameters = kSwNotSupported,  // card: SV GET P1/P2 not supported
    file_not_found = kSwFileNotFound,
    record_not_found = kSwRecordNotFound,  // card: no such record; SAM: no such key
    sv_wrong_le = kSwIncorrectParameters,  // card: SV GET Le not that of its P2
    data_not_found = kSwDataNotFound,
    wrong_parameters = kSwWrongParameters,
    wrong_le = kSwWrongLe,  // low byte: the length to ask for
    unknown_instruction = kSwNoFunction,
    wrong_class = kSwWrongClass,
    technical_problem = kSwNoDiagnosis,
};

// A command APDU with its five header bytes. P3 is Lc when data follow,
// Le when nothing follows.
struct Command {
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    uint8_t p3 = 0;
    std::span<const uint8_t> bytes;  // the whole command

    // Header only: P3 is Le.
    bool expects_answer_only() const { return bytes.size() == 5; }
    // P3 data bytes follow the header, and an Le byte after them when
    // le_allowed is set.
    bool carries_data(bool le_allowed) const
    {
        const std::size_t body = 5u + p3;
        return bytes.size() == body || (le_allowed && bytes.size() == body + 1);
    }
    // The P3 data bytes; call only when carries_data() holds.
    std::span<const uint8_t> data() const { return bytes.subspan(5, p3); }
};

// What a session's digest takes of a command: all of it, but for the
// trailing Le byte of a command with data and an answer (CLA INS P1 P2 Lc,
// Lc bytes, Le), which the MAC leaves out so that contact and contactless
// sign alike.
inline std::span<const uint8_t> digested_part(std::span<const uint8_t> bytes)
{
    if (bytes.size() > 5 && bytes[4] != 0 && bytes.size() == 6u + bytes[4])
        return bytes.first(bytes.size() - 1);
    return bytes;
}

// Empty when the command is shorter than its five header bytes.
inline std::optional<Command> parse(std::span<const uint8_t> bytes)
{
    if (bytes.size() < 5)
        return std::nullopt;
    return Command{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes};
}

// An answer under construction: data, then one status word.
class Answer {
public:
    // The longest answer: 256 data bytes (READ BINARY with Le 00; a 250-byte
    // record is 252 with its status word) and the status word.
    static constexpr std::size_t kCapacity = 258;

    void append(std::span<const uint8_t> part)
    {
        if (len_ >= kCapacity - 2)
            return;
        const std::size_t n = std::min(part.size(), kCapacity - 2 - len_);
        std::copy_n(part.begin(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(len_));
        len_ += n;
    }
    void push(uint8_t byte) { append(std::span(&byte, 1)); }
    void status(uint16_t sw)
    {
        if (len_ > kCapacity - 2)
            return;
        bytes_[len_] = static_cast<uint8_t>(sw >> 8);
        bytes_[len_ + 1] = static_cast<uint8_t>(sw);
        len_ += 2;
    }
    void status(Sw sw) { status(static_cast<uint16_t>(sw)); }
    // Replaces whatever was built with the status word alone.
    void only(Sw sw)
    {
        len_ = 0;
        status(sw);
    }
    void only(uint16_t sw)
    {
        len_ = 0;
        status(sw);
    }

    std::span<const uint8_t> bytes() const { return std::span(bytes_).first(len_); }
    std::size_t data_size() const { return len_ >= 2 ? len_ - 2 : 0; }
    uint16_t sw() const
    {
        return len_ >= 2 ? static_cast<uint16_t>(bytes_[len_ - 2] << 8 | bytes_[len_ - 1]) : 0;
    }
    // Copies the answer into out, cut to out.size(); returns the count.
    std::size_t copy_to(std::span<uint8_t> out) const
    {
        const std::size_t n = std::min(len_, out.size());
        std::copy_n(bytes_.begin(), n, out.begin());
        return n;
    }

private:
    std::array<uint8_t, kCapacity> bytes_{};
    std::size_t len_ = 0;
};

// An answer of data to a command whose P3 is Le: Le 00 gives all of it,
// a shorter Le its first Le bytes, a longer one 6700 alone.
inline void answer_le(Answer &out, std::span<const uint8_t> data, uint8_t le, uint16_t sw)
{
    if (le != 0 && le > data.size()) {
        out.only(Sw::wrong_length);
        return;
    }
    out.append(le == 0 ? data : data.first(le));
    out.status(sw);
}
inline void answer_le(Answer &out, std::span<const uint8_t> data, uint8_t le)
{
    answer_le(out, data, le, static_cast<uint16_t>(Sw::ok));
}

}  // namespace talvolink::sim
