// PC/SC return codes as driver statuses.
#pragma once

#include <cstdint>

#include "backends/pcsc/pcsc_api.h"

namespace talvolink::pcsc {

// The driver status for a PC/SC return code: 0 for SCARD_S_SUCCESS, one of
// the documented TALVOLINK_E_* values otherwise (TALVOLINK_E_PCSC for the
// codes the table does not name).
int16_t to_status(LONG rv);

// The code's name ("SCARD_E_NOT_TRANSACTED"), or null for a code it does
// not know.
const char *error_name(LONG rv);

// The status for a PC/SC call that returned rv; when that is
// TALVOLINK_E_PCSC the failure detail says which call and code:
// "SCardTransmit: 0x80100016 (SCARD_E_NOT_TRANSACTED)".
int16_t failure(const char *call, LONG rv);

// TALVOLINK_E_PCSC for any code, the failure detail saying which call and
// code as failure() does.
int16_t other_failure(const char *call, LONG rv);

}  // namespace talvolink::pcsc
