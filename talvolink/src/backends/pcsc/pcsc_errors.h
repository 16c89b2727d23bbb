// PC/SC return codes as driver statuses.
#pragma once

#include <cstdint>

#include "backends/pcsc/pcsc_api.h"

namespace talvolink::pcsc {

// The driver status for a PC/SC return code: 0 for SCARD_S_SUCCESS, one of
// the documented TALVOLINK_E_* values otherwise (TALVOLINK_E_PCSC for the
// codes the table does not name).
int16_t to_status(LONG rv);

}  // namespace talvolink::pcsc
