// The SAM commands of a secure session: one class-0x94 APDU each.
//
// Each returns 0, the exchange's status, TALVO_E_TOO_SHORT for an answer of
// fewer than 2 bytes, or what the SAM's status word maps to in that command.
// Outputs are written only on 0. Data longer than a command carries is
// refused with TALVO_E_LENGTH before anything is sent.
//
// The exported functions have checked the application's arguments and
// forgotten the last status word (sam::forget_status_word) before they call
// these.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "calypso/instructions.h"
#include "core/status.h"

namespace talvo::sam {

inline constexpr uint16_t kDigestInitMaxData = 249;
inline constexpr uint16_t kDigestInitOldMaxData = 251;
inline constexpr uint16_t kDigestUpdateMaxData = 123;

inline constexpr std::size_t kDiversifierSize = 8;
inline constexpr std::size_t kResultSize = 4;  // challenge, SAM signature, card signature

Status select_diversifier(std::span<const uint8_t, kDiversifierSize> diversifier);
Status get_challenge(std::span<uint8_t, kResultSize> challenge);
Status digest_init(uint8_t key_id, uint8_t key_version, std::span<const uint8_t> data);
Status digest_init_old(uint8_t key_number, std::span<const uint8_t> data);
Status digest_update(std::span<const uint8_t> data);
Status digest_close(std::span<uint8_t, kResultSize> mac);
Status digest_authenticate(std::span<const uint8_t, kResultSize> card_mac);

inline constexpr std::size_t kHeaderSize = 5;  // CLA INS P1 P2 P3
using Header = std::array<uint8_t, kHeaderSize>;

// A command's buffer: the APDU is written from its start, then the answer is
// received into the whole of it, its size being the answer capacity.
template <std::size_t Size>
struct Apdu {
    std::array<uint8_t, Size> buffer{};
    std::size_t length = kHeaderSize;

    explicit Apdu(const Header &header) { std::copy(header.begin(), header.end(), buffer.begin()); }

    // The caller has made sure that the part fits.
    void append(std::span<const uint8_t> part)
    {
        std::copy(part.begin(), part.end(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        length += part.size();
    }
};

// A DIGEST UPDATE assembled in place by the card exchanges of a session, so
// that each part of its data is copied once, into the buffer that is sent.
class DigestUpdate {
public:
    // CLA INS P1 P2 P3; P3, the data length, is set when it is sent.
    static constexpr Header kHeader = {calypso::kSamClass, calypso::kInsDigestUpdate, 0x00, 0x00,
                                       0x00};

    DigestUpdate() : apdu_(kHeader) {}

    std::size_t data_size() const { return apdu_.length - kHeaderSize; }

    // The caller has made sure that the part fits: at most
    // kDigestUpdateMaxData bytes of data in all.
    void append(std::span<const uint8_t> part) { apdu_.append(part); }

    // A SAM command of its own: forgets the last status word first.
    Status send();

private:
    friend Status digest_update(std::span<const uint8_t> data);
    Status transmit();

    Apdu<kHeaderSize + kDigestUpdateMaxData> apdu_;
};

}  // namespace talvo::sam
