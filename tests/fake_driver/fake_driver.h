// A scripted reader driver that tests load in place of libtalvolink.so.
//
// A test lists the driver calls it expects, in order, each with the reply
// the driver gives. Every call the library makes is recorded; a call that
// does not match the next expected one, byte for byte, is an error (and is
// answered with kUnexpectedCall).
//
// It keeps the driver's argument contract (talvolink/src/arguments.h): a
// call the driver refuses on its arguments is refused here with the same
// status, before the script. It is recorded, marked refused and without its
// bytes (which are not read), and takes no step of the script.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fake {

enum class Fn {
    SetConfig,
    WriteRCRegister,
    ControlRF,
    B_SelectAny,
    TclB_Attrib,
    TclB_Halt,
    Tcl_Exchange,
    Tcl_Deselect,
    Card_PowerUp_Auto,
    Card_Exchange,
    Card_PowerDown,
    B_Exchange,
};

// One driver call as the library made it.
struct Call {
    Fn fn;
    // The scalar arguments in order: mode; reg, value; on; afi; cid;
    // slot; for B_Exchange its mode and timeout.
    std::vector<unsigned> args;
    // Bytes handed in: the command, frame or identification record.
    std::vector<uint8_t> bytes;
    // The in/out length on entry (answer capacity), where the call has one.
    unsigned capacity = 0;
    // Refused on its arguments, as the driver refuses it.
    bool refused = false;

    bool operator==(const Call &) const = default;
};

// What the driver answers: its status and the bytes it writes out (the
// answer, the answer to reset, or the identification record).
struct Reply {
    int16_t status = 0;
    std::vector<uint8_t> bytes;
    // A faulty driver's claim: the length it reports, whatever it wrote
    // (-1: the number of bytes written).
    int reported_len = -1;
};

inline constexpr int16_t kUnexpectedCall = -30000;

// Answers every call that comes when the script is empty, instead of an
// error; an empty function turns it off again. For tests that drive many
// calls through whatever path the library takes.
void answer_unscripted(std::function<Reply(const Call &)> responder);

// Adds an expected call and its reply to the script.
void expect(Call call, Reply reply = {});
// The calls made so far, expected or not.
const std::vector<Call> &calls();
// Mismatches met so far, as readable text; empty when all went to script.
const std::vector<std::string> &errors();
// Expected calls not made yet.
std::size_t pending();
// Empties script, record and errors.
void reset();

std::string describe(const Call &call);

// Builders for the expectations tests write most.
Call set_config(uint8_t mode);
Call write_rc_register(uint8_t reg, uint8_t value);
Call control_rf(uint8_t on);
Call b_select_any(uint8_t afi);
Call tclb_attrib(std::vector<uint8_t> id, uint8_t cid);
Call tclb_halt(std::vector<uint8_t> id);
Call tcl_exchange(uint8_t cid, std::vector<uint8_t> cmd, unsigned capacity);
Call tcl_deselect(uint8_t cid);
Call card_power_up(uint8_t slot, unsigned capacity);
Call card_exchange(uint8_t slot, std::vector<uint8_t> cmd, unsigned capacity);
Call card_power_down(uint8_t slot);
Call b_exchange(std::vector<uint8_t> frame, unsigned capacity, uint8_t mode = 1,
                uint16_t timeout = 0x8000);

}  // namespace fake
