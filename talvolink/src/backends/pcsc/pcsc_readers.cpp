/*
 * Lists the PC/SC readers and their cards, and waits until that picture differs from one the
 * caller already has. The names come first, then one status call covers the readers together with
 * a pseudo-reader that reports arrivals and removals, and a second listing shows whether the names
 * held still meanwhile. Both public calls open a context of their own, work on such a snapshot and
 * release the context before returning. The fetching, state and ATR helpers take the context or
 * state from their caller.
 */
#include "backends/pcsc/pcsc_readers.h"

#include <algorithm>
#include <cstring>

#include "backends/pcsc/pcsc_errors.h"
#include "backends/pcsc/pcsc_wait.h"
#include "failure_detail.h"

namespace talvolink::pcsc {
namespace {

// How often a look at the readers is taken again when they changed during
// it, before the last one stands.
constexpr int kLooks = 3;

// The readers and their states at one moment.
struct Snapshot : ReaderStates {
    // The entry after the last reader belongs to the pseudo-reader, which look() sets up before it
    // uses this span.
    std::span<ReaderState> all() { return std::span(states).first(list.count + 1); }

    void fill(talvolink_reader_info &info, std::size_t i) const
    {
        // Cleared first, so a reader that has gone keeps its name but shows no card and an ATR
        // length of 0.
        info = talvolink_reader_info{};
        std::ranges::copy(names[i], info.name);
        if (reader_gone(states[i].dwEventState))
            return;
        info.card_present = (states[i].dwEventState & SCARD_STATE_PRESENT) != 0 ? 1 : 0;
        const std::span<const uint8_t> atr = state_atr(states[i]);
        info.atr_len = static_cast<uint8_t>(std::min(atr.size(), sizeof info.atr));
        std::copy_n(atr.begin(), info.atr_len, info.atr);
    }
};

bool same_names(const ReaderList &a, const ReaderList &b)
{
    // The seen totals also catch a change among readers beyond the list's capacity, whose names
    // are not kept.
    return a.seen == b.seen && std::ranges::equal(a.view(), b.view());
}

// The readers, then all their states at once, then the readers again: a
// look that saw them change is taken again.
Status look(SCARDCONTEXT context, Snapshot &s)
{
    for (int tries = 1;; ++tries) {
        if (const Status st = s.fetch(context); st != 0)
            return st;
        // fetch() sets up the readers' entries only, and the count may differ from the last try,
        // so the extra entry is written anew each time.
        s.states[s.count()] = ReaderState{};
        s.states[s.count()].szReader = kReaderEvents;
        s.states[s.count()].dwCurrentState = SCARD_STATE_UNAWARE;
        const std::span<ReaderState> all = s.all();
        // Nothing to tell but the pseudo-reader's: a timeout.
        const LONG rv =
            scard_get_status_change(context, 0, all.data(), static_cast<DWORD>(all.size()));
        if (rv != static_cast<LONG>(SCARD_S_SUCCESS) && rv != static_cast<LONG>(SCARD_E_TIMEOUT) &&
            rv != static_cast<LONG>(SCARD_E_UNKNOWN_READER))
            return wait_failure(context, rv);
        ReaderList again;
        if (const Status st = fetch_readers(context, again); st != 0)
            return st;
        if (same_names(s.list, again) && rv != static_cast<LONG>(SCARD_E_UNKNOWN_READER))
            return 0;
        // The last look stands even if the names still differ, so readers that keep changing
        // cannot hold the caller here.
        if (tries == kLooks)
            return 0;
    }
}

bool same_reader(const talvolink_reader_info &seen, const talvolink_reader_info &now)
{
    // The caller's entry may fill its name array without a NUL or carry too large an ATR length,
    // so both are bounded by their arrays.
    const std::string_view seen_name(seen.name, strnlen(seen.name, sizeof seen.name));
    const std::size_t atr_len = std::min<std::size_t>(seen.atr_len, sizeof seen.atr);
    return seen_name == std::string_view(now.name) &&
           (seen.card_present != 0) == (now.card_present != 0) && atr_len == now.atr_len &&
           std::equal(seen.atr, seen.atr + atr_len, now.atr);
}

bool same_as(std::span<const talvolink_reader_info> seen, const Snapshot &s)
{
    // Entries are compared by position, so the same readers in another order count as a change, as
    // does a list too long for the snapshot.
    if (seen.size() != s.count() || s.list.seen != s.count())
        return false;
    for (std::size_t i = 0; i < s.count(); ++i) {
        talvolink_reader_info now{};
        s.fill(now, i);
        if (!same_reader(seen[i], now))
            return false;
    }
    return true;
}

// The snapshot into out, as list_readers gives it.
Status give(const Snapshot &s, std::span<talvolink_reader_info> out, uint16_t &count)
{
    // With 3 readers listed and room for 2, count becomes 3, the size needed, and out is left
    // untouched.
    const bool fits = s.list.seen <= out.size();
    const std::size_t reported = fits ? s.count() : s.list.seen;
    count = static_cast<uint16_t>(std::min<std::size_t>(reported, UINT16_MAX));
    if (!fits)
        return TALVOLINK_E_BUFFER_TOO_SMALL;
    for (std::size_t i = 0; i < s.count(); ++i)
        s.fill(out[i], i);
    return 0;
}

}  // namespace

// Names are appended, so list must come in empty; with no readers it stays so and the result is 0.
// The names are views into list.text and live only as long as it does.
Status fetch_readers(SCARDCONTEXT context, ReaderList &list)
{
    auto len = static_cast<DWORD>(list.text.size());
    const LONG rv = scard_list_readers(context, list.text.data(), &len);
    if (rv == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE))
        return 0;
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return failure("SCardListReaders", rv);
    // A multi-string: names ended by NUL, the list by an empty name.
    const std::string_view text(list.text.data(), std::min<std::size_t>(len, list.text.size()));
    std::size_t at = 0;
    // For "A\0BC\0\0" the names start at 0 and 2, and the empty one at 5 ends the loop. Names past
    // the capacity are dropped but still counted in seen.
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        if (end == at)
            break;
        if (list.count < list.names.size())
            list.names[list.count++] = text.substr(at, end - at);
        ++list.seen;
        at = end + 1;
    }
    return 0;
}

