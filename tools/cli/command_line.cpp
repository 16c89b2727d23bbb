#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "calypso.h"
#include "command.h"
#include "fields.h"
#include "output.h"
#include "sim_controls.h"

#ifndef TALVO_VERSION
// Has to be a string literal, as it is joined to the program's name by literal concatenation in
// set_version_flag.
#define TALVO_VERSION "unknown"
#endif

namespace cli {
namespace {

// The global options: the group that says which commands take each one (the
// command table), in the order of a command's help.
struct GlobalOption {
    // Must be spelled as in add_global_options: show_global_options looks it up with get_option,
    // which throws on an unknown name.
    const char *name;
    // Tested with & against the command's options: with no bit in common, the option is refused
    // for that command and left out of its help.
    OptionGroup group;
    bool simulator;  // a fault of the simulated reader
};
constexpr const char *kFaultsGroup = "Simulated reader faults";
constexpr GlobalOption kGlobalOptions[] = {
    {"--reader", kReaderOptions, false},
    {"--channel", kReaderOptions, false},
    {"--sam-slot", kSamOptions, false},
    {"--trace", kOutputOptions, false},
    {"--verbose", kOutputOptions, false},
    {"--key-index", kKeyOptions, false},
    {"--key-id", kKeyOptions, false},
    {"--key-version", kKeyOptions, false},
    {"--sim-remove-after", kReaderOptions, true},
    {"--sim-fail-call", kReaderOptions, false},  // the driver's, for any reader
    {"--sim-force-sw", kReaderOptions, true},
    {"--sim-wrong-signature", kKeyOptions, true},
    {"--sim-defer", kOpenOptions, true},
    {"--sim-sam-key", kSamOptions, true},
};

// The global options' texts, kept as given, checked after parsing.
struct GlobalTexts {
    std::string reader = "sim", channel = "tcl", sam_slot = "1", trace;
    std::string key_index = "3", key_id = "30", key_version = "79";
    std::string remove_after, fail_call, sam_key;
    std::vector<std::string> defer, force_sw;
    bool verbose = false, wrong_signature = false;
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

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours ("sreial" is 1 from "serial").
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b, so the
    // last cell is the answer.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Against an empty word the distance is the other word's length: i deletions here, j
    // insertions in the first row.
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The comparison adds 1 for a substitution and 0 when the two characters are equal.
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // A swap of neighbours costs 1 on top of the cell before both. For "sreial" and
            // "serial", at i = j = 3 the "re" and "er" cross, giving d[1][1] + 1 = 1 where the
            // three other edits give 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "sreial: not a command; the nearest is serial", or the list of commands
// when none is near.
std::string unknown_command(std::string_view typed)
{
    constexpr std::size_t kNear = 2;
    constexpr std::size_t kLongest = 64;  // a longer word is near no command
    const std::string head = shown(typed) + ": not a command; ";
    const Command *nearest = nullptr;
    std::size_t best = kNear + 1;
    for (const Command *command : command_table()) {
        if (typed.size() > kLongest)
            break;
        if (const std::size_t d = edit_distance(typed, command->name); d < best) {
            best = d;
            nearest = command;
        }
    }
    if (nearest != nullptr)
        return head + "the nearest is " + nearest->name;
    std::string list;
    for (const Command *command : command_table())
        list += (list.empty() ? "" : ", ") + std::string(command->name);
    return head + "the commands are " + list;
}

// The global options given that the command does not take, or a fault of
// the simulated reader given for another reader.
bool check_offered(const Parsed &p, const Command &command, const std::string &reader,
                   int &exit_code)
{
    for (const GlobalOption &g : kGlobalOptions) {
        if (!p.given(g.name))
            continue;
        if ((g.group & command.options) == 0)
            return refuse(exit_code, std::string(g.name) + ": not an option of " + command.name +
                                         " (" + command.name + " --help lists its options)");
        if (g.simulator && !is_simulator(reader))
            return refuse(exit_code,
                          std::string(g.name) + ": a fault of the simulated reader (--reader sim)");
    }
    return true;
}

// The command's global options of one of its modes given without that mode's
// flag.
bool check_modes(const Parsed &p, const Command &command, int &exit_code)
{
    for (const ModeOption &mode : command.modes)
        if (mode.only_with != nullptr && p.given(mode.option) && !p.given(mode.only_with))
            return refuse(exit_code, std::string(mode.option) + ": only with " + command.name +
                                         " " + mode.only_with);
    return true;
}

// The reader and its slots: --reader, --channel, --sam-slot.
bool check_reader_options(const GlobalTexts &t, Options &o, int &exit_code)
{
    o.reader = t.reader;
    uint8_t byte = 0;
    if (!channel_byte(t.channel, byte))
        return refuse(exit_code, "--channel " + shown(t.channel) +
                                     ": tcl, bprime or a contact slot number (decimal)");
    o.channel = t.channel;
    if (!parse_decimal(t.sam_slot, o.sam_slot) || o.sam_slot == 0)
        return refuse(exit_code,
                      "--sam-slot " + shown(t.sam_slot) + ": a slot number in decimal, 1 to 255");
    return true;
}

// The tool's own output and the library's trace: --trace, --verbose.
bool check_output_options(const GlobalTexts &t, Options &o, int &exit_code)
{
    if (t.trace.size() > kMaxTraceTarget)
        return refuse(exit_code,
                      "--trace: at most " + std::to_string(kMaxTraceTarget) + " characters");
    o.trace = t.trace;
    o.verbose = t.verbose;
    return true;
}

// The keys of a session: --key-index, --key-id, --key-version.
bool check_session_options(const GlobalTexts &t, Options &o, int &exit_code)
{
    if (!parse_decimal(t.key_index, o.key_index) || o.key_index == 0 || o.key_index > kMaxKeyIndex)
        return refuse(exit_code,
                      "--key-index " + shown(t.key_index) + ": 1 (issuer), 2 (load) or 3 (debit)");
    return option_value(exit_code, "--key-id", t.key_id, parse_hex_byte(t.key_id, o.key_id)) &&
           option_value(exit_code, "--key-version", t.key_version,
                        parse_hex_byte(t.key_version, o.key_version));
}

// The faults of the card: --sim-remove-after, --sim-wrong-signature,
// --sim-defer, --sim-force-sw (one for the SAM only where the command uses
// it).
bool check_card_faults(const Parsed &p, const GlobalTexts &t, unsigned groups, Faults &f,
                       int &exit_code)
{
    if (p.given("--sim-remove-after")) {
        uint16_t n = 0;
        if (!parse_decimal(t.remove_after, n))
            return refuse(exit_code, "--sim-remove-after " + shown(t.remove_after) +
                                         ": a count in decimal, 0 to 65535");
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
        if (rule.target == Target::Sam && (groups & kSamOptions) == 0)
            return refuse(exit_code,
                          "--sim-force-sw " + shown(text) + ": this command does not use the SAM");
        f.force_sw.push_back(rule);
    }
    return true;
}

// The faults of the driver and the SAM: --sim-fail-call, --sim-sam-key.
bool check_driver_faults(const Parsed &p, const GlobalTexts &t, Faults &f, int &exit_code)
{
    if (p.given("--sim-fail-call")) {
        FailingCall rule{};
        if (!option_value(exit_code, "--sim-fail-call", t.fail_call,
                          parse_failing_call(t.fail_call, rule)))
            return false;
        f.fail_call = rule;
    }
    if (p.given("--sim-sam-key")) {
        std::array<uint8_t, 16> key{};
        if (!option_value(exit_code, "--sim-sam-key", t.sam_key, parse_key(t.sam_key, key)))
            return false;
        f.sam_key = key;
    }
    return true;
}

// The global options' texts into request.options, the command's refusals
// first; false on the first one wrong.
bool check_options(const Parsed &p, const GlobalTexts &t, Request &request, int &exit_code)
{
    const Command &command = *request.command;
    Options &o = request.options;
    return check_offered(p, command, t.reader, exit_code) && check_modes(p, command, exit_code) &&
           (command.refuse_globals == nullptr || command.refuse_globals(p, exit_code)) &&
           check_reader_options(t, o, exit_code) && check_output_options(t, o, exit_code) &&
           check_session_options(t, o, exit_code) &&
           check_card_faults(p, t, command.options, o.faults, exit_code) &&
           check_driver_faults(p, t, o.faults, exit_code);
}

// A global option's help in a command's: its own, then when the command
// takes it if only in one of its modes.
class CommandFormatter : public CLI::Formatter {
public:
    explicit CommandFormatter(const Command &command) : command_(command) {}

