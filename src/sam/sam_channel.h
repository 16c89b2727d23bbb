// The SAM's contact slot: slot choice, power, APDU exchange, last status word.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace talvo::sam {

Status select(uint8_t slot);
Status connect(uint8_t *atr, uint16_t *atr_len);
Status disconnect();
// Traces both directions and sets the SAM status word; judges nothing.
Status exchange(const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans, uint16_t *ans_len);
uint16_t last_status_word();

}  // namespace talvo::sam
