// The driver's C API: opens a reader by name and hands every transport call
// to that reader's backend, after the checks that every backend shares.
#include <array>
#include <cstring>
#include <span>

#include "backend.h"
#include "talvolink.h"

namespace talvolink {
namespace {

using BackendGetter = const Backend &(*)();
constexpr std::array<BackendGetter, 1> kBackends = {&sim_backend};

const Backend *current = nullptr;

const Backend *find_backend(const char *name)
{
    for (const BackendGetter get : kBackends) {
        const Backend &backend = get();
        if (std::strcmp(backend.name, name) == 0)
            return &backend;
    }
    return nullptr;
}

// Fetches the open backend's primitive into fn, or answers the status that
// stands in for it.
template <typename Fn>
Status reach(Fn Backend::*op, Fn &fn)
{
    if (current == nullptr)
        return TALVOLINK_E_NO_READER;
    fn = current->*op;
    return fn == nullptr ? Status{TALVOLINK_E_NOT_SUPPORTED} : Status{0};
}

template <typename Fn, typename... Args>
Status plain(Fn Backend::*op, Args... args)
{
    Fn fn = nullptr;
    if (const Status s = reach(op, fn); s != 0)
        return s;
    return fn(args...);
}

// An APDU exchange: the length is handed back only on success.
template <typename Fn>
Status apdu(Fn Backend::*op, uint8_t target, const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans,
            uint16_t *ans_len)
{
    Fn fn = nullptr;
    if (const Status s = reach(op, fn); s != 0)
        return s;
    if (cmd == nullptr || ans == nullptr || ans_len == nullptr)
        return TALVOLINK_E_PARAMETER;
    uint16_t received = 0;
    const Status s = fn(target, std::span(cmd, cmd_len), std::span(ans, *ans_len), received);
    if (s == 0)
        *ans_len = received;
    return s;
}

}  // namespace
}  // namespace talvolink

using namespace talvolink;

extern "C" {

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Open(const char *reader)
{
    if (reader == nullptr)
        return TALVOLINK_E_PARAMETER;
    const Backend *backend = find_backend(reader);
    if (backend == nullptr)
        return TALVOLINK_E_UNKNOWN_READER;
    TALVOLINK_Close();
    if (const Status s = backend->open(); s != 0)
        return s;
    current = backend;
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Close(void)
{
    if (current != nullptr)
        current->close();
    current = nullptr;
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_SetConfig(uint8_t mode)
{
    return plain(&Backend::set_config, mode);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_WriteRCRegister(uint8_t reg, uint8_t value)
{
    return plain(&Backend::write_rc_register, reg, value);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_ControlRF(uint8_t on)
{
    return plain(&Backend::control_rf, on);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_SelectAny(uint8_t afi, uint8_t id[12])
{
    decltype(Backend::b_select_any) fn = nullptr;
    if (const Status s = reach(&Backend::b_select_any, fn); s != 0)
        return s;
    if (id == nullptr)
        return TALVOLINK_E_PARAMETER;
    return fn(afi, TypeBId(id, kTypeBIdSize));
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Attrib(const uint8_t id[12], uint8_t cid)
{
    decltype(Backend::tclb_attrib) fn = nullptr;
    if (const Status s = reach(&Backend::tclb_attrib, fn); s != 0)
        return s;
    if (id == nullptr)
        return TALVOLINK_E_PARAMETER;
    return fn(ConstTypeBId(id, kTypeBIdSize), cid);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Halt(const uint8_t id[12])
{
    decltype(Backend::tclb_halt) fn = nullptr;
    if (const Status s = reach(&Backend::tclb_halt, fn); s != 0)
        return s;
    if (id == nullptr)
        return TALVOLINK_E_PARAMETER;
    return fn(ConstTypeBId(id, kTypeBIdSize));
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Exchange(uint8_t cid, const uint8_t *cmd,
                                                        uint16_t cmd_len, uint8_t *ans,
                                                        uint16_t *ans_len)
{
    return apdu(&Backend::tcl_exchange, cid, cmd, cmd_len, ans, ans_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Deselect(uint8_t cid)
{
    return plain(&Backend::tcl_deselect, cid);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerUp_Auto(uint8_t slot, uint8_t *atr,
                                                             uint16_t *atr_len)
{
    decltype(Backend::card_power_up) fn = nullptr;
    if (const Status s = reach(&Backend::card_power_up, fn); s != 0)
        return s;
    if (atr == nullptr || atr_len == nullptr)
        return TALVOLINK_E_PARAMETER;
    uint16_t received = 0;
    const Status s = fn(slot, std::span(atr, *atr_len), received);
    if (s == 0)
        *atr_len = received;
    return s;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_Exchange(uint8_t slot, const uint8_t *cmd,
                                                         uint16_t cmd_len, uint8_t *ans,
                                                         uint16_t *ans_len)
{
    return apdu(&Backend::card_exchange, slot, cmd, cmd_len, ans, ans_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerDown(uint8_t slot)
{
    return plain(&Backend::card_power_down, slot);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_Exchange(const uint8_t *frame, uint16_t frame_len,
                                                      uint8_t *ans, uint16_t *ans_len,
                                                      uint8_t mode, uint16_t timeout)
{
    decltype(Backend::b_exchange) fn = nullptr;
    if (const Status s = reach(&Backend::b_exchange, fn); s != 0)
        return s;
    if (frame == nullptr || ans == nullptr || ans_len == nullptr)
        return TALVOLINK_E_PARAMETER;
    uint16_t received = 0;
    const Status s = fn(std::span<const uint8_t>(frame, frame_len),
                           std::span<uint8_t>(ans, *ans_len), received, mode, timeout);
    if (s == 0)
        *ans_len = received;
    return s;
}

}
