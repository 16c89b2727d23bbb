#include "reader_setup.h"

#include <cstdio>
#include <string_view>

#include "fields.h"
#include "hex.h"
#include "status_text.h"
#include "talvo_calypso.h"
#include "sim_controls.h"
#include "talvolink.h"

namespace cli {
namespace {

bool report(int16_t status, const char *what)
{
    if (status == 0)
        return true;
    std::fprintf(stderr, "talvo-calypso: %s: %s\n", what, describe_status(status).c_str());
    return false;
}

// "card:94:B2:6A82"
bool apply_force_sw(const SimControls &sim, const std::string &rule)
{
    const std::vector<std::string> f = split_fields(rule);
    uint8_t cla = 0, ins = 0;
    uint16_t sw = 0;
    if (f.size() != 4 || !parse_number(f[1], cla, 16) || !parse_number(f[2], ins, 16) ||
        !parse_number(f[3], sw, 16)) {
        std::fprintf(stderr, "talvo-calypso: --sim-force-sw: expected TARGET:CLA:INS:SW, got %s\n",
                     rule.c_str());
        return false;
    }
    const std::string &target = f[0];
    if (target != "card" && target != "sam") {
        std::fprintf(stderr, "talvo-calypso: --sim-force-sw: target is card or sam\n");
        return false;
    }
    return report(sim.force_status_word(target == "card" ? TALVOSIM_TARGET_CARD : TALVOSIM_TARGET_SAM,
                                           cla, ins, sw),
                  "simulator status word");
}

bool apply_fail_call(const std::string &rule)
{
    const std::vector<std::string> f = split_fields(rule);
    uint32_t nth = 0;
    int16_t status = 0;
    if (f.size() != 2 || !parse_number(f[0], nth) || !parse_number(f[1], status) || nth == 0) {
        std::fprintf(stderr, "talvo-calypso: --sim-fail-call: expected N:STATUS, got %s\n",
                     rule.c_str());
        return false;
    }
    return report(TALVOLINK_FailCall(nth, status), "failing driver call");
}

bool apply_faults(const SimControls &sim, const Options &o)
{
    if (o.remove_after >= 0 && o.remove_after <= 0xFFFF &&
        !report(sim.remove_card_after(static_cast<uint16_t>(o.remove_after)), "simulator card removal"))
        return false;
    if (o.wrong_signature && !report(sim.wrong_card_signature(1), "simulator card signature"))
        return false;
    for (const std::string &what : o.defer) {
        if (what != "open" && what != "close") {
            std::fprintf(stderr, "talvo-calypso: --sim-defer: open or close, got %s\n", what.c_str());
            return false;
        }
        if (!report(sim.defer_answer(what == "open" ? 0x8A : 0x8E), "simulator deferred answer"))
            return false;
    }
    for (const std::string &rule : o.force_sw)
        if (!apply_force_sw(sim, rule))
            return false;
    if (!o.sam_key.empty()) {
        const auto key = parse_hex(o.sam_key);
        if (!key || key->size() != 16) {
            std::fprintf(stderr, "talvo-calypso: --sim-sam-key: 16 bytes in hex\n");
            return false;
        }
        if (!report(sim.set_master_key(TALVOSIM_TARGET_SAM, key->data()), "simulator SAM key"))
            return false;
    }
    return true;
}

}  // namespace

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
    const SimControls *sim = sim_controls();
    if (sim == nullptr || !channel_byte(channel, byte))
        return false;
    if (!report(sim->reset(), "simulator reset"))
        return false;
    if (byte == TALVO_CHANNEL_TCL)
        return report(sim->place_card(TALVOSIM_CARD_TCL, 0), "simulator card");
    if (byte == TALVO_CHANNEL_BPRIME)
        return report(sim->place_card(TALVOSIM_CARD_BPRIME, 0), "simulator card");
    if (byte == TALVOSIM_SAM_SLOT || byte > TALVOSIM_SLOTS) {
        std::fprintf(stderr, "talvo-calypso: the simulated reader's card slots are 2 to %d (slot %d holds the SAM)\n",
                     TALVOSIM_SLOTS, TALVOSIM_SAM_SLOT);
        return false;
    }
    return report(sim->place_card(TALVOSIM_CARD_CONTACT, byte), "simulator card");
}

bool set_up_reader(const Options &o)
{
    uint8_t channel = 0;
    if (!channel_byte(o.channel, channel)) {
        std::fprintf(stderr, "talvo-calypso: --channel: tcl, bprime or a contact slot number, got %s\n",
                     o.channel.c_str());
        return false;
    }
    if (o.sam_slot == 0 || o.sam_slot > 0xFF) {
        std::fprintf(stderr, "talvo-calypso: --sam-slot: a slot number from 1 to 255\n");
        return false;
    }
    if (!report(TALVOLINK_Open(o.reader.c_str()), "opening the reader"))
        return false;
    if (o.reader == "sim" && (!reset_simulator(o.channel) || !apply_faults(*sim_controls(), o)))
        return false;
    // Last, so that the count starts with the session's own calls.
    if (!o.fail_call.empty() && !apply_fail_call(o.fail_call))
        return false;
    if (!o.trace.empty())
        TALVO_Calypso_SetTraceFile(o.trace.c_str());
    TALVO_Calypso_Select(channel);
    TALVO_CalypsoSam_Select(static_cast<uint8_t>(o.sam_slot));
    return true;
}

void close_reader()
{
    TALVOLINK_Close();
}

}  // namespace cli
