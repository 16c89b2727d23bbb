// The command line: the global options, their help and checks, and the
// command chosen from the command table (command_table.h) with its own.
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "options.h"
#include "pin.h"
#include "stored_value.h"

namespace cli {

struct Command;

// Everything a command needs, checked.
struct Request {
    const Command *command = nullptr;
    Options options;
    std::string backend = "pcsc";  // readers
    std::vector<Bytes> apdus;      // apdu
    RecordRef read;                // read
    SessionRequest session;        // session
    ScriptRequest script;          // script
    DumpRequest dump;              // dump
    SvRequest sv;                  // reload, debit
    PinRequest pin;                // pin
    PaidSession paid;              // session --sv-debit, --pin
};

// Fills request and returns true, or prints what is wrong (or the help or
// the version asked for) and sets exit_code (kExitUsage, or kExitOk for
// help and version).
bool parse_command_line(int argc, const char *const *argv, Request &request, int &exit_code);

}  // namespace cli
