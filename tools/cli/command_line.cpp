#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "calypso.h"
#include "fields.h"
#include "output.h"

#ifndef TALVO_VERSION
#define TALVO_VERSION "unknown"
#endif

namespace cli {
namespace {

constexpr unsigned bit(Command c)
{
    return 1u << static_cast<unsigned>(c);
}
constexpr unsigned kSamCommands = bit(Command::Session) | bit(Command::Script);
constexpr unsigned kReaderCommands =
    kSamCommands | bit(Command::Serial) | bit(Command::Apdu) | bit(Command::Read);
constexpr unsigned kAllCommands = kReaderCommands | bit(Command::Demo);  // readers takes none

// The global options, and the commands each one means something to.
struct GlobalOption {
    const char *name;
    unsigned commands;
    bool simulator;  // a fault of the simulated reader
};
constexpr const char *kFaultsGroup = "Simulated reader faults";
constexpr GlobalOption kGlobalOptions[] = {
    {"--reader", kReaderCommands, false},
    {"--channel", kReaderCommands, false},
    {"--sam-slot", kSamCommands, false},
    {"--trace", kAllCommands, false},
    {"--verbose", kAllCommands, false},
    {"--key-index", kSamCommands, false},
    {"--key-id", kSamCommands, false},
    {"--key-version", kSamCommands, false},
    {"--sim-remove-after", kReaderCommands, true},
    {"--sim-fail-call", kReaderCommands, false},  // the driver's, for any reader
    {"--sim-force-sw", kReaderCommands, true},
    {"--sim-wrong-signature", kSamCommands, true},
    {"--sim-defer", kSamCommands | bit(Command::Apdu), true},  // apdu can send an open
    {"--sim-sam-key", kSamCommands, true},
};

constexpr const char *kNotes =
    "\nNumbers: card and SAM objects (SFI, key identifier and version, CLA, INS,\n"
    "status words, data bytes) are hex, with or without 0x; record numbers, slots\n"
    "and counts are decimal. Nothing is octal: read 010 1 is SFI 10 (hex).\n"
    "Bytes in hex are pairs of digits: blanks, tabs or colons may separate whole\n"
    "bytes (94B2 01:44 1D), not the digits of one; 0x may begin each group.\n"
    "Exit codes: 0 success; 1 a card, SAM or reader failure; 2 a usage error.\n"
    "Standard output that cannot be written (a full disk, a closed descriptor)\n"
    "is exit 1 too.\n";

// The main help's own note: not every command takes every global option.
constexpr const char *kGlobalNote =
    "\nEach command takes the global options that mean something to it;\n"
    "talvo-calypso COMMAND --help lists them.\n";

constexpr const char *kTraceHelp =
    "Trace target: a file name (appended to), stdout, stderr, DLG (message boxes). "
    "Any target beginning with DLG, CON, stdout, ERR or stderr goes there, not to a file";

constexpr const char *kFailCallHelp =
    "N:STATUS: the Nth driver call from the command's start fails with STATUS "
    "(decimal, or a name such as TALVOLINK_E_MUTE), on any reader; --verbose lists the calls with "
    "their numbers";

// Texts of the options, kept as given, checked after parsing.
struct Texts {
    std::string reader = "sim", channel = "tcl", sam_slot = "1", trace;
    std::string key_index = "3", key_id = "30", key_version = "79";
    std::string remove_after, fail_call, sam_key;
    std::vector<std::string> defer, force_sw;
    std::vector<std::string> apdus;
    std::string read_sfi, read_record;
    std::string open_read;
    std::vector<std::string> reads, updates, appends;
    std::string script_file;
    bool verbose = false, wrong_signature = false;
};

// A usage error: said once, exit code 2.
bool refuse(int &exit_code, const std::string &what)
{
    complain("%s", what.c_str());
    exit_code = kExitUsage;
    return false;
}

bool option_value(int &exit_code, const char *option, const std::string &text, const std::string &error)
{
    return error.empty() || refuse(exit_code, std::string(option) + " " + shown(text) + ": " + error);
}

// The whole file, or standard input for "-", as bytes (no text-mode
// translation on Windows, where a Ctrl-Z byte would end it). Returns an
// empty string, else why it could not be read.
std::string read_script(const std::string &name, std::string &text)
{
    std::FILE *file = stdin;
    if (name != "-") {
        file = std::fopen(name.c_str(), "rb");
        if (file == nullptr)
            return std::strerror(errno);
    } else {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    }
    std::array<char, 4096> buffer;
    std::size_t n = 0;
    errno = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        text.append(buffer.data(), n);
    const int error = !std::ferror(file) ? 0 : errno != 0 ? errno : EIO;
    if (file != stdin)
        std::fclose(file);
    return error != 0 ? std::strerror(error) : std::string();
}

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours ("sreial" is 1 from "serial").
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "sreial: not a command; the nearest is serial", or the list of commands
// when none is near.
std::string unknown_command(std::string_view typed, const std::vector<CLI::App *> &commands)
{
    constexpr std::size_t kNear = 2;
    constexpr std::size_t kLongest = 64;  // a longer word is near no command
    const std::string head = shown(typed) + ": not a command; ";
    const CLI::App *nearest = nullptr;
    std::size_t best = kNear + 1;
    for (const CLI::App *command : commands) {
        if (typed.size() > kLongest)
            break;
        if (const std::size_t d = edit_distance(typed, command->get_name()); d < best) {
            best = d;
            nearest = command;
        }
    }
    if (nearest != nullptr)
        return head + "the nearest is " + nearest->get_name();
    std::string list;
    for (const CLI::App *command : commands)
        list += (list.empty() ? "" : ", ") + command->get_name();
    return head + "the commands are " + list;
}

// The options' texts into request.options; false on the first one wrong.
bool check_options(const Texts &t, const CLI::App &app, Request &request, int &exit_code)
{
    Options &o = request.options;
    const auto given = [&app](const char *name) { return app.get_option(name)->count() > 0; };

    for (const GlobalOption &g : kGlobalOptions) {
        if (!given(g.name))
            continue;
        if ((g.commands & bit(request.command)) == 0) {
            const std::string command = app.get_subcommands().front()->get_name();
            return refuse(exit_code, std::string(g.name) + ": not an option of " + command + " (" + command +
                                         " --help lists its options)");
        }
        if (g.simulator && t.reader != "sim")
            return refuse(exit_code, std::string(g.name) + ": a fault of the simulated reader (--reader sim)");
    }
    if (request.command == Command::Script && !request.script.session)
        for (const char *name : {"--key-index", "--key-id", "--key-version"})
            if (given(name))
                return refuse(exit_code, std::string(name) + ": only with script --session");

    o.reader = t.reader;
    uint8_t byte = 0;
    if (!channel_byte(t.channel, byte))
        return refuse(exit_code, "--channel " + shown(t.channel) + ": tcl, bprime or a contact slot number (decimal)");
    o.channel = t.channel;
    if (!parse_decimal(t.sam_slot, o.sam_slot) || o.sam_slot == 0)
        return refuse(exit_code, "--sam-slot " + shown(t.sam_slot) + ": a slot number in decimal, 1 to 255");
    if (t.trace.size() > 259)
        return refuse(exit_code, "--trace: at most 259 characters");
    o.trace = t.trace;
    o.verbose = t.verbose;
    if (!parse_decimal(t.key_index, o.key_index) || o.key_index == 0 || o.key_index > kMaxKeyIndex)
        return refuse(exit_code, "--key-index " + shown(t.key_index) + ": 1 (issuer), 2 (load) or 3 (debit)");
    if (!option_value(exit_code, "--key-id", t.key_id, parse_hex_byte(t.key_id, o.key_id)) ||
        !option_value(exit_code, "--key-version", t.key_version, parse_hex_byte(t.key_version, o.key_version)))
        return false;

    Faults &f = o.faults;
    if (given("--sim-remove-after")) {
        uint16_t n = 0;
        if (!parse_decimal(t.remove_after, n))
            return refuse(exit_code,
                          "--sim-remove-after " + shown(t.remove_after) + ": a count in decimal, 0 to 65535");
        f.remove_after = n;
    }
    f.wrong_signature = t.wrong_signature;
    for (const std::string &what : t.defer) {
        if (what != "open" && what != "close")
            return refuse(exit_code, "--sim-defer " + shown(what) + ": open or close");
        f.defer.push_back(what == "open" ? kInsOpenSession : kInsCloseSession);
    }
    for (const std::string &text : t.force_sw) {
        ForcedSw rule{};
        if (!option_value(exit_code, "--sim-force-sw", text, parse_forced_sw(text, rule)))
            return false;
        if (rule.target == Target::Sam && (bit(request.command) & kSamCommands) == 0)
            return refuse(exit_code, "--sim-force-sw " + shown(text) + ": this command does not use the SAM");
        f.force_sw.push_back(rule);
    }
    if (given("--sim-fail-call")) {
        FailingCall rule{};
        if (!option_value(exit_code, "--sim-fail-call", t.fail_call, parse_failing_call(t.fail_call, rule)))
            return false;
        f.fail_call = rule;
    }
    if (given("--sim-sam-key")) {
        std::array<uint8_t, 16> key{};
        if (!option_value(exit_code, "--sim-sam-key", t.sam_key, parse_key(t.sam_key, key)))
            return false;
        f.sam_key = key;
    }
    return true;
}

bool check_command(const Texts &t, CLI::App &sub, Request &request, int &exit_code)
{
    switch (request.command) {
    case Command::Demo:
    case Command::Serial:
    case Command::Readers:
        return true;
    case Command::Apdu:
        for (const std::string &text : t.apdus) {
            Bytes apdu;
            if (!option_value(exit_code, "APDU", text, parse_apdu(text, apdu)))
                return false;
            request.apdus.push_back(std::move(apdu));
        }
        return true;
    case Command::Read:
        return option_value(exit_code, "SFI", t.read_sfi, parse_sfi(t.read_sfi, request.read.sfi)) &&
               option_value(exit_code, "RECORD", t.read_record, parse_record(t.read_record, request.read.record));
    case Command::Session:
    case Command::Script:
        break;
    }
    RecordRef &open_read =
        request.command == Command::Session ? request.session.open_read : request.script.open_read;
    if (sub.get_option("--open-read")->count() > 0) {
        if (request.command == Command::Script && !request.script.session)
            return refuse(exit_code, "--open-read: only with script --session");
        if (!option_value(exit_code, "--open-read", t.open_read,
                          parse_record_ref(t.open_read, open_read, kMaxOpenRecord)))
            return false;
    }
    if (request.command == Command::Script) {
        std::string text;
        if (const std::string error = read_script(t.script_file, text); !error.empty())
            return refuse(exit_code, "script " + escaped(t.script_file) + ": cannot be read (" + error + ")");
        return option_value(exit_code, "script", t.script_file, parse_script(text, request.script.lines));
    }
    // The record commands run in the order the command line gives them.
    std::size_t next_read = 0, next_update = 0, next_append = 0;
    for (const CLI::Option *option : sub.parse_order()) {
        const std::string name = option->get_name();
        RecordAction action{};
        std::string text, error;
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
            continue;
        }
        if (!option_value(exit_code, name.c_str(), text, error))
            return false;
        request.session.actions.push_back(std::move(action));
    }
    return true;
}

// A command's help ends with the global options it takes, which work after
// the command too.
void show_global_options(CLI::App &app, CLI::App &sub, Command command)
{
    std::vector<const CLI::Option *> general, faults;
    for (const GlobalOption &g : kGlobalOptions)
        if ((g.commands & bit(command)) != 0) {
            const CLI::Option *option = app.get_option(g.name);
            (option->get_group() == kFaultsGroup ? faults : general).push_back(option);
        }
    const CLI::Formatter formatter;
    std::string footer;
    if (!general.empty())
        footer += formatter.make_group("Global options (before or after the command)", false, general);
    if (!faults.empty())
        footer += formatter.make_group(kFaultsGroup, false, faults);
    if (footer.empty())
        footer = "\n" + sub.get_name() + " takes no global option.\n";
    sub.footer(footer + kNotes);
}

}  // namespace

