// Reading an answer to reset (ISO/IEC 7816-3): where its historical bytes are.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace talvolink {

// The historical bytes of an answer to reset, or nothing when it is malformed.
inline std::span<const uint8_t> historical_bytes(std::span<const uint8_t> atr)
{
    if (atr.size() < 2)
        return {};
    std::size_t at = 1;  // T0, then each TDi
    for (;;) {
        const auto present = static_cast<uint8_t>(atr[at] >> 4);
        const std::size_t last = at + static_cast<std::size_t>(std::popcount(present));
        if (last >= atr.size())
            return {};
        if ((present & 0x8) == 0) {
            const std::size_t count = atr[1] & 0x0F;
            const std::size_t start = last + 1;
            return start + count <= atr.size() ? atr.subspan(start, count)
                                               : std::span<const uint8_t>{};
        }
        at = last;
    }
}

// A Calypso revision 1 card as a PC/SC reader presents it: the 20-byte
// contactless ATR 3B 8F 80 01 (15 historical bytes, T=0 then T=1), the
// historical bytes 80 (compact TLV with a status), 5A (10 bytes of card
// issuer's data: startup information bytes 1-6, then the last 4 bytes of
// the serial number), 82 90 00, and TCK. The serial number's 4 bytes, or
// nothing for any other ATR (a SAM's contact ATR has the same historical
// bytes' form, behind other interface bytes).
inline std::optional<std::array<uint8_t, 4>> revision1_serial(std::span<const uint8_t> atr)
{
    constexpr std::array<uint8_t, 6> kHead = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x5A};
    constexpr std::array<uint8_t, 3> kTail = {0x82, 0x90, 0x00};
    constexpr std::size_t kSize = 20;
    constexpr std::size_t kSerialAt = 12;
    if (atr.size() != kSize || !std::ranges::equal(atr.first(kHead.size()), kHead) ||
        !std::ranges::equal(atr.subspan(kSize - 1 - kTail.size(), kTail.size()), kTail))
        return std::nullopt;
    std::array<uint8_t, 4> serial{};
    std::ranges::copy(atr.subspan(kSerialAt, serial.size()), serial.begin());
    return serial;
}

}  // namespace talvolink
