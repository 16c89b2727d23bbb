// What every B-prime frame shares: the address byte, the frame buffer and its
// one exchange through the driver, and the delivery of answer data to a caller.
//
// A frame is: address byte, command or control byte, data, two check bytes.
// The library counts the check bytes in every length but never writes or
// reads them; the driver fills them in a request and leaves them at the end
// of an answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/status.h"

namespace talvo::bprime {

inline constexpr std::size_t kApgenBufferSize = 128;
inline constexpr std::size_t kFrameBufferSize = 254;
inline constexpr std::size_t kCheckBytes = 2;
inline constexpr std::size_t kUidSize = 4;  // the card UID that APGEN returns
inline constexpr uint8_t kFill = 0xCC;      // left in the unwritten check positions

// Address byte of the commands that take two nibbles: the high nibble's low
// four bits in bits 7 to 4, the low nibble's in bits 3 to 0.
constexpr uint8_t address_byte(uint8_t addr_low, uint8_t addr_high)
{
    return static_cast<uint8_t>((addr_high & 0x0F) << 4 | (addr_low & 0x0F));
}

// A frame buffer, local to one call: filled with kFill, then written with the
// request, then overwritten by the answer.
template <std::size_t Size>
constexpr std::array<uint8_t, Size> filled_buffer()
{
    std::array<uint8_t, Size> buffer{};
    buffer.fill(kFill);
    return buffer;
}

struct Answer {
    Status status;                   // the driver's; the bytes are empty unless 0
    std::span<const uint8_t> bytes;  // the answer frame, check bytes included
};

// Sends the buffer's first request_len bytes (check bytes included) with one
// driver exchange and receives the answer into the same buffer, its whole
// size offered as capacity. The answer never reaches past the buffer, whatever
// count the driver reports.
Answer exchange(std::span<uint8_t> buffer, std::size_t request_len);

// Copies data to a caller's buffer of *count bytes, at most that many, and
// sets *count to the number copied. Returns true when data had to be cut.
bool deliver(std::span<const uint8_t> data, uint8_t *out, uint8_t *count);

}  // namespace talvo::bprime