bool parse_command_line(int argc, const char *const *argv, Request &request, int &exit_code)
{
    // An empty argument means nothing here, and an older CLI11 can loop on it.
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '\0')
            return refuse(exit_code, "argument " + std::to_string(i) + " is empty");

    CLI::App app{"Calypso cards and a Calypso SAM through the talvolink reader driver.\n"
                 "The default reader is the simulated one: a virtual card and SAM.",
                 "talvo-calypso"};
    app.require_subcommand(1);
    app.fallthrough();  // the global options may follow the command too
    app.set_version_flag("--version", "talvo-calypso " TALVO_VERSION);
    app.footer(std::string(kGlobalNote) + kNotes);
    Texts t;

    app.add_option("--reader", t.reader, "Reader to open: sim, pcsc or pcsc:ROLE=NAME;...")
        ->type_name("NAME")
        ->capture_default_str();
    app.add_option("--channel", t.channel, "Card channel: tcl, bprime or a contact slot number")
        ->type_name("CHANNEL")
        ->capture_default_str();
    app.add_option("--sam-slot", t.sam_slot, "Contact slot of the SAM")->type_name("N")->capture_default_str();
    app.add_option("--trace", t.trace, kTraceHelp)->type_name("TARGET");
    app.add_flag("--verbose", t.verbose, "List the driver calls, numbered, on standard error");
    app.add_option("--key-index", t.key_index, "Card key of the open: 1 issuer, 2 load, 3 debit")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--key-id", t.key_id, "SAM work key identifier (DIGEST INIT)")
        ->type_name("HEX")
        ->capture_default_str();
    app.add_option("--key-version", t.key_version, "SAM work key version")
        ->type_name("HEX")
        ->capture_default_str();

    const char *faults = kFaultsGroup;
    app.add_option("--sim-remove-after", t.remove_after, "The card leaves after N card APDUs (0: at once)")
        ->type_name("N")
        ->group(faults);
    app.add_flag("--sim-wrong-signature", t.wrong_signature, "The card signs its close wrongly")->group(faults);
    app.add_option("--sim-defer", t.defer, "Answer 6C xx first to: open, close (once per use)")
        ->type_name("open|close")
        ->allow_extra_args(false)
        ->group(faults);
    app.add_option("--sim-force-sw", t.force_sw,
                   "TARGET card or sam: its commands CLA INS get SW alone")
        ->type_name("TARGET:CLA:INS:SW")
        ->allow_extra_args(false)
        ->group(faults);
    app.add_option("--sim-fail-call", t.fail_call, kFailCallHelp)->type_name("N:STATUS")->group(faults);
    app.add_option("--sim-sam-key", t.sam_key, "The SAM's master key, 16 bytes")->type_name("HEX")->group(faults);

    auto *demo = app.add_subcommand("demo", "A whole secure session over each channel, then a torn one");
    auto *serial = app.add_subcommand("serial", "Connect and print the card's serial number");
    auto *readers = app.add_subcommand("readers", "List the PC/SC readers, whether a card is in each, its ATR");
    readers->add_option("BACKEND", request.backend, "Driver backend whose readers to list")
        ->type_name("NAME")
        ->capture_default_str();
    auto *apdu = app.add_subcommand("apdu", "Connect and send APDUs, each shown with its answer");
    apdu->add_option("APDU", t.apdus, "Command APDU in hex; blanks, tabs or colons between bytes")
        ->type_name("HEX")
        ->required();
    auto *read = app.add_subcommand("read", "Connect and read a record");
    read->add_option("SFI", t.read_sfi, "Short file identifier, hex")->type_name("SFI")->required();
    read->add_option("RECORD", t.read_record, "Record number, decimal")->type_name("N")->required();

    auto *session = app.add_subcommand(
        "session", "Open a secure session, read or write records, close, check the signature");
    session->add_option("--open-read", t.open_read, "SFI:RECORD read by the open command")->type_name("SFI:RECORD");
    session->add_option("--read", t.reads, "Record to read")->type_name("SFI:RECORD")->allow_extra_args(false);
    session->add_option("--update", t.updates, "Record to write (zeros fill it to 29 bytes)")
        ->type_name("SFI:RECORD:HEX")
        ->allow_extra_args(false);
    session->add_option("--append", t.appends, "Record to append to a cyclic file (zeros fill it to 29 bytes)")
        ->type_name("SFI:HEX")
        ->allow_extra_args(false);

    auto *script = app.add_subcommand("script", "Send the APDUs of a file (- for standard input), one per line");
    script->add_option("FILE", t.script_file, "Script: APDUs in hex, 'sam:' before one for the SAM, # comments")
        ->type_name("FILE|-")
        ->required();
    script->add_flag("--session", request.script.session, "Inside a secure session (fed to the SAM digest)");
    script->add_option("--open-read", t.open_read, "With --session: record read by the open command")
        ->type_name("SFI:RECORD");
    script->add_flag("--keep-going", request.script.keep_going,
                     "Go on past a status word other than 9000 (the exit code is still 1)");
    const std::pair<CLI::App *, Command> commands[] = {
        {demo, Command::Demo}, {serial, Command::Serial},   {readers, Command::Readers}, {apdu, Command::Apdu},
        {read, Command::Read}, {session, Command::Session}, {script, Command::Script},
    };
    for (const auto &[sub, command] : commands)
        show_global_options(app, *sub, command);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {  // --help, --version
            app.exit(e);
            output_written();
            exit_code = kExitOk;
            return false;
        }
        // A word where the command should be: a mistyped command.
        if (app.get_subcommands().empty()) {
            const std::vector<std::string> left = app.remaining();
            if (!left.empty() && !left.front().starts_with('-'))
                return refuse(exit_code, unknown_command(left.front(), app.get_subcommands({})));
        }
        return refuse(exit_code, escaped(e.what()));
    }

    CLI::App *chosen = app.get_subcommands().front();
    for (const auto &[sub, command] : commands)
        if (sub == chosen)
            request.command = command;
    return check_options(t, app, request, exit_code) && check_command(t, *chosen, request, exit_code);
}

}  // namespace cli
