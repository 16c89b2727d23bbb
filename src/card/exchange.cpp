#include "card/exchange.h"

namespace talvo::card {

Status exchange(const uint8_t *, uint16_t, uint8_t *, uint16_t *) { return status::TALVO_E_NOT_AVAILABLE; }

}  // namespace talvo::card
