// The simulated reader as a backend, "sim": each primitive forwards to the
// one simulator under its lock. The context is the reader's opening, which
// holds where its card goes when it closes (save=OUT).
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "backend.h"
#include "backends/sim/sim_reader.h"
#include "failure_detail.h"

namespace talvolink::sim {
namespace {

constexpr std::string_view kCardParameter = "card=";
constexpr std::string_view kTapsParameter = "taps=";
constexpr std::string_view kSaveParameter = "save=";
constexpr std::string_view kSaveAfter = ";save=";

// One opening of the simulated reader. Two at most: the reader open, and
// one opening in its place (TALVOLINK_Open closes the old reader once the
// new one is open). Under the simulator's lock.
struct Opening {
    bool open = false;
    std::string save_path;  // where the card goes when the reader closes; empty: nowhere
};
std::array<Opening, 2> openings;

// A primitive of the simulator, run under its lock with the tap schedule's
// due changes applied first.
template <auto Method>
struct Locked;

template <typename... Args, Status (SimReader::*Method)(Args...)>
struct Locked<Method> {
    static Status call(Context, Args... args)
    {
        SimReader &sim = simulator();
        const auto lock = sim.hold();
        return (sim.*Method)(args...);
    }
};

template <auto Method>
inline constexpr auto locked = &Locked<Method>::call;

// What "sim:PARAMS" asks: "card=PATH" (PATH all that follows, up to a
// ";save=OUT" that ends it), "save=OUT", "taps=PATH" (all that follows).
struct Parameters {
    std::string card;
    std::string taps;
    std::string save;
};

int length(std::string_view v)
{
    return static_cast<int>(v.size());
}

Status parse_parameters(std::string_view params, Parameters &out)
{
    if (params.empty())
        return 0;
    if (params.starts_with(kTapsParameter)) {
        const std::string_view path = params.substr(kTapsParameter.size());
        if (path.find(kSaveAfter) != std::string_view::npos) {
            set_failure_detail("taps=PATH;save=: a tap schedule saves its cards by its own "
                               "save line");
            return TALVOLINK_E_PARAMETER;
        }
        out.taps = path;
        if (out.taps.empty()) {
            set_failure_detail("taps=: no path");
            return TALVOLINK_E_PARAMETER;
        }
        return 0;
    }
    std::string_view save;
    if (params.starts_with(kCardParameter)) {
        std::string_view path = params.substr(kCardParameter.size());
        if (const std::size_t at = path.find(kSaveAfter); at != std::string_view::npos) {
            save = path.substr(at + kSaveAfter.size());
            path = path.substr(0, at);
            if (save.empty()) {
                set_failure_detail("save=: no path");
                return TALVOLINK_E_PARAMETER;
            }
        }
        if (path.empty()) {
            set_failure_detail("card=: no path");
            return TALVOLINK_E_PARAMETER;
        }
        out.card = path;
    } else if (params.starts_with(kSaveParameter)) {
        save = params.substr(kSaveParameter.size());
        if (save.empty()) {
            set_failure_detail("save=: no path");
            return TALVOLINK_E_PARAMETER;
        }
    } else {
        set_failure_detail("%.*s: not a parameter of the simulated reader (card=PATH, "
                           "card=PATH;save=OUT, save=OUT, taps=PATH)",
                           length(params), params.data());
        return TALVOLINK_E_PARAMETER;
    }
    out.save = save;
    return 0;
}

// A program that ends with the reader still open: its card is saved then,
// as its close would; a failure is told on standard error, the one place
// left to tell it. A thread that holds the simulator at the end (or was
// stopped holding it) leaves the card unsaved, said as well.
void save_at_exit()
{
    SimReader &sim = simulator();
    const auto lock = sim.try_hold();
    for (Opening &opening : openings) {
        if (!opening.open || opening.save_path.empty())
            continue;
        const std::string path = std::exchange(opening.save_path, {});
        if (!lock)
            std::fprintf(stderr,
                         "talvolink: card image %s: not saved: the simulated reader "
                         "was in use when the program ended\n",
                         path.c_str());
        else if (save_card_image_file(path.c_str()) != 0)
            std::fprintf(stderr, "talvolink: %s\n", TALVOLINK_FailureDetail());
    }
}

// The opening that is not open: the new reader's.
Opening &free_opening()
{
    return openings[0].open ? openings[1] : openings[0];
}

// The card of a simulated reader still open, when a new one opens in its
// place: saved before the new one changes the card. A failure refuses the
// new open, the open reader keeping its card and its save.
Status save_replaced()
{
    for (Opening &opening : openings)
        if (opening.open && !opening.save_path.empty()) {
            if (const Status s = save_card_image_file(opening.save_path.c_str()); s != 0)
                return s;
            opening.save_path.clear();
        }
    return 0;
}

// "card=PATH": the card image at PATH goes into the simulator before the
// reader opens; "taps=PATH": the tap schedule at PATH starts playing;
// "save=OUT": the card goes to OUT when the reader closes. A refused image,
// schedule or save of the reader it replaces leaves the simulator as it was.
Status open_with(const Parameters &params, Opening *&opened)
{
    CardImage image;
    std::optional<TapSchedule> schedule;
    if (!params.card.empty())
        if (const Status s = read_card_image_file(params.card.c_str(), image); s != 0)
            return s;
    if (!params.taps.empty())
        if (const Status s = read_tap_schedule_file(params.taps.c_str(), schedule.emplace());
            s != 0)
            return s;
    std::string save = params.save;
    SimReader &sim = simulator();
    if (!save.empty()) {
        static const bool registered = std::atexit(&save_at_exit) == 0;
        if (!registered) {
            set_failure_detail("save=%s: no room to save the card at the program's end",
                               save.c_str());
            return TALVOLINK_E_PARAMETER;
        }
    }
    const auto lock = sim.hold();
    if (const Status s = save_replaced(); s != 0)
        return s;
    if (!params.card.empty())
        sim.load_image(image);
    if (schedule)
        sim.play_taps(std::move(*schedule));
    sim.drop_reader_state();
    opened = &free_opening();
    opened->open = true;
    opened->save_path = std::move(save);
    return 0;
}

Status sim_open(std::string_view params, Context *ctx)
{
    Opening *opened = nullptr;
    Status s = TALVOLINK_E_PARAMETER;
    try {
        Parameters parsed;
        s = parse_parameters(params, parsed);
        if (s == 0)
            s = open_with(parsed, opened);
    } catch (...) {  // no memory for the paths or the schedule
        set_failure_detail("%s: out of memory", params.starts_with(kTapsParameter) ? "taps"
                                                : params.empty()                   ? "sim"
                                                                                   : "card image");
        s = TALVOLINK_E_PARAMETER;
    }
    if (s == 0)
        *ctx = opened;
    return s;
}

// The card saved where save=OUT said, then what a tap schedule failed to
// save so far (it plays on after the close), told to the program that
// opened the reader.
Status sim_close(Context ctx)
{
    auto &opening = *static_cast<Opening *>(ctx);
    SimReader &sim = simulator();
    const auto lock = sim.hold();
    sim.drop_reader_state();
    opening.open = false;
    if (!opening.save_path.empty()) {
        const std::string path = std::exchange(opening.save_path, {});
        if (const Status s = save_card_image_file(path.c_str()); s != 0)
            return s;
    }
    if (const std::string failed_save = sim.take_save_error(); !failed_save.empty()) {
        set_failure_detail("%s", failed_save.c_str());
        return TALVOLINK_E_FILE_UNWRITABLE;
    }
    return 0;
}

Status sim_wait_for_card(Context, uint8_t role, bool present, uint32_t timeout_ms)
{
    return simulator().wait_for_card(role, present, timeout_ms);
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
