#include "bprime/link_commands.h"

namespace talvo::bprime {

Status configure_reader() { return status::TALVO_E_NOT_AVAILABLE; }
Status apgen(uint8_t, int32_t, int32_t, uint8_t, uint8_t *, uint8_t *, uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }
Status attrib(uint8_t, uint8_t, const uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }
Status disc(uint8_t, uint8_t) { return status::TALVO_E_NOT_AVAILABLE; }
Status wait() { return status::TALVO_E_NOT_AVAILABLE; }

}  // namespace talvo::bprime
