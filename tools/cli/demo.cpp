// demo: the whole secure session on the simulated reader over each channel,
// then a torn transaction; on another reader (a real card and SAM), the
// session once, over the command line's channel.
#include "calypso.h"
#include "card_steps.h"
#include "command.h"
#include "hex.h"
#include "open_reader.h"
#include "output.h"
#include "sim_controls.h"
#include "talvo_calypso.h"
#include "talvolink_sim.h"

namespace cli {
namespace {

struct DemoChannel {
    const char *title;
    uint8_t channel;  // for TALVO_Calypso_Select
    uint8_t place;    // where the simulated card goes
    uint8_t slot;
};

constexpr DemoChannel kChannels[] = {
    {"ISO/IEC 14443-B with T=CL", TALVO_CHANNEL_TCL, TALVOSIM_CARD_TCL, 0},
    {"B-prime", TALVO_CHANNEL_BPRIME, TALVOSIM_CARD_BPRIME, 0},
    {"contact slot 2", 2, TALVOSIM_CARD_CONTACT, 2},
};

constexpr RecordRef kContractInOpen = {TALVOSIM_SFI_CONTRACTS, 1};

bool key_named = false;  // --key-id or --key-version: else the card's key

// A recognisable event record: its number in the first byte, the rest a
// pattern.
Bytes event_record(uint8_t number)
{
    Bytes record(kRecordSize);
    record[0] = number;
    for (std::size_t i = 1; i < record.size(); ++i)
        record[i] = static_cast<uint8_t>(0xE0 + i % 16);
    return record;
}

bool place_card(const DemoChannel &c)
{
    if (sim_controls()->place_card(c.place, c.slot) != 0)
        return false;
    TALVO_Calypso_Select(c.channel);
    library_called();
    return true;
}

// A whole session: the contracts record read in the open, the newest event
// read, one event appended.
bool whole_session(const Options &o, uint8_t event_number)
{
    SessionSteps steps({o.key_index, o.key_id, o.key_version, key_named});
    Answer answer;
    const RecordAction read_event{RecordAction::Kind::Read, TALVOSIM_SFI_EVENT_LOG, 1, {}};
    const RecordAction append{RecordAction::Kind::Append, TALVOSIM_SFI_EVENT_LOG, 0,
                              event_record(event_number)};
    const bool ok = steps.start(kContractInOpen) && steps.run(read_event, answer) &&
                    steps.run(append, answer) && steps.close();
    return steps.release() && ok;
}

// The card placed for the channel, then its newest event read.
bool newest_event(const DemoChannel &c, Bytes &record)
{
    if (!place_card(c))
        return false;
    std::array<uint8_t, 8> serial{};
    Answer answer;
    const RecordAction read_event{RecordAction::Kind::Read, TALVOSIM_SFI_EVENT_LOG, 1, {}};
    const bool ok =
        step("card connection", Side::Card, [&] { return TALVO_Calypso_Connect(serial.data()); }) &&
        exchange_apdu(record_apdu(read_event), answer) && answer.sw == kSwSuccess;
    TALVO_Calypso_Disconnect();
    library_called();
    record = answer.data;
    return ok;
}

// The card leaves the field after the append, before the close: the card
// drops the session's changes, and a new connection shows the old newest
// event.
bool torn_transaction(const Options &o)
{
    const DemoChannel &c = kChannels[0];
    say("\n== Torn transaction over %s ==", c.title);
    Bytes before;
    if (!newest_event(c, before))
        return false;
    say("   newest event before: %s", to_hex(before).c_str());

    SessionSteps steps({o.key_index, o.key_id, o.key_version, key_named});
    Answer answer;
    const RecordAction append{RecordAction::Kind::Append, TALVOSIM_SFI_EVENT_LOG, 0,
                              event_record(0x99)};
    if (!(steps.start(kContractInOpen) && steps.run(append, answer))) {
        steps.release();
        return false;
    }
    sim_controls()->remove_card_after(0);
    say("   the card leaves the field before the close");
    bool closed = false;
    {
        const ExpectedFailure expected;
        closed = steps.close();
        steps.release();
    }
    if (closed) {
        say("   the close succeeded without the card: wrong");
        return false;
    }

    say("   the card comes back; new connection");
    Bytes after;
    if (!newest_event(c, after))
        return false;
    say("   newest event now:    %s", to_hex(after).c_str());
    if (after != before) {
        say("   the torn session's event was appended: wrong");
        return false;
    }
    say("   the event was not appended: the torn session changed nothing");
    return true;
}

// The sessions over each channel, then the torn one; false at the first
// that fails.
bool every_session(const Options &options)
{
    uint8_t serial[8] = {};
    sim_controls()->card_serial(serial);
    say("Simulated reader: virtual Calypso card %s, virtual SAM in slot %d", to_hex(serial).c_str(),
        TALVOSIM_SAM_SLOT);
    uint8_t event_number = 1;
    for (const DemoChannel &c : kChannels) {
        say("\n== Secure session over %s ==", c.title);
        if (!place_card(c) || !whole_session(options, event_number++))
            return false;
    }
    return torn_transaction(options);
}

// On a reader that is not the simulator: the card and the SAM where the
// command line says, one session; a card cannot be made to leave.
bool one_session(const Options &options)
{
    say("Reader %s: card on channel %s, SAM in slot %u", options.reader.c_str(),
        options.channel.c_str(), options.sam_slot);
    say("\n== Secure session over channel %s ==", options.channel.c_str());
    if (!whole_session(options, 1))
        return false;
    say("\nThe torn transaction needs the simulated reader (it takes the card away): not run.");
    return true;
}

bool check(const Parsed &p, int &exit_code)
{
    if (p.given("--channel") && is_simulator(p.options.reader) && !plays_taps(p.options.reader))
        return refuse(exit_code, "--channel: the demo on the simulated reader goes over every "
                                 "channel; --channel is for another reader's card");
    key_named = names_sam_key(p);
    return true;
}

int run(const Options &options)
{
    bool ok = false;
    {
        const OpenReader reader(options);  // closed before the verdict
        if (!reader)
            return kExitFailure;
        const bool simulated = is_simulator(options.reader) && !plays_taps(options.reader);
        ok = simulated ? every_session(options) : one_session(options);
    }
    say("\n%s", ok ? "Demo complete: every step succeeded." : "Demo FAILED.");
    return exit_code(ok);
}

}  // namespace

extern constexpr Command demo_command{
    .name = "demo",
    .help = "A whole secure session over each channel, then a torn one; on a real card and SAM "
            "(--reader pcsc...), one session",
    .options = kSessionCommand,
    .check = check,
    .run = run,
};

}  // namespace cli
