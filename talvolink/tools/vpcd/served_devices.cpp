#include "served_devices.h"

#include <algorithm>

namespace vpcd {
namespace {

constexpr std::array<uint8_t, 13> with_check(std::array<uint8_t, 13> atr)
{
    uint8_t tck = 0;
    for (std::size_t i = 1; i + 1 < atr.size(); ++i)
        tck ^= atr[i];
    atr.back() = tck;
    return atr;
}

constexpr std::array<uint8_t, 13> kContactlessAtr = with_check({
    0x3B, 0x88, 0x80, 0x01,  // TS, T0 (8 historical bytes), TD1 (T=0), TD2 (T=1)
    0x00, 0x00, 0x00, 0x00,  // ATQB application data
    0x00, 0x81, 0x71,  // ATQB protocol info: 106 kbit/s, 256-byte frames, ISO/IEC 14443-4, FWI 7
    0x00,              // MBLI and CID nibble
    0x00,              // TCK
});

constexpr std::array<uint8_t, 5> kGetUid = {0xFF, 0xCA, 0x00, 0x00, 0x00};

}  // namespace

// A revision 1 card's own 20-byte ATR, which carries its identification.
std::span<const uint8_t> ServedCard::atr() const
{
    if (card_.image().revision == talvolink::sim::Revision::r1)
        return card_.atr();
    return kContactlessAtr;
}

std::size_t ServedCard::process(std::span<const uint8_t> cmd, std::span<uint8_t> ans)
{
    if (!std::ranges::equal(cmd, kGetUid)) {
        ++commands_;
        return card_.process(cmd, ans);
    }
    const std::array<uint8_t, 4> uid = card_.uid();
    if (ans.size() < uid.size() + 2)
        return 0;
    std::ranges::copy(uid, ans.begin());
    ans[uid.size()] = 0x90;
    ans[uid.size() + 1] = 0x00;
    return uid.size() + 2;
}

}  // namespace vpcd
