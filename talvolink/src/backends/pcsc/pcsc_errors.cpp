#include "backends/pcsc/pcsc_errors.h"

#include <algorithm>
#include <array>

#include "talvolink.h"

namespace talvolink::pcsc {
namespace {

struct ErrorRow {
    LONG pcsc;
    int16_t status;
};

// Removal, absence, sharing, a missing service and a timeout each keep a
// status of their own.
constexpr std::array<ErrorRow, 19> kErrors = {{
    {static_cast<LONG>(SCARD_E_NO_SERVICE), TALVOLINK_E_NO_SERVICE},
    {static_cast<LONG>(SCARD_E_SERVICE_STOPPED), TALVOLINK_E_NO_SERVICE},
    {static_cast<LONG>(SCARD_E_NO_SMARTCARD), TALVOLINK_E_NO_CARD},
    {static_cast<LONG>(SCARD_W_REMOVED_CARD), TALVOLINK_E_CARD_GONE},
    {static_cast<LONG>(SCARD_W_RESET_CARD), TALVOLINK_E_CARD_RESET},
    {static_cast<LONG>(SCARD_W_UNPOWERED_CARD), TALVOLINK_E_NOT_ACTIVATED},
    {static_cast<LONG>(SCARD_W_UNRESPONSIVE_CARD), TALVOLINK_E_MUTE},
    {static_cast<LONG>(SCARD_E_TIMEOUT), TALVOLINK_E_MUTE},
    {static_cast<LONG>(SCARD_E_SHARING_VIOLATION), TALVOLINK_E_SHARING},
    {static_cast<LONG>(SCARD_E_UNKNOWN_READER), TALVOLINK_E_READER_GONE},
    {static_cast<LONG>(SCARD_E_READER_UNAVAILABLE), TALVOLINK_E_READER_GONE},
    {static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE), TALVOLINK_E_UNKNOWN_READER},
    {static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER), TALVOLINK_E_BUFFER_TOO_SMALL},
    {static_cast<LONG>(SCARD_E_INVALID_PARAMETER), TALVOLINK_E_PARAMETER},
    {static_cast<LONG>(SCARD_E_INVALID_VALUE), TALVOLINK_E_PARAMETER},
    {static_cast<LONG>(SCARD_E_PROTO_MISMATCH), TALVOLINK_E_NOT_SUPPORTED},
    {static_cast<LONG>(SCARD_E_UNSUPPORTED_FEATURE), TALVOLINK_E_NOT_SUPPORTED},
    {static_cast<LONG>(SCARD_W_UNSUPPORTED_CARD), TALVOLINK_E_NOT_SUPPORTED},
    {static_cast<LONG>(SCARD_E_CARD_UNSUPPORTED), TALVOLINK_E_NOT_SUPPORTED},
}};

}  // namespace

int16_t to_status(LONG rv)
{
    if (rv == static_cast<LONG>(SCARD_S_SUCCESS))
        return 0;
    const auto *row = std::ranges::find(kErrors, rv, &ErrorRow::pcsc);
    return row != kErrors.end() ? row->status : int16_t{TALVOLINK_E_PCSC};
}

}  // namespace talvolink::pcsc
