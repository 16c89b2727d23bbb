#include "card/secure_session.h"

namespace talvo::card {

Status open_secure_session(uint8_t, uint8_t, const uint8_t *, uint8_t *, uint16_t *) { return status::TALVO_E_NOT_AVAILABLE; }
Status close_secure_session(const uint8_t *, uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }

}  // namespace talvo::card
