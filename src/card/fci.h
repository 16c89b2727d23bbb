// The card serial number in the file control information of the Calypso
// application: BER-TLV chain 6F / A5 / BF0C / C7.
#pragma once

#include <cstdint>

namespace talvo {

// Reads one element at *pos (position 0 when pos is null) of data holding
// limit bytes. Returns 1 and fills the outputs present when an element whose
// header and value lie within the data was read; 0 otherwise.
int Calypso_TlvNext(const uint8_t *data, uint16_t limit, uint16_t *pos, uint16_t *tag,
                    uint16_t *len, const uint8_t **value);

// Non-zero when a serial number was found; serial (8 bytes, may be null)
// then holds the last one found, right-aligned behind zero bytes.
int Calypso_FciFindSerial(const uint8_t *data, uint16_t len, uint8_t *serial);

}  // namespace talvo
