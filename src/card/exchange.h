// One card APDU over the current channel, with the digest feed of a session.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace talvo::card {

Status exchange(const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans, uint16_t *ans_len);

}  // namespace talvo::card
