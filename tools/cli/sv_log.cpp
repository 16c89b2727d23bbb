#include "sv_log.h"

#include <algorithm>

namespace cli {
namespace {

template <std::size_t N>
std::array<uint8_t, N> bytes_at(std::span<const uint8_t> record, std::size_t at)
{
    std::array<uint8_t, N> out{};
    std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
    return out;
}

}  // namespace

int32_t signed_bytes(std::span<const uint8_t> b)
{
    uint32_t v = 0;
    for (const uint8_t byte : b)
        v = v << 8 | byte;
    const uint32_t sign = 1u << (8 * b.size() - 1);
    return static_cast<int32_t>(v ^ sign) - static_cast<int32_t>(sign);
}

uint32_t unsigned_bytes(std::span<const uint8_t> b)
{
    uint32_t v = 0;
    for (const uint8_t byte : b)
        v = v << 8 | byte;
    return v;
}

std::optional<SvLogEntry> sv_log_entry(std::span<const uint8_t> l, bool reload)
{
    if (l.size() < (reload ? kReloadLogSize : kDebitLogSize) ||
        std::ranges::all_of(l, [](uint8_t b) { return b == 0; }))
        return std::nullopt;
    SvLogEntry e;
    if (reload) {
        // date(2) free KVC free balance(3) amount(3) time(2) SAM(4) SAM TNum(3) SV TNum(2)
        e.date = bytes_at<2>(l, 0);
        e.time = bytes_at<2>(l, 11);
        e.amount = signed_bytes(l.subspan(8, 3));
        e.balance = signed_bytes(l.subspan(5, 3));
        e.kvc = l[3];
        e.sam = bytes_at<4>(l, 13);
        e.sam_transaction_number = unsigned_bytes(l.subspan(17, 3));
        e.sv_transaction_number = static_cast<uint16_t>(unsigned_bytes(l.subspan(20, 2)));
    } else {
        // amount(2) date(2) time(2) KVC SAM(4) SAM TNum(3) balance(3) SV TNum(2)
        e.amount = signed_bytes(l.subspan(0, 2));
        e.date = bytes_at<2>(l, 2);
        e.time = bytes_at<2>(l, 4);
        e.kvc = l[6];
        e.sam = bytes_at<4>(l, 7);
        e.sam_transaction_number = unsigned_bytes(l.subspan(11, 3));
        e.balance = signed_bytes(l.subspan(14, 3));
        e.sv_transaction_number = static_cast<uint16_t>(unsigned_bytes(l.subspan(17, 2)));
    }
    return e;
}

}  // namespace cli
