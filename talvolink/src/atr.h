// Reading an answer to reset (ISO/IEC 7816-3): where its historical bytes are.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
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

}  // namespace talvolink
