// A command of the tool, one unit: its name and help, the global options it
// takes, its own options and positionals bound to its own request, their
// checks, and what runs it. Each command's source defines its descriptor
// (NAME_command) and its request, an object of that source that the parse
// fills (one command line a run); the registry (command_table.cpp) lists
// the descriptors, one row each.
//
// The global options a command takes are one list, the groups of its
// options, from which both its help and its parse are made: the help shows
// exactly those, and the parse refuses any other ("not an option of
// COMMAND"), so no command checks for a global option it does not take. A
// new global option goes in a group (kGlobalOptions, command_line.cpp); the
// commands of that group take it. One that applies in a mode of a command
// only is a row of the command's modes (ModeOption): its help says when, and
// the parse refuses it elsewhere.
#pragma once

#include <span>
#include <string>

#include "exit_codes.h"
#include "options.h"
#include "values.h"

namespace CLI {
class App;
}

namespace cli {

// The groups of global options; a command takes some of them.
enum OptionGroup : unsigned {
    kOutputOptions = 1u << 0,  // --trace, --verbose
    kReaderOptions = 1u << 1,  // the reader, the card channel, the faults of card commands
    kSamOptions = 1u << 2,     // the SAM: its slot, --sim-sam-key
    kKeyOptions = 1u << 3,     // a session's keys, --sim-wrong-signature (its close)
    kOpenOptions = 1u << 4,    // --sim-defer: for the commands that can send an open
};

inline constexpr unsigned kCardCommand = kOutputOptions | kReaderOptions;
inline constexpr unsigned kSessionCommand = kCardCommand | kSamOptions | kKeyOptions | kOpenOptions;

// A global option of the command's groups that applies in one of its modes
// only. Its help in the command's ends with "(WHEN)": "only with FLAG" when
// only_with names the command's own flag of that mode, which the parse then
// requires ("OPTION: only with COMMAND FLAG"); else the text of when (begun
// with "only" or "not", as man-page.sh finds it), which the command's
// refuse_globals checks.
struct ModeOption {
    const char *option;
    const char *only_with = nullptr;
    const char *when = nullptr;
};

// The command line once parsed, for a command's checks.
struct Parsed {
    const CLI::App &app;     // with the global options
    const CLI::App &sub;     // the command, with its own
    const Options &options;  // the global options: checked for check, not yet for refuse_globals

    // The option is on the command line (a global one before or after the
    // command).
    bool given(const char *option) const;
};

struct Command {
    const char *name;
    const char *help;
    // More of what it does, in its own help after its options; may be null.
    const char *details = nullptr;
    unsigned options = 0;  // OptionGroup bits: the global options it takes
    std::span<const ModeOption> modes = {};
    // Adds its own options and positionals to sub, bound to its own request.
    void (*arguments)(CLI::App &sub) = nullptr;
    // The global options that its own options rule out (its modes' when),
    // refused before the values of the global options are checked.
    bool (*refuse_globals)(const Parsed &parsed, int &exit_code) = nullptr;
    // Its own values, from their texts into its request, once the global
    // options are checked.
    bool (*check)(const Parsed &parsed, int &exit_code) = nullptr;
    int (*run)(const Options &options);
};

// In the order of the help.
std::span<const Command *const> command_table();

// A usage error: said once, exit_code kExitUsage; false.
bool refuse(int &exit_code, const std::string &what);

// True for an empty error, else refuse "OPTION TEXT: error".
bool option_value(int &exit_code, const char *option, const std::string &text,
                  const std::string &error);

// The --open-read of a command that opens a session (allowed: false for
// script without --session): open_read from text when given.
bool check_open_read(const Parsed &parsed, bool allowed, const std::string &text,
                     RecordRef &open_read, int &exit_code);

}  // namespace cli
