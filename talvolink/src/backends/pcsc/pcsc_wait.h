// Waiting on PC/SC: SCardGetStatusChange until a reader's state is the one
// wanted, its time running out or SCardCancel from another thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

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

// The card a caller last saw in a reader, by the reader's event count then:
// pcsc-lite and WinSCard count a reader's card events (arrivals, removals)
// in the upper 16 bits of dwEventState. Empty: none seen.
using SeenCard = std::optional<uint16_t>;

inline uint16_t event_count(DWORD event_state)
{
    return static_cast<uint16_t>(event_state >> 16);
}

// Waits until the reader holds a card (present) or none: 0, or the wait's
// failure; TALVOLINK_E_READER_GONE when the reader goes. A wait for none is
// also over once the card in seen has gone: the reader shows no card, or
// its event count is no longer seen's (another card took its place between
// two looks). seen: the card the caller saw, when it saw one; else the wait
// for none takes the card there when it begins. On 0, seen is the card
// there (a wait for one), or empty (a wait for none), and last, when given,
// the reader's state the wait ended on.
Status wait_for_card_in(SCARDCONTEXT context, const char *reader, bool present,
                        const Deadline &deadline, SeenCard &seen, ReaderState *last = nullptr);

// Whether a reader's state tells that it went (unplugged, or unavailable).
inline bool reader_gone(DWORD event_state)
{
    return (event_state & (SCARD_STATE_UNKNOWN | SCARD_STATE_UNAVAILABLE)) != 0;
}

// The state a wait starts from: the one learnt, without its change flag.
inline DWORD learnt(DWORD event_state)
{
    return event_state & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
}

// wait_for_card_in's course over the reader's states, whatever gives them:
// next(state, first) fills state.dwEventState as SCardGetStatusChange does
// (first: from SCARD_STATE_UNAWARE, at once; then from the state learnt,
// until it changes or the wait's time is up, SCARD_E_TIMEOUT) and returns
// its code. SCARD_S_SUCCESS once the wait is over (seen as
// wait_for_card_in says), SCARD_E_READER_UNAVAILABLE when the reader went,
// else next's failure.
template <typename Next>
LONG follow_card(Next &&next, ReaderState &state, bool present, SeenCard &seen)
{
    LONG rv = next(state, true);
    if (rv == static_cast<LONG>(SCARD_S_SUCCESS) && !present && !seen &&
        (state.dwEventState & SCARD_STATE_PRESENT) != 0)
        seen = event_count(state.dwEventState);
    for (;;) {
        if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
            return rv;
        if (reader_gone(state.dwEventState))
            return static_cast<LONG>(SCARD_E_READER_UNAVAILABLE);
        const bool card = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
        if (present && card) {
            seen = event_count(state.dwEventState);
            return rv;
        }
        if (!present && (!card || event_count(state.dwEventState) != seen)) {
            seen.reset();
            return rv;
        }
        state.dwCurrentState = learnt(state.dwEventState);
        rv = next(state, false);
    }
}

}  // namespace talvolink::pcsc
