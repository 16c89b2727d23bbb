// Calls of every transport function with arguments at the edges of the
// driver's contract, and whether it refuses them (TALVOLINK_E_PARAMETER,
// before the reader). Run against the driver and against the tests'
// scripted driver, which must refuse exactly the same calls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "talvolink.h"

namespace argument_cases {

// One row of the contract. refused false promises only that the call gets as far as the reader,
// not that it succeeds: with no card or an unpowered slot it may still fail with another status.
struct Case {
    const char *name;
    bool refused;
    // Deferred, so building the table calls nothing; the buffers and the length are read when the
    // row is run.
    std::function<int16_t()> call;
};

// Each call builds a new vector, but all rows share the static buffers and the one length below,
// so they must be run one after the other. The buffers are static because the lambdas outlive this
// function, and because a lambda can use a static local without capturing it.
inline std::vector<Case> cases()
{
    // Big enough for the longest frame and APDU; the capacity is set per call.
    static std::array<uint8_t, 300> cmd{};
    // 300 is also the largest capacity that a row announces, so an accepted call has real room for
    // all it may write.
    static std::array<uint8_t, 300> ans{};
    // B_SelectAny takes this array as writable, the Attrib and Halt rows only read it. No row
    // depends on its contents, only on whether the pointer is null.
    static std::array<uint8_t, TALVOLINK_TYPE_B_ID_SIZE> id{};
    // Both input and output of a call: capacity before, received count after. Whatever one row
    // leaves here must be replaced before the next one counts on it.
    static uint16_t len = 0;
    // An answer buffer (or none) with the capacity given.
    static const auto out = [](uint8_t *buffer, uint16_t capacity) {
        // Sets the capacity as a side effect while the call's arguments are being evaluated. That
        // is early enough, since all arguments are evaluated before the function starts, and &len
        // beside it is only an address, so their order does not matter. Example: out(nullptr, 1)
        // leaves len at 1 and passes null, a buffer that claims a byte it does not have, which is
        // refused; out(nullptr, 0) is an empty buffer and passes.
        len = capacity;
        return buffer;
    };
    using C = Case;
    // Limits come in pairs, the last accepted value and the first refused one: register 0x3F and
    // 0x40, cid 14 and 15 (0xFF is accepted apart from that range), command length 261 and 262,
    // B_Exchange frames of 4 to 259 bytes with 3 and 260 refused. A null buffer passes only with
    // length 0, and a null B_Exchange frame not even then, as 0 is below its minimum of 4. The
    // rows with a null length pass ans.data() directly, having no capacity to set. When a limit
    // moves, change both rows of its pair.
    return {
        C{"WriteRCRegister 0x3F", false, [] { return TALVO_WriteRCRegister(0x3F, 0); }},
        C{"WriteRCRegister 0x40", true, [] { return TALVO_WriteRCRegister(0x40, 0); }},
        C{"WriteRCRegister 0xFF", true, [] { return TALVO_WriteRCRegister(0xFF, 0); }},

        C{"B_SelectAny id", false, [] { return TALVO_B_SelectAny(0, id.data()); }},
        C{"B_SelectAny null id", true, [] { return TALVO_B_SelectAny(0, nullptr); }},
        C{"TclB_Attrib cid 0", false, [] { return TALVO_TclB_Attrib(id.data(), 0); }},
        C{"TclB_Attrib cid 14", false, [] { return TALVO_TclB_Attrib(id.data(), 14); }},
        C{"TclB_Attrib cid 15", true, [] { return TALVO_TclB_Attrib(id.data(), 15); }},
        C{"TclB_Attrib cid 0xFE", true, [] { return TALVO_TclB_Attrib(id.data(), 0xFE); }},
        C{"TclB_Attrib one card", false, [] { return TALVO_TclB_Attrib(id.data(), 0xFF); }},
        C{"TclB_Attrib null id", true, [] { return TALVO_TclB_Attrib(nullptr, 0xFF); }},
        C{"TclB_Halt id", false, [] { return TALVO_TclB_Halt(id.data()); }},
        C{"TclB_Halt null id", true, [] { return TALVO_TclB_Halt(nullptr); }},

        C{"Tcl_Exchange 5 bytes", false,
          [] { return TALVO_Tcl_Exchange(0xFF, cmd.data(), 5, out(ans.data(), 300), &len); }},
        C{"Tcl_Exchange 261 bytes", false,
          [] { return TALVO_Tcl_Exchange(0xFF, cmd.data(), 261, out(ans.data(), 300), &len); }},
        C{"Tcl_Exchange 262 bytes", true,
          [] { return TALVO_Tcl_Exchange(0xFF, cmd.data(), 262, out(ans.data(), 300), &len); }},
        C{"Tcl_Exchange empty command", false,
          [] { return TALVO_Tcl_Exchange(0xFF, cmd.data(), 0, out(ans.data(), 300), &len); }},
        C{"Tcl_Exchange null empty command", false,
          [] { return TALVO_Tcl_Exchange(0xFF, nullptr, 0, out(ans.data(), 300), &len); }},
        C{"Tcl_Exchange null command", true,
          [] { return TALVO_Tcl_Exchange(0xFF, nullptr, 5, out(ans.data(), 300), &len); }},
        C{"Tcl_Exchange null answer of capacity 0", false,
          [] { return TALVO_Tcl_Exchange(0xFF, cmd.data(), 5, out(nullptr, 0), &len); }},
        C{"Tcl_Exchange null answer of capacity 1", true,
          [] { return TALVO_Tcl_Exchange(0xFF, cmd.data(), 5, out(nullptr, 1), &len); }},
        C{"Tcl_Exchange both null and empty", false,
          [] { return TALVO_Tcl_Exchange(0xFF, nullptr, 0, out(nullptr, 0), &len); }},
        C{"Tcl_Exchange null length", true,
          [] { return TALVO_Tcl_Exchange(0xFF, cmd.data(), 5, ans.data(), nullptr); }},

        C{"Card_PowerUp_Auto", false,
          [] { return TALVO_Card_PowerUp_Auto(1, out(ans.data(), 64), &len); }},
        C{"Card_PowerUp_Auto null of capacity 0", false,
          [] { return TALVO_Card_PowerUp_Auto(1, out(nullptr, 0), &len); }},
        C{"Card_PowerUp_Auto null of capacity 64", true,
          [] { return TALVO_Card_PowerUp_Auto(1, out(nullptr, 64), &len); }},
        C{"Card_PowerUp_Auto null length", true,
          [] { return TALVO_Card_PowerUp_Auto(1, ans.data(), nullptr); }},

        C{"Card_Exchange 5 bytes", false,
          [] { return TALVO_Card_Exchange(1, cmd.data(), 5, out(ans.data(), 300), &len); }},
        C{"Card_Exchange 261 bytes", false,
          [] { return TALVO_Card_Exchange(1, cmd.data(), 261, out(ans.data(), 300), &len); }},
        C{"Card_Exchange 262 bytes", true,
          [] { return TALVO_Card_Exchange(1, cmd.data(), 262, out(ans.data(), 300), &len); }},
        C{"Card_Exchange null empty command", false,
          [] { return TALVO_Card_Exchange(1, nullptr, 0, out(ans.data(), 300), &len); }},
        C{"Card_Exchange null command", true,
          [] { return TALVO_Card_Exchange(1, nullptr, 5, out(ans.data(), 300), &len); }},
        C{"Card_Exchange null answer of capacity 0", false,
          [] { return TALVO_Card_Exchange(1, cmd.data(), 5, out(nullptr, 0), &len); }},
        C{"Card_Exchange null answer of capacity 8", true,
          [] { return TALVO_Card_Exchange(1, cmd.data(), 5, out(nullptr, 8), &len); }},
        C{"Card_Exchange null length", true,
          [] { return TALVO_Card_Exchange(1, cmd.data(), 5, ans.data(), nullptr); }},

        C{"B_Exchange 4 bytes", false,
          [] { return TALVO_B_Exchange(cmd.data(), 4, out(ans.data(), 254), &len, 1, 0x8000); }},
        C{"B_Exchange 259 bytes", false,
          [] { return TALVO_B_Exchange(cmd.data(), 259, out(ans.data(), 254), &len, 1, 0x8000); }},
        C{"B_Exchange 3 bytes", true,
          [] { return TALVO_B_Exchange(cmd.data(), 3, out(ans.data(), 254), &len, 1, 0x8000); }},
        C{"B_Exchange 260 bytes", true,
          [] { return TALVO_B_Exchange(cmd.data(), 260, out(ans.data(), 254), &len, 1, 0x8000); }},
        C{"B_Exchange null frame", true,
          [] { return TALVO_B_Exchange(nullptr, 6, out(ans.data(), 254), &len, 1, 0x8000); }},
        C{"B_Exchange null empty frame", true,
          [] { return TALVO_B_Exchange(nullptr, 0, out(ans.data(), 254), &len, 1, 0x8000); }},
        C{"B_Exchange null answer of capacity 0", false,
          [] { return TALVO_B_Exchange(cmd.data(), 6, out(nullptr, 0), &len, 1, 0x8000); }},
        C{"B_Exchange null answer of capacity 254", true,
          [] { return TALVO_B_Exchange(cmd.data(), 6, out(nullptr, 254), &len, 1, 0x8000); }},
        C{"B_Exchange null length", true,
          [] { return TALVO_B_Exchange(cmd.data(), 6, ans.data(), nullptr, 1, 0x8000); }},
    };
}

}  // namespace argument_cases
