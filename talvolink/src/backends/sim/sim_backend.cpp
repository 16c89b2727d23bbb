// The simulated reader as a backend, "sim": the context is the one
// simulator, and each primitive forwards to it under its lock.
#include <string>

#include "backend.h"
#include "backends/sim/sim_reader.h"
#include "failure_detail.h"

namespace talvolink::sim {
namespace {

constexpr std::string_view kCardParameter = "card=";
constexpr std::string_view kTapsParameter = "taps=";

// A primitive of the simulator, run under its lock with the tap schedule's
// due changes applied first.
template <auto Method>
struct Locked;

template <typename... Args, Status (SimReader::*Method)(Args...)>
struct Locked<Method> {
    static Status call(Context ctx, Args... args)
    {
        SimReader &sim = *static_cast<SimReader *>(ctx);
        const auto lock = sim.hold();
        return (sim.*Method)(args...);
    }
};

template <auto Method>
inline constexpr auto locked = &Locked<Method>::call;

// "card=PATH": the card image at PATH goes into the simulator before the
// reader opens; "taps=PATH": the tap schedule at PATH starts playing. All
// that follows the "=" is the path. A refused image or schedule leaves the
// simulator as it was.
Status load_parameter(std::string_view params)
{
    const auto len = [](std::string_view v) { return static_cast<int>(v.size()); };
    const bool taps = params.starts_with(kTapsParameter);
    if (!taps && !params.starts_with(kCardParameter)) {
        set_failure_detail("%.*s: not a parameter of the simulated reader (card=PATH, taps=PATH)",
                           len(params), params.data());
        return TALVOLINK_E_PARAMETER;
    }
    const std::string path(params.substr(kCardParameter.size()));
    if (path.empty()) {
        set_failure_detail(taps ? "taps=: no path" : "card=: no path");
        return TALVOLINK_E_PARAMETER;
    }
    return taps ? play_tap_schedule_file(path.c_str()) : load_card_image_file(path.c_str());
}

Status sim_open(std::string_view params, Context *ctx)
{
    SimReader &sim = simulator();
    if (!params.empty()) {
        Status s = TALVOLINK_E_PARAMETER;
        try {
            s = load_parameter(params);
        } catch (...) {  // no memory for the path
            set_failure_detail("%s: out of memory",
                               params.starts_with(kTapsParameter) ? "taps" : "card image");
        }
        if (s != 0)
            return s;
    }
    const auto lock = sim.hold();
    sim.drop_reader_state();
    *ctx = &sim;
    return 0;
}

Status sim_close(Context ctx)
{
    SimReader &sim = *static_cast<SimReader *>(ctx);
    const auto lock = sim.hold();
    sim.drop_reader_state();
    // A schedule plays on after the close; what it failed to save so far is
    // told now, to the program that opened the reader.
    if (const std::string failed_save = sim.take_save_error(); !failed_save.empty()) {
        set_failure_detail("%s", failed_save.c_str());
        return TALVOLINK_E_PARAMETER;
    }
    return 0;
}

Status sim_wait_for_card(Context ctx, uint8_t role, bool present, uint32_t timeout_ms)
{
    return static_cast<SimReader *>(ctx)->wait_for_card(role, present, timeout_ms);
}

void sim_cancel_wait()
{
    simulator().cancel_wait();
}

}  // namespace

extern const Backend backend = {
    .name = "sim",
    .open = &sim_open,
    .close = &sim_close,
    .set_config = locked<&SimReader::set_config>,
    .write_rc_register = locked<&SimReader::write_rc_register>,
    .control_rf = locked<&SimReader::control_rf>,
    .b_select_any = locked<&SimReader::b_select_any>,
    .tclb_attrib = locked<&SimReader::tclb_attrib>,
    .tclb_halt = locked<&SimReader::tclb_halt>,
    .tcl_exchange = locked<&SimReader::tcl_exchange>,
    .tcl_deselect = locked<&SimReader::tcl_deselect>,
    .card_power_up = locked<&SimReader::card_power_up>,
    .card_exchange = locked<&SimReader::card_exchange>,
    .card_power_down = locked<&SimReader::card_power_down>,
    .b_exchange = locked<&SimReader::b_exchange>,
    .wait_for_card = &sim_wait_for_card,
    .cancel_wait = &sim_cancel_wait,
    .list_readers = nullptr,
    .wait_for_reader_change = nullptr,
};

}  // namespace talvolink::sim
