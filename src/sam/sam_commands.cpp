#include "sam/sam_commands.h"

namespace talvo::sam {

Status select_diversifier(const uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }
Status get_challenge(uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }
Status digest_init(uint8_t, uint8_t, const uint8_t *, uint16_t) { return status::TALVO_E_NOT_AVAILABLE; }
Status digest_init_old(uint8_t, const uint8_t *, uint16_t) { return status::TALVO_E_NOT_AVAILABLE; }
Status digest_update(const uint8_t *, uint16_t) { return status::TALVO_E_NOT_AVAILABLE; }
Status digest_close(uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }
Status digest_authenticate(const uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }

}  // namespace talvo::sam
