#include "bprime/data_frames.h"

namespace talvo::bprime {

Status com_r(uint8_t, uint8_t, const uint8_t *, uint8_t, uint8_t *, uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }
Status com_ra(uint8_t, uint8_t, const uint8_t *, const uint8_t *, uint8_t, uint8_t *, uint8_t *) { return status::TALVO_E_NOT_AVAILABLE; }

}  // namespace talvo::bprime
