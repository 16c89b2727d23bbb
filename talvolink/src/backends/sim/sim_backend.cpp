// The simulated reader as a backend, "sim": the context is the one
// simulator, and each primitive forwards to it.
#include <string>

#include "backend.h"
#include "backends/sim/card_image.h"
#include "backends/sim/sim_reader.h"
#include "failure_detail.h"

namespace talvolink::sim {
namespace {

constexpr std::string_view kCardParameter = "card=";

// "card=PATH": the card image at PATH goes into the simulator before the
// reader opens; all that follows "card=" is the path. A refused image
// leaves the simulator as it was.
Status load_parameter(std::string_view params, SimReader &sim)
{
    const auto len = [](std::string_view v) { return static_cast<int>(v.size()); };
    if (!params.starts_with(kCardParameter)) {
        set_failure_detail("%.*s: not a parameter of the simulated reader (card=PATH)", len(params),
                           params.data());
        return TALVOLINK_E_PARAMETER;
    }
    const std::string path(params.substr(kCardParameter.size()));
    if (path.empty()) {
        set_failure_detail("card=: no path");
        return TALVOLINK_E_PARAMETER;
    }
    CardImage image;
    std::string error;
    if (!load_card_image(path.c_str(), image, error)) {
        set_failure_detail("card image %s: %s", path.c_str(), error.c_str());
        return TALVOLINK_E_PARAMETER;
    }
    return sim.load_image(image);
}

Status sim_open(std::string_view params, Context *ctx)
{
    SimReader &sim = simulator();
    if (!params.empty()) {
        Status s = TALVOLINK_E_PARAMETER;
        try {
            s = load_parameter(params, sim);
        } catch (...) {  // no memory for the path or the error text
            set_failure_detail("card image: out of memory");
        }
        if (s != 0)
            return s;
    }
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
    .wait_for_card = nullptr,
    .cancel_wait = nullptr,
    .list_readers = nullptr,
    .wait_for_reader_change = nullptr,
};

}  // namespace talvolink::sim
