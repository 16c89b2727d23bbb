/*
 * Turns the result of a PC/SC call into the status a primitive returns, by linear search of two
 * constant tables: one gives statuses, the other names for messages. A caller hands the call's
 * name and result to failure(), which looks up the status and, for a code without a status row,
 * goes on to other_failure() to record the code in the failure detail. The tables are never
 * written, so the only state touched is that detail.
 */
#include "backends/pcsc/pcsc_errors.h"

#include <algorithm>
#include <array>

#include "failure_detail.h"
#include "talvolink.h"

namespace talvolink::pcsc {
namespace {

// One PC/SC code and its status. Several codes may share a status, so the mapping cannot be
// reversed: SCARD_E_TIMEOUT and SCARD_W_UNRESPONSIVE_CARD both give TALVOLINK_E_MUTE.
struct ErrorRow {
    LONG pcsc;
    int16_t status;
};

// Removal, absence, sharing, a missing service and a timeout each keep a
// status of their own.
constexpr auto kErrors = std::to_array<ErrorRow>({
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
});

struct NameRow {
    LONG pcsc;
    const char *name;
};

// The codes pcsc-lite and WinSCard share. pcsc-lite gives
// SCARD_E_UNSUPPORTED_FEATURE the value of SCARD_E_UNEXPECTED: the first
// row with a value names it.
#define TALVOLINK_PCSC_ERRORS(X)    \
    X(SCARD_F_INTERNAL_ERROR)       \
    X(SCARD_E_CANCELLED)            \
    X(SCARD_E_INVALID_HANDLE)       \
    X(SCARD_E_INVALID_PARAMETER)    \
    X(SCARD_E_INVALID_TARGET)       \
    X(SCARD_E_NO_MEMORY)            \
    X(SCARD_F_WAITED_TOO_LONG)      \
    X(SCARD_E_INSUFFICIENT_BUFFER)  \
    X(SCARD_E_UNKNOWN_READER)       \
    X(SCARD_E_TIMEOUT)              \
    X(SCARD_E_SHARING_VIOLATION)    \
    X(SCARD_E_NO_SMARTCARD)         \
    X(SCARD_E_UNKNOWN_CARD)         \
    X(SCARD_E_CANT_DISPOSE)         \
    X(SCARD_E_PROTO_MISMATCH)       \
    X(SCARD_E_NOT_READY)            \
    X(SCARD_E_INVALID_VALUE)        \
    X(SCARD_E_SYSTEM_CANCELLED)     \
    X(SCARD_F_COMM_ERROR)           \
    X(SCARD_F_UNKNOWN_ERROR)        \
    X(SCARD_E_INVALID_ATR)          \
    X(SCARD_E_NOT_TRANSACTED)       \
    X(SCARD_E_READER_UNAVAILABLE)   \
    X(SCARD_P_SHUTDOWN)             \
    X(SCARD_E_PCI_TOO_SMALL)        \
    X(SCARD_E_READER_UNSUPPORTED)   \
    X(SCARD_E_DUPLICATE_READER)     \
    X(SCARD_E_CARD_UNSUPPORTED)     \
    X(SCARD_E_NO_SERVICE)           \
    X(SCARD_E_SERVICE_STOPPED)      \
    X(SCARD_E_UNSUPPORTED_FEATURE)  \
    X(SCARD_E_UNEXPECTED)           \
    X(SCARD_E_NO_READERS_AVAILABLE) \
    X(SCARD_W_UNSUPPORTED_CARD)     \
    X(SCARD_W_UNRESPONSIVE_CARD)    \
    X(SCARD_W_UNPOWERED_CARD)       \
    X(SCARD_W_RESET_CARD)           \
    X(SCARD_W_REMOVED_CARD)

// #code takes the argument as spelt, before macro expansion, so the row holds the text
// "SCARD_E_TIMEOUT" and not its number.
#define TALVOLINK_PCSC_NAME_ROW_(code) {static_cast<LONG>(code), #code},
constexpr NameRow kNames[] = {TALVOLINK_PCSC_ERRORS(TALVOLINK_PCSC_NAME_ROW_)};
#undef TALVOLINK_PCSC_NAME_ROW_
#undef TALVOLINK_PCSC_ERRORS

}  // namespace

int16_t to_status(LONG rv)
{
    // Success has no row in kErrors: without this test it would come out as TALVOLINK_E_PCSC.
    if (rv == static_cast<LONG>(SCARD_S_SUCCESS))
        return 0;
    const auto *row = std::ranges::find(kErrors, rv, &ErrorRow::pcsc);
    return row != kErrors.end() ? row->status : int16_t{TALVOLINK_E_PCSC};
}

const char *error_name(LONG rv)
{
    const auto *row = std::ranges::find(kNames, rv, &NameRow::pcsc);
    // SCARD_S_SUCCESS is not in the list either, so it gives null like an unknown code.
    return row != std::end(kNames) ? row->name : nullptr;
}

// Does not look at whether rv is a failure: even SCARD_S_SUCCESS would be reported as one, so call
// it only once the call is known to have failed.
int16_t other_failure(const char *call, LONG rv)
{
    // Where LONG is 64 bits wide a negative code is sign-extended; passing through uint32_t keeps
    // the low 32 bits, so 0xFFFFFFFF80100016 prints as 0x80100016. The outer cast matches %lX.
    const auto code = static_cast<unsigned long>(static_cast<uint32_t>(rv));
    if (const char *name = error_name(rv); name != nullptr)
        set_failure_detail("%s: 0x%08lX (%s)", call, code, name);
    else
        set_failure_detail("%s: 0x%08lX", call, code);
    return TALVOLINK_E_PCSC;
}

// Success passes through as 0, which lets disconnect() return this result directly. A code with
// its own row leaves the failure detail untouched. Callers that must tell one code from others of
// the same status test rv first, as choose_roles() does for SCARD_E_TIMEOUT.
int16_t failure(const char *call, LONG rv)
{
    const int16_t status = to_status(rv);
    return status == TALVOLINK_E_PCSC ? other_failure(call, rv) : status;
}

}  // namespace talvolink::pcsc
