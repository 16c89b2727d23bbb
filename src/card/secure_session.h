// Opening and closing a Calypso secure session on the card.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace talvo::card {

Status open_secure_session(uint8_t p1, uint8_t p2, const uint8_t *challenge, uint8_t *answer,
                           uint16_t *answer_len);
Status close_secure_session(const uint8_t *mac, uint8_t *card_mac);

}  // namespace talvo::card
