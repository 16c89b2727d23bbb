#include "open_reader.h"

#include <optional>
#include <string>
#include <string_view>

#include "exit_codes.h"
#include "fields.h"
#include "output.h"
#include "sim_controls.h"
#include "status_text.h"
#include "talvo_calypso.h"
#include "talvolink.h"

namespace cli {

bool channel_byte(const std::string &channel, uint8_t &byte)
{
    if (channel == "tcl") {
        byte = TALVO_CHANNEL_TCL;
        return true;
    }
    if (channel == "bprime") {
        byte = TALVO_CHANNEL_BPRIME;
        return true;
    }
    unsigned slot = 0;
    if (!parse_number(std::string_view(channel), slot) || slot == 0 || slot >= TALVO_CHANNEL_BPRIME)
        return false;
    byte = static_cast<uint8_t>(slot);
    return true;
}

namespace {

bool report(int16_t status, const char *what)
{
    return step(what, Side::Reader, [status] { return status; });
}

// The driver calls as the simulator counts them: listed with --verbose, so
// that N of --sim-fail-call can be chosen, and watched for that fault.
struct CallWatch {
    bool verbose = false;
    std::optional<FailingCall> fault;
    uint32_t calls = 0;
    std::string failed_function;  // the call that --sim-fail-call failed
};
CallWatch watch;

bool close_failed = false;  // a reader's close failed (said)

void TALVOLINK_CALL watch_call(uint32_t number, const char *function, int16_t status, void *)
{
    watch.calls = number;
    if (watch.fault && watch.fault->nth == number)
        watch.failed_function = function;
    if (!watch.verbose)
        return;
    library_called();
    if (status == 0)
        complain("driver call %u: %s", number, function);
    else
        complain("driver call %u: %s: %s", number, function,
                 describe_failure(status, driver_detail()).c_str());
}

bool apply_sim_faults(const SimControls &sim, const Faults &f)
{
    if (f.remove_after && !report(sim.remove_card_after(*f.remove_after), "simulator card removal"))
        return false;
    if (f.wrong_signature && !report(sim.wrong_card_signature(1), "simulator card signature"))
        return false;
    for (const uint8_t ins : f.defer)
        if (!report(sim.defer_answer(ins), "simulator deferred answer"))
            return false;
    for (const ForcedSw &rule : f.force_sw) {
        const uint8_t target =
            rule.target == Target::Card ? TALVOSIM_TARGET_CARD : TALVOSIM_TARGET_SAM;
        if (!report(sim.force_status_word(target, rule.cla, rule.ins, rule.sw),
                    "simulator status word"))
            return false;
    }
    return !f.sam_key ||
           report(sim.set_master_key(TALVOSIM_TARGET_SAM, f.sam_key->data()), "simulator SAM key");
}

// The driver's call fault and watch, for any reader; last, so that the count
// starts with the command's own calls.
bool watch_calls(const Options &o)
{
    const std::optional<FailingCall> &fault = o.faults.fail_call;
    watch = CallWatch{o.verbose, fault, 0, {}};
    TALVOLINK_WatchCalls(o.verbose || fault ? &watch_call : nullptr, nullptr);
    return !fault || report(TALVOLINK_FailCall(fault->nth, fault->status), "failing driver call");
}

// The simulator back to its factory state, before the reader opens: a card
// image that the reader's name gives (sim:card=PATH) is loaded then. A
// driver without the controls is told by the open or by place_card.
bool reset_simulator()
{
    const SimControls *sim = find_sim_controls();
    return sim == nullptr || report(sim->reset(), "simulator reset");
}

// The card placed for the channel.
bool place_card(const std::string &channel)
{
    uint8_t byte = 0;
    const SimControls *sim = sim_controls();
    if (sim == nullptr || !channel_byte(channel, byte))
        return false;
    if (byte == TALVO_CHANNEL_TCL)
        return report(sim->place_card(TALVOSIM_CARD_TCL, 0), "simulator card");
    if (byte == TALVO_CHANNEL_BPRIME)
        return report(sim->place_card(TALVOSIM_CARD_BPRIME, 0), "simulator card");
    if (byte == TALVOSIM_SAM_SLOT || byte > TALVOSIM_SLOTS) {
        complain("the simulated reader's card slots are 2 to %d (slot %d holds the SAM)",
                 TALVOSIM_SLOTS, TALVOSIM_SAM_SLOT);
        return false;
    }
    return report(sim->place_card(TALVOSIM_CARD_CONTACT, byte), "simulator card");
}

bool set_up_reader(const Options &o)
{
    const bool simulator = is_simulator(o.reader);
    if (simulator && !reset_simulator())
        return false;
    if (!report(TALVOLINK_Open(o.reader.c_str()), "opening the reader"))
        return false;
    // A tap schedule brings its own cards.
    if (simulator && !plays_taps(o.reader) && !place_card(o.channel))
        return false;
    if (simulator && !apply_sim_faults(*sim_controls(), o.faults))
        return false;
    return set_up_library(o);
}

}  // namespace

bool set_up_library(const Options &o)
{
    uint8_t channel = TALVO_CHANNEL_TCL;
    channel_byte(o.channel, channel);  // checked with the command line
    if (!watch_calls(o))
        return false;
    if (!o.trace.empty())
        start_trace(o.trace);
    TALVO_Calypso_Select(channel);
    TALVO_CalypsoSam_Select(o.sam_slot);
    library_called();
    return true;
}

OpenReader::OpenReader(const Options &options) : ok_(set_up_reader(options))
{
}

OpenReader::~OpenReader()
{
    // A reader may tell at its close what it could not do (the simulated
    // reader: a card it could not save).
    if (!report(TALVOLINK_Close(), "closing the reader"))
        close_failed = true;
}

int closed_exit_code(int exit_code)
{
    return close_failed && exit_code == kExitOk ? kExitFailure : exit_code;
}

void report_call_fault(bool command_succeeded)
{
    if (!watch.fault)
        return;
    if (watch.failed_function.empty())
        complain("warning: --sim-fail-call %u: the command made %u driver calls; none failed",
                 watch.fault->nth, watch.calls);
    else if (command_succeeded)
        complain("warning: --sim-fail-call %u: driver call %u (%s) failed and the command still "
                 "succeeded: the library goes on past that call's status",
                 watch.fault->nth, watch.fault->nth, watch.failed_function.c_str());
}

}  // namespace cli