    std::string make_option_desc(const CLI::Option *option) const override
    {
        std::string desc = CLI::Formatter::make_option_desc(option);
        for (const ModeOption &mode : command_.modes)
            if (option->check_name(mode.option))
                desc += mode.only_with != nullptr
                            ? std::string(" (only with ") + mode.only_with + ")"
                            : std::string(" (") + mode.when + ")";
        return desc;
    }

private:
    const Command &command_;
};

// A command's help ends with the global options it takes, which work after
// the command too.
std::string global_options_footer(const CLI::App &app, const CLI::App &sub, const Command &command)
{
    std::vector<const CLI::Option *> general, faults;
    for (const GlobalOption &g : kGlobalOptions)
        if ((g.group & command.options) != 0) {
            const CLI::Option *option = app.get_option(g.name);
            (option->get_group() == kFaultsGroup ? faults : general).push_back(option);
        }
    const CommandFormatter formatter(command);
    std::string footer;
    if (!general.empty())
        footer +=
            formatter.make_group("Global options (before or after the command)", false, general);
    if (!faults.empty())
        footer += formatter.make_group(kFaultsGroup, false, faults);
    if (footer.empty())
        footer = "\n" + sub.get_name() + " takes no global option.\n";
    if (command.details != nullptr)
        footer = "\n" + std::string(command.details) + footer;
    return footer + kNotes;
}

// The footer is made only when the help is shown. CLI11 shows a footer
// callback's text, a newline, then the footer text, which is left empty:
// the callback gives all but the footer's last newline.
void show_global_options(const CLI::App &app, CLI::App &sub, const Command &command)
{
    static_assert(std::string_view(kNotes).ends_with('\n'));
    sub.footer(std::string());
    sub.footer([&app, &sub, &command] {
        std::string footer = global_options_footer(app, sub, command);
        footer.pop_back();
        return footer;
    });
}

// A global option that takes a text, shown with its type.
CLI::Option *text_option(CLI::App &app, const char *name, std::string &text, const char *help,
                         const char *type)
{
    // CLI11 keeps a reference to the text and writes to it while parsing, so the string has to
    // outlive the parse.
    return app.add_option(name, text, help)->type_name(type);
}

// The global options, bound to texts.
void add_global_options(CLI::App &app, GlobalTexts &t)
{
    text_option(app, "--reader", t.reader, "Reader to open: sim, pcsc or pcsc:ROLE=NAME;...",
                "NAME")
        ->capture_default_str();
    text_option(app, "--channel", t.channel, "Card channel: tcl, bprime or a contact slot number",
                "CHANNEL")
        ->capture_default_str();
    text_option(app, "--sam-slot", t.sam_slot, "Contact slot of the SAM", "N")
        ->capture_default_str();
    text_option(app, "--trace", t.trace, kTraceHelp, "TARGET");
    app.add_flag("--verbose", t.verbose, "List the driver calls, numbered, on standard error");
    text_option(app, "--key-index", t.key_index, "Card key of the open: 1 issuer, 2 load, 3 debit",
                "N")
        ->capture_default_str();
    text_option(app, "--key-id", t.key_id, "SAM work key identifier (DIGEST INIT)", "HEX")
        ->capture_default_str();
    text_option(app, "--key-version", t.key_version, "SAM work key version", "HEX")
        ->capture_default_str();

    const char *faults = kFaultsGroup;
    text_option(app, "--sim-remove-after", t.remove_after,
                "The card leaves after N card APDUs (0: at once)", "N")
        ->group(faults);
    app.add_flag("--sim-wrong-signature", t.wrong_signature, "The card signs its close wrongly")
        ->group(faults);
    app.add_option("--sim-defer", t.defer, "Answer 6C xx first to: open, close (once per use)")
        ->type_name("open|close")
        ->allow_extra_args(false)
        ->group(faults);
    app.add_option("--sim-force-sw", t.force_sw,
                   "TARGET card or sam: its commands CLA INS get SW alone")
        ->type_name("TARGET:CLA:INS:SW")
        ->allow_extra_args(false)
        ->group(faults);
    text_option(app, "--sim-fail-call", t.fail_call, kFailCallHelp, "N:STATUS")->group(faults);
    text_option(app, "--sim-sam-key", t.sam_key, "The SAM's master key, 16 bytes", "HEX")
        ->group(faults);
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
    GlobalTexts t;
    add_global_options(app, t);
    for (const Command *command : command_table()) {
        CLI::App *sub = app.add_subcommand(command->name, command->help);
        if (command->arguments != nullptr)
            command->arguments(*sub);
        show_global_options(app, *sub, *command);
    }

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
                return refuse(exit_code, unknown_command(left.front()));
        }
        return refuse(exit_code, escaped(e.what()));
    }

    const CLI::App &chosen = *app.get_subcommands().front();
    for (const Command *command : command_table())
        if (chosen.get_name() == command->name)
            request.command = command;
    const Parsed parsed{app, chosen, request.options};
    return check_options(parsed, t, request, exit_code) &&
           (request.command->check == nullptr || request.command->check(parsed, exit_code));
}

}  // namespace cli
