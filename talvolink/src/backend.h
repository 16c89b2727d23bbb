// The seam between the driver's C API and the readers behind it.
//
// A backend is a table of the transport primitives. The C API checks that a
// reader is open and that every pointer is given before it calls a primitive,
// so a primitive receives spans, never null pointers. A null entry is a
// capability the reader lacks: the C API answers TALVOLINK_E_NOT_SUPPORTED.
//
// Answers: `ans` spans the caller's whole buffer (its capacity); on success the
// primitive writes at most ans.size() bytes and sets `received`. On any
// failure it writes neither ans nor received.
#pragma once

#include <cstdint>
#include <span>

#include "talvolink.h"

namespace talvolink {

using Status = int16_t;

inline constexpr std::size_t kTypeBIdSize = TALVOLINK_TYPE_B_ID_SIZE;
using TypeBId = std::span<uint8_t, kTypeBIdSize>;
using ConstTypeBId = std::span<const uint8_t, kTypeBIdSize>;

struct Backend {
    const char *name;  // what TALVOLINK_Open is given

    // Brings the reader to its idle state: field off, nothing set up or
    // powered. close() leaves it so, and lets go of every card.
    Status (*open)();
    void (*close)();

    Status (*set_config)(uint8_t mode);
    Status (*write_rc_register)(uint8_t reg, uint8_t value);
    Status (*control_rf)(uint8_t on);

    Status (*b_select_any)(uint8_t afi, TypeBId id);
    Status (*tclb_attrib)(ConstTypeBId id, uint8_t cid);
    Status (*tclb_halt)(ConstTypeBId id);
    Status (*tcl_exchange)(uint8_t cid, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                           uint16_t &received);
    Status (*tcl_deselect)(uint8_t cid);

    Status (*card_power_up)(uint8_t slot, std::span<uint8_t> atr, uint16_t &received);
    Status (*card_exchange)(uint8_t slot, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                            uint16_t &received);
    Status (*card_power_down)(uint8_t slot);

    // frame includes its two check bytes, whose contents are not read.
    Status (*b_exchange)(std::span<const uint8_t> frame, std::span<uint8_t> ans,
                         uint16_t &received, uint8_t mode, uint16_t timeout);
};

// The simulated reader, "sim".
const Backend &sim_backend();

}  // namespace talvolink
