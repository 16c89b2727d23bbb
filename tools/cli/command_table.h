// The tool's commands, one row each: its name and help, the global options
// it takes, its own arguments and their checks, and what runs it. A command
// is a row of this table and a function of commands.h.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "command_line.h"

namespace CLI {
class App;
}

namespace cli {

// The groups of global options; a command takes some of them.
enum OptionGroup : unsigned {
    kOutputOptions = 1u << 0,  // --trace, --verbose
    kReaderOptions = 1u << 1,  // the reader, the card channel, the faults of card commands
    kSamOptions = 1u << 2,     // the SAM, the session's keys, the faults of a session
    kOpenOptions = 1u << 3,    // --sim-defer: for the commands that can send an open
};

// Texts of the options, kept as given, checked after parsing.
struct Texts {
    // The global options.
    std::string reader = "sim", channel = "tcl", sam_slot = "1", trace;
    std::string key_index = "3", key_id = "30", key_version = "79";
    std::string remove_after, fail_call, sam_key;
    std::vector<std::string> defer, force_sw;
    bool verbose = false, wrong_signature = false;
    // The commands' own.
    std::vector<std::string> apdus;                    // apdu
    std::string read_sfi, read_record;                 // read
    std::string open_read;                             // session, script
    std::vector<std::string> reads, updates, appends;  // session
    std::string script_file;                           // script
    std::string amount;                                // reload, debit
    std::string sv_debit, session_pin;                 // session
    std::string pin_action, pin, pin_current;          // pin
};

// The command line once parsed, for the checks.
struct Parsed {
    const CLI::App &app;  // with the global options
    const CLI::App &sub;  // the command, with its own
    const Texts &texts;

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
    // Its own options and positionals, bound to texts or to the request.
    void (*arguments)(CLI::App &sub, Texts &texts, Request &request) = nullptr;
    // The global options that its own flags rule out, refused before the
    // values of the global options are checked.
    bool (*refuse_globals)(const Parsed &parsed, const Request &request, int &exit_code) = nullptr;
    // Its own values, from texts into the request, after the global options.
    bool (*check)(const Parsed &parsed, Request &request, int &exit_code) = nullptr;
    int (*run)(const Request &request);
};

// In the order of the help.
std::span<const Command> command_table();

// A usage error: said once, exit_code kExitUsage; false.
bool refuse(int &exit_code, const std::string &what);

// True for an empty error, else refuse "OPTION TEXT: error".
bool option_value(int &exit_code, const char *option, const std::string &text,
                  const std::string &error);

}  // namespace cli
