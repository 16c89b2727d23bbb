// The driver's C API: opens a reader by name and hands every transport call
// to that reader's backend, after the checks that every backend shares
// (arguments.h) and the injected call fault; the caller's buffers receive
// an answer only on success.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <type_traits>

#include "arguments.h"
#include "backend.h"
#include "call_fault.h"
#include "failure_detail.h"
#include "talvolink.h"

namespace talvolink {
namespace {

using namespace arguments;

// The span a primitive receives for a caller's buffer: never over a null
// pointer, which the contract lets through for an empty buffer.
template <typename T>
std::span<T> buffer(T *data, std::size_t len)
{
    static std::remove_const_t<T> none[1]{};
    return {data != nullptr ? data : none, len};
}

// The one open reader.
struct OpenReader {
    const Backend *backend = nullptr;
    Context ctx = nullptr;
};
OpenReader current;

CallFault call_fault;
CallWatch call_watch;

// Where a primitive writes its answer, for the caller's buffer to receive
// it only on success: a failure leaves that buffer as it was, and a command
// may share the caller's buffer with its answer.
std::array<uint8_t, kMaxAnswer> answer_room;

// "NAME" or "NAME:PARAMS".
struct ReaderName {
    std::string_view backend;
    std::string_view params;
};

ReaderName split_name(std::string_view name)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos)
        return {name, {}};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

const Backend *find_backend(std::string_view name)
{
    for (const Backend *backend : backends())
        if (name == backend->name)
            return backend;
    return nullptr;
}

// Fetches the open backend's primitive into fn, or answers the status that
// stands in for the call: no reader, no such primitive, or the arguments'
// verdict (arguments.h).
template <typename Fn>
Status admit(Fn Backend::*op, Fn &fn, Status verdict = kAccepted)
{
    clear_failure_detail();
    if (current.backend == nullptr)
        return TALVOLINK_E_NO_READER;
    fn = current.backend->*op;
    if (fn == nullptr)
        return TALVOLINK_E_NOT_SUPPORTED;
    return verdict;
}

// Calls the primitive, unless the injected fault takes this call or the
// driver has no such mode (mode: check_config's or check_frame_mode's
// verdict); the watcher learns the outcome. function: the C API function's
// name.
template <typename Fn, typename... Args>
Status call_in_mode(const char *function, Status mode, Fn fn, Args &&...args)
{
    Status s = call_fault.take();
    if (s == 0)
        s = mode;
    if (s == 0)
        s = fn(current.ctx, std::forward<Args>(args)...);
    call_watch.done(function, s);
    return s;
}

template <typename Fn, typename... Args>
Status call(const char *function, Fn fn, Args &&...args)
{
    return call_in_mode(function, kAccepted, fn, std::forward<Args>(args)...);
}

template <typename Fn, typename... Args>
Status plain(const char *function, Fn Backend::*op, Args... args)
{
    Fn fn = nullptr;
    if (const Status s = admit(op, fn); s != 0)
        return s;
    return call(function, fn, args...);
}

// An exchange whose answer, of the capacity *ans_len holds, reaches ans and
// *ans_len only on success.
template <typename Fn, typename... Args>
Status with_answer(const char *function, Status mode, Fn fn, uint8_t *ans, uint16_t *ans_len,
                   Args... args)
{
    const auto room = std::span(answer_room).first(std::min<std::size_t>(*ans_len, kMaxAnswer));
    uint16_t received = 0;
    const Status s = call_in_mode(function, mode, fn, args..., room, received);
    if (s != 0)
        return s;
    // A primitive reports no more than its room; the copy holds to the room.
    const std::span<const uint8_t> answer =
        room.first(std::min<std::size_t>(received, room.size()));
    std::ranges::copy(answer, ans);
    *ans_len = static_cast<uint16_t>(answer.size());
    return 0;
}

template <typename Fn>
Status apdu(const char *function, Fn Backend::*op, uint8_t target, const uint8_t *cmd,
            uint16_t cmd_len, uint8_t *ans, uint16_t *ans_len)
{
    Fn fn = nullptr;
    if (const Status s = admit(op, fn, check_apdu(cmd, cmd_len, ans, ans_len)); s != 0)
        return s;
    return with_answer(function, kAccepted, fn, ans, ans_len, target, buffer(cmd, cmd_len));
}

constexpr int kMaxRole = 4;

// The wait in progress (TALVOLINK_WaitForCard, TALVOLINK_WaitForReaderChange)
// and the cancels that other threads send it. A cancel that finds no wait is
// kept: the next wait returns TALVOLINK_E_CANCELLED without reaching its
// backend.
class WaitGate {
public:
    // Runs wait() as the wait in progress on backend, unless a cancel is
    // pending (taken: TALVOLINK_E_CANCELLED).
    template <typename Wait>
    Status run(const Backend *backend, Wait wait)
    {
        {
            const std::lock_guard lock(mutex_);
            if (pending_) {
                pending_ = false;
                return TALVOLINK_E_CANCELLED;
            }
            waiting_ = backend;
            ++serial_;
        }
        const Status s = wait();
        {
            const std::lock_guard lock(mutex_);
            waiting_ = nullptr;
        }
        ended_.notify_all();
        return s;
    }

