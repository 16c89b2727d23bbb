#include "card/fci.h"

namespace talvo {

int Calypso_TlvNext(const uint8_t *, uint16_t, uint16_t *, uint16_t *, uint16_t *, const uint8_t **) { return 0; }
int Calypso_FciFindSerial(const uint8_t *, uint16_t, uint8_t *) { return 0; }

}  // namespace talvo
