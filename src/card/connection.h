// Card channel choice, connection with the serial number, disconnection.
#pragma once

#include <cstdint>

#include "core/status.h"

namespace talvo::card {

// Stores the channel (0xFF T=CL, 0xFE B-prime, else a contact slot) for the
// next card calls and traces it. Touches no reader. Returns 0.
Status select(uint8_t channel);
// Activates the card on the current channel and selects the Calypso
// application (over B-prime its master file). Only a success writes serial
// (8 bytes, may be null): over T=CL and contact the serial number found in
// the FCI, over B-prime four zero bytes and the APGEN UID.
Status connect(uint8_t *serial);
// Releases the card on the current channel, whether or not it was connected.
Status disconnect();
uint16_t last_status_word();

}  // namespace talvo::card
