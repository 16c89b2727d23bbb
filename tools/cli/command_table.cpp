/*
 * Holds the table of the tool's commands and the functions its rows point to. An arguments
 * function binds the command's options to Texts or straight to the Request, a refusal function
 * rejects global options that the command's own flags rule out, a check function turns the kept
 * texts into values in the Request, and run hands the part it needs to a run_ function. Flags
 * bound to the Request, such as --session and --in-session, have to be parsed before refusals and
 * checks read them. A refusal or check that fails returns false with exit_code set by refuse or
 * option_value, and may leave the Request partly filled.
 */
#include "command_table.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "dump_image.h"
#include "fields.h"
#include "pin.h"
#include "sim_controls.h"
#include "stored_value.h"
#include "values.h"

namespace cli {
namespace {

// Bit masks over OptionGroup. The session mask adds the SAM and open groups to the card mask and
// so holds the four groups there are.
constexpr unsigned kCardCommand = kOutputOptions | kReaderOptions;
constexpr unsigned kSessionCommand = kCardCommand | kSamOptions | kOpenOptions;

// Bound straight to the request, so the row needs no check. The help shows the value the field
// holds when this runs, "pcsc" from Request's initializer, which also stays when BACKEND is left
// out.
void readers_arguments(CLI::App &sub, Texts &, Request &request)
{
    sub.add_option("BACKEND", request.backend, "Driver backend whose readers to list")
        ->type_name("NAME")
        ->capture_default_str();
}

void apdu_arguments(CLI::App &sub, Texts &t, Request &)
{
    // Bound to a vector, so one call can carry several APDUs; required asks for at least one.
    sub.add_option("APDU", t.apdus, "Command APDU in hex; blanks, tabs or colons between bytes")
        ->type_name("HEX")
        ->required();
}

// Stops at the first APDU that does not parse; those before it are already in the request by then.
bool check_apdu(const Parsed &p, Request &request, int &exit_code)
{
    for (const std::string &text : p.texts.apdus) {
        Bytes apdu;
        // The parser runs first, as an argument: it fills apdu and returns an empty string or the
        // error, which option_value turns into true, or into a printed refusal and false. The
        // other checks use the same pattern.
        if (!option_value(exit_code, "APDU", text, parse_apdu(text, apdu)))
            return false;
        request.apdus.push_back(std::move(apdu));
    }
    return true;
}

// Both stay texts here because they differ in base: check_read has the SFI parsed as hex and the
// record as decimal. The order of the two calls is the order of the words on the command line.
void read_arguments(CLI::App &sub, Texts &t, Request &)
{
    sub.add_option("SFI", t.read_sfi, "Short file identifier, hex")->type_name("SFI")->required();
    sub.add_option("RECORD", t.read_record, "Record number, decimal")->type_name("N")->required();
}

bool check_read(const Parsed &p, Request &request, int &exit_code)
{
    const Texts &t = p.texts;
    // The && keeps it to one message: with a bad SFI the record is not parsed at all.
    return option_value(exit_code, "SFI", t.read_sfi, parse_sfi(t.read_sfi, request.read.sfi)) &&
           option_value(exit_code, "RECORD", t.read_record,
                        parse_record(t.read_record, request.read.record));
}

// --open-read of session and script (allowed: false for script without
// --session).
bool check_open_read(const Parsed &p, bool allowed, RecordRef &open_read, int &exit_code)
{
    // Without the option open_read is left as it was, which is not an error.
    if (!p.given("--open-read"))
        return true;
    // Comes before the parsing, so a misplaced option is refused as such even when its value is
    // malformed too.
    if (!allowed)
        return refuse(exit_code, "--open-read: only with script --session");
    return option_value(exit_code, "--open-read", p.texts.open_read,
                        parse_record_ref(p.texts.open_read, open_read, kMaxOpenRecord));
}

// An amount in decimal, 1 to max.
std::string parse_amount(const std::string &text, int32_t max, int32_t &amount)
{
    // Parsed into a local, so amount is untouched on failure. With max 100, "0" and "101" are
    // refused and "100" passes. The text returned says what is expected, and option_value puts the
    // option and its value in front.
    int32_t value = 0;
    if (!parse_decimal(text, value) || value < 1 || value > max)
        return "an amount in decimal, 1 to " + std::to_string(max);
    amount = value;
    return {};
}

void session_arguments(CLI::App &sub, Texts &t, Request &)
{
    sub.add_option("--open-read", t.open_read, "SFI:RECORD read by the open command")
        ->type_name("SFI:RECORD");
    // A list option would by default go on taking the words after its first value. With
    // allow_extra_args(false) an occurrence takes one value, and --read is repeated for more
    // records. check_session counts on this when it pairs occurrences with texts.
    sub.add_option("--read", t.reads, "Record to read")
        ->type_name("SFI:RECORD")
        ->allow_extra_args(false);
    sub.add_option("--update", t.updates, "Record to write (zeros fill it to 29 bytes)")
        ->type_name("SFI:RECORD:HEX")
        ->allow_extra_args(false);
    sub.add_option("--append", t.appends,
                   "Record to append to a cyclic file (zeros fill it to 29 bytes)")
        ->type_name("SFI:HEX")
        ->allow_extra_args(false);
    sub.add_option("--sv-debit", t.sv_debit,
                   "Debit the stored value by N in the session (its signature checked by the SAM)")
        ->type_name("N");
    sub.add_option("--pin", t.session_pin, "Verify the PIN (4 characters) before the open")
        ->type_name("PIN");
}

// Fills both the plain session and the paid one, since run picks between them later.
bool check_session(const Parsed &p, Request &request, int &exit_code)
{
    const Texts &t = p.texts;
    if (!check_open_read(p, true, request.session.open_read, exit_code))
        return false;
    // The record commands run in the order the command line gives them.
    std::size_t next_read = 0, next_update = 0, next_append = 0;
    // The parser sorts the texts into one list per option, which loses how they were mixed;
    // parse_order keeps it. A cursor per list brings the two together: for --read A --update B
    // --read C the lists are {A, C} and {B}, and the walk takes reads[0], updates[0], reads[1],
    // giving A, B, C.
    for (const CLI::Option *option : p.sub.parse_order()) {
        const std::string name = option->get_name();
        // A new action for each round, as the last one was moved into the request.
        RecordAction action{};
        std::string text, error;
        // The size test keeps the cursor inside its list.
        if (name == "--read" && next_read < t.reads.size()) {
            text = t.reads[next_read++];
            error = parse_record_action(RecordAction::Kind::Read, text, action);
        } else if (name == "--update" && next_update < t.updates.size()) {
            text = t.updates[next_update++];
            error = parse_record_action(RecordAction::Kind::Update, text, action);
        } else if (name == "--append" && next_append < t.appends.size()) {
            text = t.appends[next_append++];
            error = parse_record_action(RecordAction::Kind::Append, text, action);
        } else {
            // Options that are no record command, such as --open-read or --pin, are handled
            // outside this loop.
            continue;
        }
        if (!option_value(exit_code, name.c_str(), text, error))
            return false;
        request.session.actions.push_back(std::move(action));
    }
    // Has to follow the loop: taken earlier, the actions would be missing from the paid session.
    PaidSession &paid = request.paid;
    paid.open_read = request.session.open_read;
    paid.actions = request.session.actions;
    // parse_amount lets no 0 through, so a nonzero sv_debit later tells run that a debit was asked
    // for.
    if (p.given("--sv-debit") && !option_value(exit_code, "--sv-debit", t.sv_debit,
                                               parse_amount(t.sv_debit, kMaxDebit, paid.sv_debit)))
        return false;
    // Asks whether the option was given, not whether its text is empty, so an empty PIN goes to
    // check_pin instead of being ignored.
    if (p.given("--pin")) {
        // Not shown back: a PIN.
        if (const std::string error = check_pin(t.session_pin); !error.empty())
            return refuse(exit_code, "--pin: " + error);
        // Stored after the check has passed; a PIN that is not empty makes run choose the paid
        // session.
        paid.pin = t.session_pin;
    }
    return true;
}

// A PIN would be in the trace, in clear.
bool refuse_pin_trace(const Parsed &p, int &exit_code)
{
    // refuse returns false, so this is true without --trace, and otherwise prints the message and
    // gives false.
    return !p.given("--trace") ||
           refuse(exit_code, "--trace: not with a PIN (the trace would show it in clear)");
}

// A session without --pin may be traced. The unnamed request is there to fit the table's function
// pointer.
bool refuse_session_pin_trace(const Parsed &p, const Request &, int &exit_code)
{
    return !p.given("--pin") || refuse_pin_trace(p, exit_code);
}

// The two flags go straight into the request, so that refuse_script_keys and check_script can read
// --session before any text is checked.
void script_arguments(CLI::App &sub, Texts &t, Request &request)
{
    sub.add_option("FILE", t.script_file,
                   "Script: APDUs in hex, 'sam:' before one for the SAM, # comments")
        ->type_name("FILE|-")
        ->required();
    sub.add_flag("--session", request.script.session,
                 "Inside a secure session (fed to the SAM digest)");
    sub.add_option("--open-read", t.open_read, "With --session: record read by the open command")
        ->type_name("SFI:RECORD");
    sub.add_flag("--keep-going", request.script.keep_going,
                 "Go on past a status word other than 9000 (the exit code is still 1)");
}

// The keys belong to the session, which --session asks for.
bool refuse_script_keys(const Parsed &p, const Request &request, int &exit_code)
{
    // What counts is that the option is there, not its value: --key-id 30 without --session is
    // refused although 30 is the default.
    if (!request.script.session)
        for (const char *name : {"--key-index", "--key-id", "--key-version"})
            if (p.given(name))
                return refuse(exit_code, std::string(name) + ": only with script --session");
    return true;
}

// The whole file, or standard input for "-", as bytes (no text-mode
// translation on Windows, where a Ctrl-Z byte would end it). Returns an
// empty string, else why it could not be read.
std::string read_script(const std::string &name, std::string &text)
{
    // "-" stands for standard input, so a file of that name has to be given as a path, such as
    // ./-.
    std::FILE *file = stdin;
    if (name != "-") {
        file = std::fopen(name.c_str(), "rb");
        // errno is read at once, before another library call can change it.
        if (file == nullptr)
            return std::strerror(errno);
    } else {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    }
    std::array<char, 4096> buffer;
    std::size_t n = 0;
    // Cleared so that a value found after a failed read comes from the reading and not from an
    // earlier call.
    errno = 0;
    // A short read does not end the loop, a read of 0 bytes does, and that means either the end or
    // an error. Zero bytes in the input are kept, as append is given the length.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        text.append(buffer.data(), n);
    // Tells the end from an error, and is saved before fclose, which may change errno. EIO stands
    // in when the library set no errno. On Linux, for example, a directory can be opened for
    // reading but fails at the first read. The text may then hold the part read so far.
    const int error = !std::ferror(file) ? 0 : errno != 0 ? errno : EIO;
    // Standard input was not opened here, so it is not closed here.
    if (file != stdin)
        std::fclose(file);
    return error != 0 ? std::strerror(error) : std::string();
}

// --open-read is checked before the script is read, so a wrong option is reported without first
// waiting for standard input to end.
bool check_script(const Parsed &p, Request &request, int &exit_code)
{
    const std::string &file = p.texts.script_file;
    if (!check_open_read(p, request.script.session, request.script.open_read, exit_code))
        return false;
    std::string text;
    if (const std::string error = read_script(file, text); !error.empty())
        return refuse(exit_code, "script " + escaped(file) + ": cannot be read (" + error + ")");
    // parse_script gets the whole text at once and fills the request's lines; its error is shown
    // behind the script's name.
    return option_value(exit_code, "script", file, parse_script(text, request.script.lines));
}

// reload and debit share the text field t.amount; their checks apply different limits to it.
void amount_argument(CLI::App &sub, Texts &t, const char *help)
{
    sub.add_option("AMOUNT", t.amount, help)->type_name("N")->required();
}

void reload_arguments(CLI::App &sub, Texts &t, Request &)
{
    amount_argument(sub, t, "Amount to add to the balance, decimal");
}

void debit_arguments(CLI::App &sub, Texts &t, Request &request)
{
    amount_argument(sub, t, "Amount to take from the balance, decimal");
    // Bound to the request because refuse_session_options reads it before check_debit runs.
    sub.add_flag("--in-session", request.sv.in_session,
                 "In a secure session, as a validator does (the SV signature comes with the "
                 "close)");
}

// The session's keys and faults belong to a debit in a session.
bool refuse_session_options(const Parsed &p, const Request &request, int &exit_code)
{
    // Serves reload as well. reload has no --in-session flag, so nothing here sets in_session for
    // it, and session keys given to it meet this refusal.
    if (!request.sv.in_session)
        for (const char *name :
             {"--key-index", "--key-id", "--key-version", "--sim-wrong-signature", "--sim-defer"})
            if (p.given(name))
                return refuse(exit_code, std::string(name) + ": only with debit --in-session");
    return true;
}

bool check_reload(const Parsed &p, Request &request, int &exit_code)
{
    return option_value(exit_code, "AMOUNT", p.texts.amount,
                        parse_amount(p.texts.amount, kMaxReload, request.sv.amount));
}

// The limit is kMaxDebit, the same as for --sv-debit of a session.
bool check_debit(const Parsed &p, Request &request, int &exit_code)
{
    return option_value(exit_code, "AMOUNT", p.texts.amount,
                        parse_amount(p.texts.amount, kMaxDebit, request.sv.amount));
}

// The first word is ACTION and the second PIN, by the order of these calls. ACTION is kept as text
// and becomes a PinAction in check_pin_command.
void pin_arguments(CLI::App &sub, Texts &t, Request &request)
{
    sub.add_option("ACTION", t.pin_action,
                   "verify: present the PIN; change: set a new one; status: the attempts left")
        ->type_name("verify|change|status")
        ->required();
    sub.add_option("PIN", t.pin,
                   "verify: the PIN, change: the new one; 4 characters, asked without echo when "
                   "not given")
        ->type_name("PIN");
    sub.add_option("--current", t.pin_current,
                   "change: the current PIN, verified first (asked when not given)")
        ->type_name("PIN");
    sub.add_flag("--ciphered", request.pin.ciphered,
                 "The PIN ciphered by the SAM with the card's key (verify: key index 3, change: "
                 "1)");
}

bool refuse_pin_options(const Parsed &p, const Request &request, int &exit_code)
{
    // Without --ciphered the options that choose the SAM or its key have nothing to act on.
    if (!request.pin.ciphered)
        for (const char *name : {"--sam-slot", "--sim-sam-key"})
            if (p.given(name))
                return refuse(exit_code, std::string(name) + ": only with pin --ciphered");
    // The row takes the SAM options as a group, for the slot and the key of --ciphered. The
    // session's share of that group is refused here one by one.
    for (const char *name : {"--key-index", "--key-id", "--key-version", "--sim-wrong-signature"})
        if (p.given(name))
            return refuse(exit_code, std::string(name) + ": not an option of pin");
    // Compares the text because request.pin.action is not set until check_pin_command. It may
    // still be an unknown word, which with --trace gets the trace refusal first. status sends no
    // PIN, so it may be traced.
    return p.texts.pin_action == "status" || refuse_pin_trace(p, exit_code);
}

// The action is settled first, as the tests after it depend on it. verify takes a PIN and
// --ciphered, change also takes --current but not together with --ciphered, and status takes none
// of the three. A PIN that was left out is no error here.
bool check_pin_command(const Parsed &p, Request &request, int &exit_code)
{
    const Texts &t = p.texts;
    PinRequest &r = request.pin;
    if (t.pin_action == "verify")
        r.action = PinAction::Verify;
    else if (t.pin_action == "change")
        r.action = PinAction::Change;
    else if (t.pin_action == "status")
        r.action = PinAction::Status;
    else
        return refuse(exit_code, "pin " + shown(t.pin_action) + ": verify, change or status");
    if (r.action == PinAction::Status && (p.given("PIN") || r.ciphered))
        return refuse(exit_code, "pin status: takes no PIN and no --ciphered");
    if (p.given("--current") && r.action != PinAction::Change)
        return refuse(exit_code, "--current: only with pin change");
    if (p.given("--current") && r.ciphered)
        return refuse(exit_code, "--current: not with --ciphered (the SAM needs no current PIN)");
    // Not shown back: PINs.
    if (p.given("PIN")) {
        // refuse is used in place of option_value, which would print the text it was given.
        if (const std::string error = check_pin(t.pin); !error.empty())
            return refuse(exit_code, "PIN: " + error);
        r.pin = t.pin;
    }
    if (p.given("--current")) {
        if (const std::string error = check_pin(t.pin_current); !error.empty())
            return refuse(exit_code, "--current: " + error);
        r.current = t.pin_current;
    }
    return true;
}

void dump_arguments(CLI::App &sub, Texts &, Request &request)
{
    sub.add_option("--image", request.dump.image,
                   "Also write what was read as a card image (JSON), for the simulated reader's "
                   "sim:card=FILE")
        ->type_name("FILE");
}

bool check_dump(const Parsed &p, Request &, int &exit_code)
{
    // The option exists in builds without card images too, so the user gets this reason instead of
    // an unknown option.
    if (p.given("--image") && !card_images_built())
        return refuse(exit_code,
                      "--image: this build has no card images (the simulated reader was left out)");
    return true;
}

// A backend that lists its readers is watched whole: no reader of it is
// named, nor a channel.
bool check_watch(const Parsed &p, Request &, int &exit_code)
{
    const std::string &reader = p.texts.reader;
    // Tested first because the simulator's names may hold a colon, as sim:card=PATH does, and
    // would fail the test below.
    if (is_simulator(reader))
        return true;
    // Cuts at the first colon. "pcsc:NAME" gives "pcsc", which differs from the whole, so it is
    // refused with "pcsc" as the advice. Plain "pcsc" has no colon: find returns npos, substr
    // keeps the whole string, and the two are equal.
    const std::string backend = reader.substr(0, reader.find(':'));
    if (backend != reader)
        return refuse(exit_code, "--reader " + shown(reader) + ": watch watches every reader of " +
                                     shown(backend) + "; give --reader " + shown(backend));
    return !p.given("--channel") ||
           refuse(exit_code, "--channel: only with the simulated reader (watch watches every "
                             "reader of " +
                                 shown(backend) + ")");
}

// Describes the lines run_watch prints, so a change to their format has to be made here too. The
// columns are lined up by hand with blanks.
constexpr const char *kWatchLines =
    "Readers: --reader pcsc, every PC/SC reader, and readers that come and go;\n"
    "sim, sim:card=PATH, sim:taps=PATH: the simulated reader's card of --channel,\n"
    "the reader named \"sim\". One line per event on standard output, TIME in UTC\n"
    "(2026-12-25T08:00:00.125Z):\n"
    "  TIME reader \"NAME\" found                  a reader there at the start\n"
    "  TIME reader \"NAME\" card present[ ATR HEX][ serial HEX]\n"
    "                                            a card there at the start\n"
    "  TIME reader \"NAME\" card arrived[ ATR HEX][ serial HEX]\n"
    "  TIME reader \"NAME\" card removed\n"
    "  TIME reader \"NAME\" added                  a reader plugged in\n"
    "  TIME reader \"NAME\" removed                unplugged (its card removed first)\n"
    "  TIME no PC/SC reader                      none at the start\n"
    "ATR: as the reader tells it (PC/SC). serial: a Calypso card's, read by\n"
    "connecting to it for a moment, which holds the reader that long and resets\n"
    "the card at the end. Ctrl-C or SIGTERM ends it, exit 0.\n";

// The fields of a row must stay in the order Command declares them, as designated initializers
// require. A field left out keeps its default: a null pointer means no such step, and no options
// means no global options, as for readers. The lambdas capture nothing, which lets them convert to
// plain function pointers.
constexpr Command kCommands[] = {
    {.name = "demo",
     .help = "A whole secure session over each channel, then a torn one",
     .options = kOutputOptions,
     .run = [](const Request &r) { return run_demo(r.options); }},
    {.name = "serial",
     .help = "Connect and print the card's serial number",
     .options = kCardCommand,
     .run = [](const Request &r) { return run_serial(r.options); }},
    {.name = "readers",
     .help = "List the PC/SC readers, whether a card is in each, its ATR",
     .arguments = readers_arguments,
     .run = [](const Request &r) { return run_readers(r.backend); }},
    {.name = "apdu",
     .help = "Connect and send APDUs, each shown with its answer",
     .options = kCardCommand | kOpenOptions,  // an APDU can be an open
     .arguments = apdu_arguments,
     .check = check_apdu,
     .run = [](const Request &r) { return run_apdu(r.options, r.apdus); }},
    {.name = "read",
     .help = "Connect and read a record",
     .options = kCardCommand,
     .arguments = read_arguments,
     .check = check_read,
     .run = [](const Request &r) { return run_read(r.options, r.read); }},
    {.name = "session",
     .help = "Open a secure session, read or write records, close, check the signature",
     .options = kSessionCommand,
     .arguments = session_arguments,
     .refuse_globals = refuse_session_pin_trace,
     .check = check_session,
     .run =
         [](const Request &r) {
             // Either --sv-debit or --pin is enough for the paid session, which carries the same
             // open read and actions. A session with just --read goes to run_session; adding
             // --sv-debit 5 sends it to run_paid_session.
             return r.paid.sv_debit != 0 || !r.paid.pin.empty()
                        ? run_paid_session(r.options, r.paid)
                        : run_session(r.options, r.session);
         }},
    {.name = "script",
     .help = "Send the APDUs of a file (- for standard input), one per line",
     .options = kSessionCommand,
     .arguments = script_arguments,
     .refuse_globals = refuse_script_keys,
     .check = check_script,
     .run = [](const Request &r) { return run_script(r.options, r.script); }},
    {.name = "dump",
     .help = "Print all the card lets read as a file tree; its sessions are aborted, only its "
             "transaction counter changes",
     .options = kCardCommand,
     .arguments = dump_arguments,
     .check = check_dump,
     .run = [](const Request &r) { return run_dump(r.options, r.dump); }},
    {.name = "sv",
     .help = "Print the stored value: balance, SV transaction number, reload and debit logs",
     .options = kCardCommand,
     .run = [](const Request &r) { return run_sv(r.options); }},
    {.name = "reload",
     .help = "Add AMOUNT to the stored value, signed by the SAM, outside a session",
     .options = kCardCommand | kSamOptions,
     .arguments = reload_arguments,
     .refuse_globals = refuse_session_options,
     .check = check_reload,
     .run = [](const Request &r) { return run_reload(r.options, r.sv); }},
    {.name = "debit",
     .help = "Take AMOUNT from the stored value, signed by the SAM; --in-session in a session",
     .options = kSessionCommand,
     .arguments = debit_arguments,
     .refuse_globals = refuse_session_options,
     .check = check_debit,
     .run = [](const Request &r) { return run_debit(r.options, r.sv); }},
    {.name = "pin",
     .help = "Verify or change the card's PIN, or tell the attempts left",
     .options = kCardCommand | kSamOptions,
     .arguments = pin_arguments,
     .refuse_globals = refuse_pin_options,
     .check = check_pin_command,
     .run = [](const Request &r) { return run_pin(r.options, r.pin); }},
    {.name = "watch",
     .help = "Print card arrivals and removals on every reader (time, reader, ATR, the serial "
             "number of a Calypso card) until Ctrl-C",
     .details = kWatchLines,
     .options = kCardCommand,
     .check = check_watch,
     .run = [](const Request &r) { return run_watch(r.options); }},
};

}  // namespace

// The span points into a static array, so it stays valid for the whole run, and its length follows
// the number of rows.
std::span<const Command> command_table()
{
    return kCommands;
}

}  // namespace cli