// Each state points at a name held in this same object, so it must not be copied or moved while
// its states are in use.
Status ReaderStates::fetch(SCARDCONTEXT context)
{
    list = ReaderList{};
    if (const Status s = fetch_readers(context, list); s != 0)
        return s;
    for (std::size_t i = 0; i < list.count; ++i) {
        copy_name(names[i], list.names[i]);
        states[i] = ReaderState{};
        states[i].szReader = names[i].data();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    return 0;
}

Status current_state(SCARDCONTEXT context, const char *reader, ReaderState &state)
{
    state = ReaderState{};
    state.szReader = reader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    // From an unaware state with a zero timeout, the call reports the present state without
    // waiting for a change.
    const LONG rv = scard_get_status_change(context, 0, &state, 1);
    if (rv != static_cast<LONG>(SCARD_S_SUCCESS))
        return failure("SCardGetStatusChange", rv);
    if (reader_gone(state.dwEventState))
        return TALVOLINK_E_READER_GONE;
    return 0;
}

// The result views the state's own bytes, and is empty without a present card, whatever cbAtr
// holds.
std::span<const uint8_t> state_atr(const ReaderState &state)
{
    if ((state.dwEventState & SCARD_STATE_PRESENT) == 0)
        return {};
    return std::span<const uint8_t>(state.rgbAtr,
                                    std::min<std::size_t>(state.cbAtr, sizeof state.rgbAtr));
}

Status establish(SCARDCONTEXT &context)
{
    return failure("SCardEstablishContext",
                   SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context));
}

Status list_readers(std::span<talvolink_reader_info> out, uint16_t &count)
{
    SCARDCONTEXT context{};
    if (const Status s = establish(context); s != 0)
        return s;
    Snapshot s;
    Status status = look(context, s);
    if (status == 0)
        status = give(s, out, count);
    SCardReleaseContext(context);
    return status;
}

// Each round looks at the readers, then waits from the states that look
// learnt: a change after it, a reader's or the pseudo-reader's, ends the
// wait at once.
Status wait_for_reader_change(std::span<talvolink_reader_info> readers, uint16_t known,
                              uint16_t &count, uint32_t timeout_ms)
{
    const Deadline deadline(timeout_ms);
    SCARDCONTEXT context{};
    if (const Status s = establish(context); s != 0)
        return s;
    Status status = 0;
    {
        // The inner block destroys target before the context it was given is released.
        const CancelTarget target(context);
        Snapshot s;
        for (;;) {
            status = look(context, s);
            if (status != 0)
                break;
            // readers is both the known picture and the output, so known must not exceed its size.
            // Looking before checking the time lets a zero timeout still report a change.
            if (!same_as(readers.first(known), s)) {
                status = give(s, readers, count);
                break;
            }
            const DWORD left = deadline.left();
            if (left == 0) {
                status = TALVOLINK_E_TIMEOUT;
                break;
            }
            const std::span<ReaderState> all = s.all();
            // Only the wait uses these states; the next round looks afresh, and a change already
            // undone by then just goes on waiting for the time left.
            for (ReaderState &state : all)
                state.dwCurrentState = learnt(state.dwEventState);
            const LONG rv =
                scard_get_status_change(context, left, all.data(), static_cast<DWORD>(all.size()));
            if (rv != static_cast<LONG>(SCARD_S_SUCCESS)) {
                status = wait_failure(context, rv);
                break;
            }
        }
    }
    SCardReleaseContext(context);
    return status;
}

}  // namespace talvolink::pcsc
