// The seam between the driver's C API and the readers behind it.
//
// A backend is one folder and one registration. A new one, say libnfc,
// touches (paths from talvolink/):
//   src/backends/libnfc/     its sources, its table talvolink::libnfc::backend,
//                            and its CMakeLists.txt: the library it needs and
//                            talvolink_add_backend(libnfc SOURCE...), the
//                            object library every driver build links (the
//                            shared and production drivers, the fuzz target)
//   src/backends.cpp         its table's declaration and its row
//   CMakeLists.txt           its option, TALVOLINK_WITH_LIBNFC, and its name
//                            in TALVOLINK_BACKENDS
//   include/talvolink.h      its name in TALVOLINK_Open's list of backends
//   tests/                   its tests
// and, beyond talvolink/, the docs (docs/libnfc.md: what "libnfc:PARAMS"
// means and what it does beyond talvolink.h's contract, as docs/pcsc.md
// tells PC/SC's) and, for a library the build installs,
// scripts/install-deps. The tool names no backend of its own: it passes the
// name it is given to TALVOLINK_ListReaders.
//
// A backend is a table of the transport primitives plus an open/close pair.
// TALVOLINK_Open("NAME" or "NAME:PARAMS") finds the backend by NAME and calls
// open(PARAMS, ctx); the context it creates is handed back to every
// primitive and to close(). A backend keeps its state behind that context,
// never in globals another backend could see, and in its own namespace,
// talvolink::NAME.
//
// The C API (driver.cpp) is the one choke point: it checks that a reader is
// open and that the arguments keep the driver's contract (arguments.h: every
// pointer given but an empty buffer's, every length and argument within the
// driver's limits, every mode one the driver has), and applies the injected
// call fault, before it calls a primitive. A primitive therefore receives
// spans, never over a null pointer, and only the modes below. A null entry
// is a capability the reader lacks: the C API answers
// TALVOLINK_E_NOT_SUPPORTED.
//
// Answers: `ans` (and b_select_any's `id`) spans the driver's own answer
// buffer, cut to the caller's capacity; on success the primitive has written
// at most ans.size() bytes and set `received`, and the C API copies them to
// the caller. On failure nothing reaches the caller, so a primitive may
// leave ans half written; and no command shares its buffer with ans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "arguments.h"
#include "talvolink.h"

namespace talvolink {

using Status = int16_t;
using Context = void *;

using arguments::kMaxApduAnswer;
using arguments::kTypeBIdSize;
using TypeBId = std::span<uint8_t, kTypeBIdSize>;
using ConstTypeBId = std::span<const uint8_t, kTypeBIdSize>;

// TALVO_SetConfig's modes.
enum class Config : uint8_t {
    reset = TALVOLINK_CONFIG_RESET,    // no protocol set up, field off
    type_b = TALVOLINK_CONFIG_TYPE_B,  // ISO/IEC 14443 type B, field on
};

struct Backend {
    const char *name;  // NAME in what TALVOLINK_Open is given

    // Brings the reader to its idle state (field off, nothing set up or
    // powered) and creates the context. params is what followed "NAME:",
    // empty when there was no colon. close() leaves the reader idle, lets go
    // of every card and frees the context, whatever it returns: a failure
    // (with its detail) is what the reader could not do before it closed.
    Status (*open)(std::string_view params, Context *ctx);
    Status (*close)(Context ctx);

    Status (*set_config)(Context ctx, Config mode);
    Status (*write_rc_register)(Context ctx, uint8_t reg, uint8_t value);
    Status (*control_rf)(Context ctx, uint8_t on);

    Status (*b_select_any)(Context ctx, uint8_t afi, TypeBId id);
    Status (*tclb_attrib)(Context ctx, ConstTypeBId id, uint8_t cid);
    Status (*tclb_halt)(Context ctx, ConstTypeBId id);
    Status (*tcl_exchange)(Context ctx, uint8_t cid, std::span<const uint8_t> cmd,
                           std::span<uint8_t> ans, uint16_t &received);
    Status (*tcl_deselect)(Context ctx, uint8_t cid);

    Status (*card_power_up)(Context ctx, uint8_t slot, std::span<uint8_t> atr, uint16_t &received);
    Status (*card_exchange)(Context ctx, uint8_t slot, std::span<const uint8_t> cmd,
                            std::span<uint8_t> ans, uint16_t &received);
    Status (*card_power_down)(Context ctx, uint8_t slot);

    // Sends frame with the check bytes computed by the driver (the one
    // mode): frame counts its two check bytes, whose contents are not read.
    Status (*b_exchange)(Context ctx, uint16_t timeout, std::span<const uint8_t> frame,
                         std::span<uint8_t> ans, uint16_t &received);

    // Presence (TALVOLINK_WaitForCard): 0 once the reader of role (0 tcl,
    // 1..4 the slots: checked by the C API) has a card (present) or none,
    // TALVOLINK_E_TIMEOUT, TALVOLINK_E_CANCELLED after cancel_wait.
    // timeout_ms 0 only asks; TALVOLINK_WAIT_FOREVER never runs out. Null:
    // the reader cannot tell (TALVOLINK_E_NOT_SUPPORTED).
    Status (*wait_for_card)(Context ctx, uint8_t role, bool present, uint32_t timeout_ms);
    // Ends this backend's wait_for_card or wait_for_reader_change in
    // progress (it then returns TALVOLINK_E_CANCELLED), from another thread.
    // The C API calls it only while such a wait is in progress, and again
    // every few milliseconds until that wait has returned: a cancel that
    // comes just before the wait blocks (SCardCancel ends only a call under
    // way) may be missed, but must leave nothing behind for a later wait. A
    // cancel that finds no wait is the C API's to keep (the next wait
    // returns TALVOLINK_E_CANCELLED without reaching the backend). Null: the
    // backend's waits cannot be cancelled.
    void (*cancel_wait)();

    // The readers this backend sees, without opening one: fills out (at most
    // out.size() entries) and sets count. Null: the backend cannot list.
    Status (*list_readers)(std::span<talvolink_reader_info> out, uint16_t &count);
    // Waits until the readers differ from readers[0..known) (list_readers'
    // form, the caller's last list), then, as list_readers does, fills
    // readers with them and sets count; the first `known` entries are read
    // before any is written. On failure (TALVOLINK_E_BUFFER_TOO_SMALL
    // included: count is then how many there are) readers is left as it
    // was. Null: the backend cannot wait (TALVOLINK_E_NOT_SUPPORTED).
    Status (*wait_for_reader_change)(std::span<talvolink_reader_info> readers, uint16_t known,
                                     uint16_t &count, uint32_t timeout_ms);
};

// A primitive of a backend whose context is an object with member functions
// of the primitives' signatures: forward<&Reader::tcl_exchange>.
template <auto Method>
struct Forward;

template <typename Reader, typename... Args, Status (Reader::*Method)(Args...)>
struct Forward<Method> {
    static Status call(Context ctx, Args... args)
    {
        return (static_cast<Reader *>(ctx)->*Method)(args...);
    }
};

template <auto Method>
inline constexpr auto forward = &Forward<Method>::call;

// The backends built into this driver, the default first (backends.cpp).
std::span<const Backend *const> backends();

}  // namespace talvolink
