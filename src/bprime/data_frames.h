// B-prime numbered data frames that carry one APDU each: COM_R and COM_RA.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace talvo::bprime {

// The longest APDU one COM_R frame carries (COM_RA: 4 bytes fewer, for the UID).
inline constexpr uint16_t kComRMaxApdu = 249;

Status com_r(uint8_t addr_low, uint8_t addr_high, const uint8_t *apdu, uint8_t apdu_len,
             uint8_t *resp, uint8_t *resp_len);
Status com_ra(uint8_t addr_low, uint8_t addr_high, const uint8_t *uid, const uint8_t *apdu,
              uint8_t apdu_len, uint8_t *resp, uint8_t *resp_len);

}  // namespace talvo::bprime
