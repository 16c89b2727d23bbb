// The simulated reader as a backend: each primitive first gives the call
// fault its chance (TALVOSIM_FailCall), then goes to the simulator, and its
// result goes to the call watcher (TALVOSIM_WatchCalls).
#include "backend.h"
#include "reader/sim_reader.h"

namespace talvolink {
namespace {

using reader::SimReader;
using reader::simulator;

// Method is a template argument, so each wrapper fixes its simulator method at compile time. Args
// are deduced by value: a method that writes through a reference needs its argument types spelled
// out by the wrapper.
template <auto Method, typename... Args>
Status guarded(const char *function, Args... args)
{
    SimReader &sim = simulator();
    // A non-zero fault becomes the result and the method is not run, so the call changes nothing
    // through it and the output arguments stay as they came.
    Status s = sim.take_call_fault();
    if (s == 0)
        s = (sim.*Method)(args...);
    // Reported on both paths, once per call, so a watcher sees an injected failure under the same
    // function name as a real result.
    sim.call_done(function, s);
    return s;
}

Status sim_open()
{
    // Starts from a reader with no set-up, whatever an earlier session left. Opening does not pass
    // through guarded, so it takes no call fault and is not reported to the watcher.
    simulator().drop_reader_state();
    return 0;
}

void sim_close() { simulator().drop_reader_state(); }

Status sim_set_config(uint8_t mode) { return guarded<&SimReader::set_config>("TALVO_SetConfig", mode); }

Status sim_write_rc_register(uint8_t reg, uint8_t value)
{
    return guarded<&SimReader::write_rc_register>("TALVO_WriteRCRegister", reg, value);
}

Status sim_control_rf(uint8_t on) { return guarded<&SimReader::control_rf>("TALVO_ControlRF", on); }

Status sim_b_select_any(uint8_t afi, TypeBId id)
{
    return guarded<&SimReader::b_select_any>("TALVO_B_SelectAny", afi, id);
}

Status sim_tclb_attrib(ConstTypeBId id, uint8_t cid)
{
    return guarded<&SimReader::tclb_attrib>("TALVO_TclB_Attrib", id, cid);
}

Status sim_tclb_halt(ConstTypeBId id) { return guarded<&SimReader::tclb_halt>("TALVO_TclB_Halt", id); }

Status sim_tcl_exchange(uint8_t cid, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                        uint16_t &received)
{
    // The explicit types keep received a reference. Deduced, it would be a plain uint16_t: the
    // method would write its count into guarded's own copy and the caller would never see it.
    return guarded<&SimReader::tcl_exchange, uint8_t, std::span<const uint8_t>, std::span<uint8_t>,
                   uint16_t &>("TALVO_Tcl_Exchange", cid, cmd, ans, received);
}

Status sim_tcl_deselect(uint8_t cid) { return guarded<&SimReader::tcl_deselect>("TALVO_Tcl_Deselect", cid); }

Status sim_card_power_up(uint8_t slot, std::span<uint8_t> atr, uint16_t &received)
{
    return guarded<&SimReader::card_power_up, uint8_t, std::span<uint8_t>, uint16_t &>("TALVO_Card_PowerUp_Auto", slot, atr,
                                                                                     received);
}

Status sim_card_exchange(uint8_t slot, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                         uint16_t &received)
{
    return guarded<&SimReader::card_exchange, uint8_t, std::span<const uint8_t>,
                   std::span<uint8_t>, uint16_t &>("TALVO_Card_Exchange", slot, cmd, ans, received);
}

Status sim_card_power_down(uint8_t slot) { return guarded<&SimReader::card_power_down>("TALVO_Card_PowerDown", slot); }

Status sim_b_exchange(std::span<const uint8_t> frame, std::span<uint8_t> ans, uint16_t &received,
                      uint8_t mode, uint16_t timeout)
{
    // The list must follow b_exchange's parameter order, with received as a reference in third
    // place, ahead of mode and timeout.
    return guarded<&SimReader::b_exchange, std::span<const uint8_t>, std::span<uint8_t>,
                   uint16_t &, uint8_t, uint16_t>("TALVO_B_Exchange", frame, ans, received, mode, timeout);
}

// Designated initialisers must stand in the order in which Backend declares its members, so a new
// primitive goes in at its declared place.
constexpr Backend kSimBackend = {
    .name = "sim",
    .open = &sim_open,
    .close = &sim_close,
    .set_config = &sim_set_config,
    .write_rc_register = &sim_write_rc_register,
    .control_rf = &sim_control_rf,
    .b_select_any = &sim_b_select_any,
    .tclb_attrib = &sim_tclb_attrib,
    .tclb_halt = &sim_tclb_halt,
    .tcl_exchange = &sim_tcl_exchange,
    .tcl_deselect = &sim_tcl_deselect,
    .card_power_up = &sim_card_power_up,
    .card_exchange = &sim_card_exchange,
    .card_power_down = &sim_card_power_down,
    .b_exchange = &sim_b_exchange,
};

}  // namespace

// The table is a constant with static storage, so the reference stays valid for the whole run.
const Backend &sim_backend() { return kSimBackend; }

}  // namespace talvolink
