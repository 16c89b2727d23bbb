// The entries of the stored value's logs: the reload log's records (22
// bytes) and the debit log's (19), as sv tells them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cli {

inline constexpr std::size_t kReloadLogSize = 22;
inline constexpr std::size_t kDebitLogSize = 19;

struct SvLogEntry {
    std::array<uint8_t, 2> date{}, time{};
    int32_t amount = 0;  // a debit's is negative
    int32_t balance = 0;
    uint8_t kvc = 0;
    std::array<uint8_t, 4> sam{};  // the SAM's serial number
    uint32_t sam_transaction_number = 0;
    uint16_t sv_transaction_number = 0;
};

// The entry of a log record; nothing for a record too short for one or all
// zeros (no entry yet).
std::optional<SvLogEntry> sv_log_entry(std::span<const uint8_t> record, bool reload);

// Big-endian two's complement and unsigned numbers of 1 to 4 bytes.
int32_t signed_bytes(std::span<const uint8_t> bytes);
uint32_t unsigned_bytes(std::span<const uint8_t> bytes);

}  // namespace cli
