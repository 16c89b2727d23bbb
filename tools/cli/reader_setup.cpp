/*
 * Opens the reader, and for the simulated one resets it, places a card and arms the requested
 * faults, then hands the channels to the library. Driver calls that can fail go through report,
 * and the first failure ends the setup. The file-level watch record links the two ends of a run:
 * apply_faults fills it, the driver's callback updates it during the command, and
 * report_call_fault reads it afterwards. So report_call_fault must come after the command.
 */
#include "reader_setup.h"

#include <optional>
#include <string>
#include <string_view>

#include "fields.h"
#include "output.h"
#include "status_text.h"
#include "talvo_calypso.h"
#include "talvolink_sim.h"

namespace cli {
namespace {

// The driver call has already run when this is entered, since it is the argument; the lambda only
// hands its status to step for reporting.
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

void TALVOLINK_CALL watch_call(uint32_t number, const char *function, int16_t status, void *)
{
    watch.calls = number;
    // The name is kept only for the call whose number matches the fault, so an empty
    // failed_function later means that the call never came.
    if (watch.fault && watch.fault->nth == number)
        watch.failed_function = function;
    if (!watch.verbose)
        return;
    library_called();
    if (status == 0)
        complain("driver call %u: %s", number, function);
    else
        complain("driver call %u: %s: %s", number, function, describe_status(status).c_str());
}

bool apply_faults(const Options &o)
{
    const Faults &f = o.faults;
    if (f.remove_after && !report(TALVOSIM_RemoveCardAfter(*f.remove_after), "simulator card removal"))
        return false;
    if (f.wrong_signature && !report(TALVOSIM_WrongCardSignature(1), "simulator card signature"))
        return false;
    for (const uint8_t ins : f.defer)
        if (!report(TALVOSIM_DeferAnswer(ins), "simulator deferred answer"))
            return false;
    for (const ForcedSw &rule : f.force_sw) {
        const uint8_t target = rule.target == Target::Card ? TALVOSIM_TARGET_CARD : TALVOSIM_TARGET_SAM;
        if (!report(TALVOSIM_ForceStatusWord(target, rule.cla, rule.ins, rule.sw), "simulator status word"))
            return false;
    }
    if (f.sam_key && !report(TALVOSIM_SetMasterKey(TALVOSIM_TARGET_SAM, f.sam_key->data()), "simulator SAM key"))
        return false;
    // Last, so that the count starts with the command's own calls.
    watch = CallWatch{o.verbose, f.fail_call, 0, {}};
    // The callback is also installed without --verbose when a fault is set, because
    // report_call_fault needs the count and the name.
    if (o.verbose || f.fail_call)
        TALVOSIM_WatchCalls(&watch_call, nullptr);
    return !f.fail_call || report(TALVOSIM_FailCall(f.fail_call->nth, f.fail_call->status), "simulator failing call");
}

}  // namespace

// On false, byte is left as it was. Slot 0 and numbers from TALVO_CHANNEL_BPRIME up are refused,
// so a slot cannot be mistaken for that channel.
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

bool reset_simulator(const std::string &channel)
{
    uint8_t byte = 0;
    if (!channel_byte(channel, byte))
        return false;
    if (!report(TALVOSIM_Reset(), "simulator reset"))
        return false;
    if (byte == TALVO_CHANNEL_TCL)
        return report(TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0), "simulator card");
    if (byte == TALVO_CHANNEL_BPRIME)
        return report(TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0), "simulator card");
    if (byte == TALVOSIM_SAM_SLOT || byte > TALVOSIM_SLOTS) {
        complain("the simulated reader's card slots are 2 to %d (slot %d holds the SAM)", TALVOSIM_SLOTS,
                 TALVOSIM_SAM_SLOT);
        return false;
    }
    return report(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, byte), "simulator card");
}

bool set_up_reader(const Options &o)
{
    uint8_t channel = TALVO_CHANNEL_TCL;
    channel_byte(o.channel, channel);  // checked with the command line
    if (!report(TALVOLINK_Open(o.reader.c_str()), "opening the reader"))
        return false;
    if (o.reader == "sim" && (!reset_simulator(o.channel) || !apply_faults(o)))
        return false;
    if (!o.trace.empty())
        start_trace(o.trace);
    TALVO_Calypso_Select(channel);
    TALVO_CalypsoSam_Select(o.sam_slot);
    library_called();
    return true;
}

void close_reader()
{
    TALVOLINK_Close();
}

// Stays silent when the chosen call failed and the command failed with it, the expected outcome.
// With --sim-fail-call 12 and a command that makes 9 calls, failed_function is still empty and the
// first warning gives 12 and 9.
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
