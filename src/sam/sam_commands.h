// The SAM commands of a secure session: one class-0x94 APDU each.
//
// Each returns 0, the exchange's status, TALVO_E_TOO_SHORT for an answer of
// fewer than 2 bytes, or what the SAM's status word maps to in that command.
// Outputs are written only on 0. Data longer than a command carries is
// refused with TALVO_E_LENGTH before anything is sent.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace talvo::sam {

inline constexpr uint16_t kDigestInitMaxData = 249;
inline constexpr uint16_t kDigestInitOldMaxData = 251;
inline constexpr uint16_t kDigestUpdateMaxData = 123;

Status select_diversifier(const uint8_t *diversifier);  // 8 bytes
Status get_challenge(uint8_t *challenge);               // 4 bytes out
Status digest_init(uint8_t key_id, uint8_t key_version, const uint8_t *data, uint16_t data_len);
Status digest_init_old(uint8_t key_number, const uint8_t *data, uint16_t data_len);
Status digest_update(const uint8_t *data, uint16_t data_len);
Status digest_close(uint8_t *mac);                    // 4 bytes out
Status digest_authenticate(const uint8_t *card_mac);  // 4 bytes

}  // namespace talvo::sam
