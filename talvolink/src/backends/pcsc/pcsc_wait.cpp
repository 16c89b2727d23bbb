#include "backends/pcsc/pcsc_wait.h"

#include <algorithm>
#include <mutex>

#include "backends/pcsc/pcsc_errors.h"
#include "talvolink.h"

namespace talvolink::pcsc {
namespace {

// The context of the wait in progress. SCardCancel is made under the lock,
// so that the wait's context is not released while it runs.
std::mutex target_mutex;
SCARDCONTEXT target_context{};
bool target_set = false;

}  // namespace

Deadline::Deadline(uint32_t timeout_ms)
    : forever_(timeout_ms == TALVOLINK_WAIT_FOREVER),
      end_(Clock::now() + std::chrono::milliseconds(timeout_ms))
{
}

DWORD Deadline::left() const
{
    if (forever_)
        return INFINITE;
    // Past the end the difference is negative and comes out as 0. duration_cast drops fractions,
    // so less than a millisecond left counts as 0 too.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    // A finite wait never asks for INFINITE, whatever is left.
    return ms <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

CancelTarget::CancelTarget(SCARDCONTEXT context)
{
    const std::lock_guard lock(target_mutex);
    target_context = context;
    target_set = true;
}

CancelTarget::~CancelTarget()
{
    const std::lock_guard lock(target_mutex);
    target_set = false;
}

void cancel_wait()
{
    const std::lock_guard lock(target_mutex);
    if (target_set)
        SCardCancel(target_context);
}

Status wait_failure(SCARDCONTEXT context, LONG rv)
{
    switch (rv) {
    case static_cast<LONG>(SCARD_E_TIMEOUT):
        return TALVOLINK_E_TIMEOUT;
    case static_cast<LONG>(SCARD_E_CANCELLED):
        return TALVOLINK_E_CANCELLED;
    case static_cast<LONG>(SCARD_E_UNKNOWN_READER):
    case static_cast<LONG>(SCARD_E_READER_UNAVAILABLE):
        return TALVOLINK_E_READER_GONE;
    case static_cast<LONG>(SCARD_E_NO_SERVICE):
    case static_cast<LONG>(SCARD_E_SERVICE_STOPPED):
        return TALVOLINK_E_NO_SERVICE;
    default:
        break;
    }
    // The code alone does not tell why the wait failed, so the service is asked for its readers;
    // what counts is the returned code, not the length.
    DWORD len = 0;
    const LONG asked = scard_list_readers(context, nullptr, &len);
    if (asked == static_cast<LONG>(SCARD_E_NO_SERVICE) ||
        asked == static_cast<LONG>(SCARD_E_SERVICE_STOPPED))
        return TALVOLINK_E_NO_SERVICE;
    return other_failure("SCardGetStatusChange", rv);
}

Status wait_for_card_in(SCARDCONTEXT context, const char *reader, bool present,
                        const Deadline &deadline, SeenCard &seen, ReaderState *last)
{
    ReaderState state{};
    state.szReader = reader;
    const auto next = [&](ReaderState &st, bool first) -> LONG {
        if (first) {
            st.dwCurrentState = SCARD_STATE_UNAWARE;
            return scard_get_status_change(context, 0, &st, 1);
        }
        const DWORD left = deadline.left();
        if (left == 0)
            return static_cast<LONG>(SCARD_E_TIMEOUT);
        return scard_get_status_change(context, left, &st, 1);
    };
    const LONG rv = follow_card(next, state, present, seen);
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return wait_failure(context, rv);
    if (last != nullptr)
        *last = state;
    return 0;
}

}  // namespace talvolink::pcsc
