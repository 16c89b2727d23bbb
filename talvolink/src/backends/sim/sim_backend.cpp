// The simulated reader as a backend, "sim": the context is the one
// simulator, and each primitive forwards to it.
#include "backend.h"
#include "backends/sim/sim_reader.h"

namespace talvolink::sim {
namespace {

Status sim_open(std::string_view params, Context *ctx)
{
    if (!params.empty())
        return TALVOLINK_E_PARAMETER;
    SimReader &sim = simulator();
    sim.drop_reader_state();
    *ctx = &sim;
    return 0;
}

void sim_close(Context ctx)
{
    static_cast<SimReader *>(ctx)->drop_reader_state();
}

}  // namespace

extern const Backend backend = {
    .name = "sim",
    .open = &sim_open,
    .close = &sim_close,
    .set_config = forward<&SimReader::set_config>,
    .write_rc_register = forward<&SimReader::write_rc_register>,
    .control_rf = forward<&SimReader::control_rf>,
    .b_select_any = forward<&SimReader::b_select_any>,
    .tclb_attrib = forward<&SimReader::tclb_attrib>,
    .tclb_halt = forward<&SimReader::tclb_halt>,
    .tcl_exchange = forward<&SimReader::tcl_exchange>,
    .tcl_deselect = forward<&SimReader::tcl_deselect>,
    .card_power_up = forward<&SimReader::card_power_up>,
    .card_exchange = forward<&SimReader::card_exchange>,
    .card_power_down = forward<&SimReader::card_power_down>,
    .b_exchange = forward<&SimReader::b_exchange>,
    .list_readers = nullptr,
};

}  // namespace talvolink::sim
