// B-prime numbered data frames that carry one APDU each: COM_R and COM_RA.
#pragma once

#include <cstdint>
#include <span>

#include "bprime/frame.h"
#include "core/status.h"

namespace talvo::bprime {

// The longest APDU one COM_R frame carries; COM_RA carries the UID too.
inline constexpr uint16_t kComRMaxApdu = 249;
inline constexpr uint16_t kComRaMaxApdu = kComRMaxApdu - kUidSize;

// The APDU fits the frame (at most kComRMaxApdu, kComRaMaxApdu bytes): the
// exported functions refuse longer ones. resp and resp_len may be null.
Status com_r(uint8_t addr_low, uint8_t addr_high, std::span<const uint8_t> apdu, uint8_t *resp,
             uint8_t *resp_len);
Status com_ra(uint8_t addr_low, uint8_t addr_high, std::span<const uint8_t, kUidSize> uid,
              std::span<const uint8_t> apdu, uint8_t *resp, uint8_t *resp_len);

}  // namespace talvo::bprime
