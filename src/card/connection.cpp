#include "card/connection.h"

#include "core/state.h"

namespace talvo::card {

Status select(uint8_t) { return status::TALVO_E_NOT_AVAILABLE; }
Status connect(uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }
Status disconnect() { return status::TALVO_E_NOT_AVAILABLE; }
uint16_t last_status_word() { return g_state.card_sw; }

}  // namespace talvo::card