    // Ends the wait in progress, and returns once it has returned; with none,
    // keeps the cancel for the next one. A backend may miss a cancel that
    // comes just before its wait blocks, so it is asked again until that
    // wait (the one found, not a later one) has returned.
    void cancel()
    {
        std::unique_lock lock(mutex_);
        if (waiting_ == nullptr) {
            pending_ = true;
            return;
        }
        const Backend *backend = waiting_;
        if (backend->cancel_wait == nullptr)
            return;
        const uint64_t serial = serial_;
        while (waiting_ != nullptr && serial_ == serial) {
            backend->cancel_wait();
            ended_.wait_for(lock, kAskAgain);
        }
    }

private:
    static constexpr std::chrono::milliseconds kAskAgain{10};

    std::mutex mutex_;
    std::condition_variable ended_;
    const Backend *waiting_ = nullptr;  // the backend of the wait in progress
    uint64_t serial_ = 0;               // counts the waits begun
    bool pending_ = false;
};

WaitGate wait_gate;

}  // namespace
}  // namespace talvolink

using namespace talvolink;

extern "C" {

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Open(const char *reader)
{
    clear_failure_detail();
    if (const Status s = check_reader_name(reader); s != 0)
        return s;
    const ReaderName name = split_name(reader);
    const Backend *backend = find_backend(name.backend);
    if (backend == nullptr)
        return TALVOLINK_E_UNKNOWN_READER;
    // The new reader first, so that a failing one leaves the open one open.
    Context ctx = nullptr;
    if (const Status s = backend->open(name.params, &ctx); s != 0)
        return s;
    TALVOLINK_Close();
    current = {backend, ctx};
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Close(void)
{
    clear_failure_detail();
    Status s = 0;
    if (current.backend != nullptr)
        s = current.backend->close(current.ctx);
    current = {};
    return s;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_ListReaders(const char *backend_name,
                                                           talvolink_reader_info *readers,
                                                           uint16_t *count)
{
    clear_failure_detail();
    if (const Status s = check_reader_list(backend_name, readers, count); s != 0)
        return s;
    const Backend *backend = find_backend(backend_name);
    if (backend == nullptr)
        return TALVOLINK_E_UNKNOWN_READER;
    if (backend->list_readers == nullptr)
        return TALVOLINK_E_NOT_SUPPORTED;
    uint16_t found = 0;
    const Status s = backend->list_readers(buffer(readers, *count), found);
    if (s == 0 || s == TALVOLINK_E_BUFFER_TOO_SMALL)
        *count = found;
    return s;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_WaitForCard(int role, int present,
                                                           unsigned timeout_ms)
{
    clear_failure_detail();
    if (current.backend == nullptr)
        return TALVOLINK_E_NO_READER;
    if (role < 0 || role > kMaxRole || (present != 0 && present != 1))
        return TALVOLINK_E_PARAMETER;
    if (current.backend->wait_for_card == nullptr)
        return TALVOLINK_E_NOT_SUPPORTED;
    const OpenReader reader = current;
    return wait_gate.run(reader.backend, [&] {
        return reader.backend->wait_for_card(reader.ctx, static_cast<uint8_t>(role), present == 1,
                                             timeout_ms);
    });
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_CancelWait(void)
{
    wait_gate.cancel();
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_WaitForReaderChange(const char *backend_name,
                                                                   talvolink_reader_info *readers,
                                                                   uint16_t capacity,
                                                                   uint16_t *known,
                                                                   unsigned timeout_ms)
{
    clear_failure_detail();
    if (backend_name == nullptr || known == nullptr || *known > capacity ||
        (readers == nullptr && capacity != 0))
        return TALVOLINK_E_PARAMETER;
    const Backend *backend = find_backend(backend_name);
    if (backend == nullptr)
        return TALVOLINK_E_UNKNOWN_READER;
    if (backend->wait_for_reader_change == nullptr)
        return TALVOLINK_E_NOT_SUPPORTED;
    uint16_t found = 0;
    const Status s = wait_gate.run(backend, [&] {
        return backend->wait_for_reader_change(buffer(readers, capacity), *known, found,
                                               timeout_ms);
    });
    if (s == 0 || s == TALVOLINK_E_BUFFER_TOO_SMALL)
        *known = found;
    return s;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_FailCall(uint32_t nth, int16_t status)
{
    return call_fault.arm(nth, status);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_WatchCalls(talvolink_call_watcher watcher,
                                                          void *context)
{
    call_watch.watch(watcher, context);
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_SetConfig(uint8_t mode)
{
    decltype(Backend::set_config) fn = nullptr;
    if (const Status s = admit(&Backend::set_config, fn); s != 0)
        return s;
    return call_in_mode(__func__, check_config(mode), fn, static_cast<Config>(mode));
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_WriteRCRegister(uint8_t reg, uint8_t value)
{
    decltype(Backend::write_rc_register) fn = nullptr;
    if (const Status s = admit(&Backend::write_rc_register, fn, check_register(reg)); s != 0)
        return s;
    return call(__func__, fn, reg, value);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_ControlRF(uint8_t on)
{
    return plain(__func__, &Backend::control_rf, on);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_SelectAny(uint8_t afi, uint8_t id[12])
{
    decltype(Backend::b_select_any) fn = nullptr;
    if (const Status s = admit(&Backend::b_select_any, fn, check_type_b_id(id)); s != 0)
        return s;
    const TypeBId record = std::span(answer_room).first<kTypeBIdSize>();
    const Status s = call(__func__, fn, afi, record);
    if (s == 0)
        std::ranges::copy(record, id);
    return s;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Attrib(const uint8_t id[12], uint8_t cid)
{
    decltype(Backend::tclb_attrib) fn = nullptr;
    if (const Status s = admit(&Backend::tclb_attrib, fn, check_attrib(id, cid)); s != 0)
        return s;
    return call(__func__, fn, ConstTypeBId(id, kTypeBIdSize), cid);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Halt(const uint8_t id[12])
{
    decltype(Backend::tclb_halt) fn = nullptr;
    if (const Status s = admit(&Backend::tclb_halt, fn, check_type_b_id(id)); s != 0)
        return s;
    return call(__func__, fn, ConstTypeBId(id, kTypeBIdSize));
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Exchange(uint8_t cid, const uint8_t *cmd,
                                                        uint16_t cmd_len, uint8_t *ans,
                                                        uint16_t *ans_len)
{
    return apdu(__func__, &Backend::tcl_exchange, cid, cmd, cmd_len, ans, ans_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Deselect(uint8_t cid)
{
    return plain(__func__, &Backend::tcl_deselect, cid);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerUp_Auto(uint8_t slot, uint8_t *atr,
                                                             uint16_t *atr_len)
{
    decltype(Backend::card_power_up) fn = nullptr;
    if (const Status s = admit(&Backend::card_power_up, fn, check_atr(atr, atr_len)); s != 0)
        return s;
    return with_answer(__func__, kAccepted, fn, atr, atr_len, slot);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_Exchange(uint8_t slot, const uint8_t *cmd,
                                                         uint16_t cmd_len, uint8_t *ans,
                                                         uint16_t *ans_len)
{
    return apdu(__func__, &Backend::card_exchange, slot, cmd, cmd_len, ans, ans_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerDown(uint8_t slot)
{
    return plain(__func__, &Backend::card_power_down, slot);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_Exchange(const uint8_t *frame, uint16_t frame_len,
                                                      uint8_t *ans, uint16_t *ans_len, uint8_t mode,
                                                      uint16_t timeout)
{
    decltype(Backend::b_exchange) fn = nullptr;
    if (const Status s =
            admit(&Backend::b_exchange, fn, check_frame(frame, frame_len, ans, ans_len));
        s != 0)
        return s;
    return with_answer(__func__, check_frame_mode(mode), fn, ans, ans_len, timeout,
                       std::span<const uint8_t>(frame, frame_len));
}
}
