// Card channel choice, connection with the serial number, disconnection.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace talvo::card {

Status select(uint8_t channel);
Status connect(uint8_t *serial);
Status disconnect();
uint16_t last_status_word();

}  // namespace talvo::card
