// The ISO/IEC 14443-3 type B check bytes (CRC_B): CRC-16 with polynomial
// x^16 + x^12 + x^5 + 1 processed LSB first (0x8408 reflected), preset 0xFFFF,
// final ones' complement, sent least significant byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace talvolink::sim {

constexpr uint16_t crc_b(std::span<const uint8_t> bytes)
{
    uint16_t crc = 0xFFFF;
    for (const uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0x8408)
                                 : static_cast<uint16_t>(crc >> 1);
    }
    return static_cast<uint16_t>(~crc);
}

// The two check bytes in transmission order.
constexpr std::array<uint8_t, 2> crc_b_bytes(std::span<const uint8_t> bytes)
{
    const uint16_t crc = crc_b(bytes);
    return {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
}

}  // namespace talvolink::sim
