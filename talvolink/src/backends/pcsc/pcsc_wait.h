// Waiting on PC/SC: SCardGetStatusChange until a reader's state is the one
// wanted, its time running out or SCardCancel from another thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "backend.h"
#include "backends/pcsc/pcsc_api.h"

namespace talvolink::pcsc {

// A wait's end: timeout_ms from now, or never (TALVOLINK_WAIT_FOREVER).
class Deadline {
public:
    explicit Deadline(uint32_t timeout_ms);

    // What SCardGetStatusChange is given: the milliseconds left, or INFINITE.
    DWORD left() const;
    bool over() const { return left() == 0; }

private:
    using Clock = std::chrono::steady_clock;
    bool forever_;
    Clock::time_point end_;
};

// The context a wait blocks on, for cancel_wait to cancel while this lives.
// One wait at a time (the C API sees to it).
class CancelTarget {
public:
    explicit CancelTarget(SCARDCONTEXT context);
    CancelTarget(const CancelTarget &) = delete;
    CancelTarget &operator=(const CancelTarget &) = delete;
    ~CancelTarget();
};

// SCardCancel of the wait in progress, if any: the backend's cancel_wait.
void cancel_wait();

// The status of a wait that SCardGetStatusChange ended with rv (not
// SCARD_S_SUCCESS): TALVOLINK_E_TIMEOUT, TALVOLINK_E_CANCELLED,
// TALVOLINK_E_READER_GONE, TALVOLINK_E_NO_SERVICE (also when the call
// failed otherwise and PC/SC then says it is not running: pcsc-lite answers
// a wait whose pcscd stops with SCARD_F_COMM_ERROR), else TALVOLINK_E_PCSC.
Status wait_failure(SCARDCONTEXT context, LONG rv);

// Waits until the reader holds a card (present) or none: 0, or the wait's
// failure; TALVOLINK_E_READER_GONE when the reader goes.
Status wait_for_card_in(SCARDCONTEXT context, const char *reader, bool present,
                        const Deadline &deadline);

// Whether a reader's state tells that it went (unplugged, or unavailable).
bool reader_gone(DWORD event_state);

// The state a wait starts from: the one learnt, without its change flag.
inline DWORD learnt(DWORD event_state)
{
    return event_state & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
}

}  // namespace talvolink::pcsc
