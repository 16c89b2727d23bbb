// session: a secure session of record reads and writes and counter changes,
// in the order the command line gives them; paid from the purse (--sv-debit)
// or opened by a PIN (--pin), the stored value's own session
// (stored_value.h), which also carries the counter changes: a card before
// revision 3 gives their new values with the close.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "card_steps.h"
#include "command.h"
#include "json_documents.h"
#include "open_reader.h"
#include "output.h"
#include "pin.h"
#include "stored_value.h"

namespace cli {
namespace {

// CLI11 fills the text fields during the parse, check turns them into the checked ones, and run
// reads only those. The object has static storage because the options keep references to its
// strings after arguments has returned.
struct SessionRequest {
    // As given.
    std::string open_read_text;
    // Each list keeps the order of its own option only; the order between a read and an update,
    // say, is recovered in check.
    std::vector<std::string> reads, updates, appends, increases, decreases;
    std::string sv_debit_text, pin_text;
    // Checked.
    RecordRef open_read;  // record read in the open; record 0: none
    std::vector<RecordAction> actions;
    PaidSession paid;  // --sv-debit, --pin
};
SessionRequest session_request;

void arguments(CLI::App &sub)
{
    SessionRequest &r = session_request;
    sub.add_option("--open-read", r.open_read_text, "SFI:RECORD read by the open command")
        ->type_name("SFI:RECORD");
    // One value for each time the option is given. A vector option would otherwise also take the
    // values that follow, and check, which moves one value ahead for each entry of the parse
    // order, would lose step with the lists.
    sub.add_option("--read", r.reads, "Record to read")
        ->type_name("SFI:RECORD")
        ->allow_extra_args(false);
    sub.add_option("--update", r.updates,
                   "Record to write (zeros fill it to the size of the file's records)")
        ->type_name("SFI:RECORD:HEX")
        ->allow_extra_args(false);
    sub.add_option("--append", r.appends,
                   "Record to append to a cyclic file (zeros fill it to the record size)")
        ->type_name("SFI:HEX")
        ->allow_extra_args(false);
    sub.add_option("--increase", r.increases,
                   "Add AMOUNT to counter N of a counters file (N 0: a simulated counter)")
        ->type_name("SFI:N:AMOUNT")
        ->allow_extra_args(false);
    sub.add_option("--decrease", r.decreases, "Take AMOUNT from counter N of a counters file")
        ->type_name("SFI:N:AMOUNT")
        ->allow_extra_args(false);
    sub.add_option("--sv-debit", r.sv_debit_text,
                   "Debit the stored value by N in the session (its signature checked by the SAM)")
        ->type_name("N");
    sub.add_option("--pin", r.pin_text, "Verify the PIN (4 characters) before the open")
        ->type_name("PIN");
    add_json_option(sub);
}

constexpr ModeOption kModes[] = {{"--trace", nullptr, "not with --pin"}};

bool refuse_globals(const Parsed &p, int &exit_code)
{
    return !p.given("--pin") || refuse_pin_trace(p, exit_code);
}

bool check(const Parsed &p, int &exit_code)
{
    SessionRequest &r = session_request;
    if (!check_open_read(p, true, r.open_read_text, r.open_read, exit_code))
        return false;
    // The record commands run in the order the command line gives them.
    std::size_t next_read = 0, next_update = 0, next_append = 0, next_increase = 0,
                next_decrease = 0;
    // CLI11 lists an option once for each time it was given, and each list has its own cursor. For
    // --read A --update B --read C, the walk takes reads[0], updates[0], then reads[1], so actions
    // holds A, B, C.
    for (const CLI::Option *option : p.sub.parse_order()) {
        const std::string name = option->get_name();
        RecordAction action{};
        std::string text, error;
        if (name == "--read" && next_read < r.reads.size()) {
            text = r.reads[next_read++];
            error = parse_record_action(RecordAction::Kind::Read, text, action);
        } else if (name == "--update" && next_update < r.updates.size()) {
            text = r.updates[next_update++];
            error = parse_record_action(RecordAction::Kind::Update, text, action);
        } else if (name == "--append" && next_append < r.appends.size()) {
            text = r.appends[next_append++];
            error = parse_record_action(RecordAction::Kind::Append, text, action);
        } else if (name == "--increase" && next_increase < r.increases.size()) {
            text = r.increases[next_increase++];
            error = parse_record_action(RecordAction::Kind::Increase, text, action);
        } else if (name == "--decrease" && next_decrease < r.decreases.size()) {
            text = r.decreases[next_decrease++];
            error = parse_record_action(RecordAction::Kind::Decrease, text, action);
        } else {
            // Options that are not record commands, such as --json, also stand in the parse order
            // and add no action.
            continue;
        }
        if (!option_value(exit_code, name.c_str(), text, error))
            return false;
        r.actions.push_back(std::move(action));
    }
    // Filled for every session, since the choice between the two ways of running is made later, in
    // run; run_plain takes key_named from here too.
    PaidSession &paid = r.paid;
    paid.open_read = r.open_read;
    paid.actions = r.actions;
    paid.key_named = names_sam_key(p);
    // parse_amount accepts nothing below 1, so an sv_debit left at 0 means that no debit was asked
    // for.
    if (p.given("--sv-debit") &&
        !option_value(exit_code, "--sv-debit", r.sv_debit_text,
                      parse_amount(r.sv_debit_text, kMaxDebit, paid.sv_debit)))
        return false;
    if (p.given("--pin")) {
        // Not shown back: a PIN.
        if (const std::string error = check_pin(r.pin_text); !error.empty())
            return refuse(exit_code, "--pin: " + error);
        paid.pin = r.pin_text;
    }
    return true;
}

int run_plain(const Options &options)
{
    // Declared before steps, so it is destroyed after it, on every way out of the function.
    OpenReader reader(options);
    if (!reader)
        return kExitFailure;
    SessionRequest &r = session_request;
    SessionSteps steps({options.key_index, options.key_id, options.key_version, r.paid.key_named});
    // Each step runs only if the one before it succeeded, so the session is opened last, once the
    // records have been fitted. opened is kept apart from ok to tell a failure inside the session
    // from one before it.
    const bool opened = steps.sam_up() && steps.card_up() && steps.card_keys() &&
                        fit_records(r.actions) && steps.sam_diversified() &&
                        steps.open(r.open_read);
    bool ok = opened;
    // The first action that fails ends the loop, and the close below is then skipped.
    for (std::size_t i = 0; ok && i < r.actions.size(); ++i) {
        Answer answer;
        ok = steps.run(r.actions[i], answer);
    }
    if (opened && !ok)
        say("   stopped before the close: the card drops the session's changes");
    ok = ok && steps.close();
    // release stands on the left of && so that it runs after a failure too; its own failure also
    // makes the command fail.
    ok = steps.release() && ok;
    if (ok && json_output())
        write_json(session_json(steps, false, std::nullopt));
    return exit_code(ok);
}

int run(const Options &options)
{
    const PaidSession &paid = session_request.paid;
    const bool counters = std::ranges::any_of(paid.actions, [](const RecordAction &a) {
        return a.kind == RecordAction::Kind::Increase || a.kind == RecordAction::Kind::Decrease;
    });
    // Counter changes take the paid path even without a debit or a PIN, because that path can read
    // the data that comes with the close answer. A session of --read and --update alone goes to
    // run_plain; one --decrease added to it goes to run_paid_session.
    return paid.sv_debit != 0 || !paid.pin.empty() || counters ? run_paid_session(options, paid)
                                                               : run_plain(options);
}

}  // namespace

extern constexpr Command session_command{
    .name = "session",
    .help = "Open a secure session, read or write records, change counters, close, check the "
            "signature",
    .options = kSessionCommand,
    .modes = kModes,
    .arguments = arguments,
    .refuse_globals = refuse_globals,
    .check = check,
    .run = run,
};

}  // namespace cli
