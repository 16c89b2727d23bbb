// The command line: its commands and options, their help, the checks of
// every value, and which options each command takes.
#pragma once

#include <string>
#include <vector>

#include "commands.h"
#include "options.h"

namespace cli {

enum class Command { Demo, Serial, Readers, Apdu, Read, Session, Script };

// Everything a command needs, checked.
struct Request {
    Command command = Command::Demo;
    Options options;
    std::string backend = "pcsc";  // readers
    std::vector<Bytes> apdus;      // apdu
    RecordRef read;                // read
    SessionRequest session;        // session
    ScriptRequest script;          // script
};

// Fills request and returns true, or prints what is wrong (or the help or
// the version asked for) and sets exit_code (kExitUsage, or kExitOk for
// help and version).
bool parse_command_line(int argc, const char *const *argv, Request &request, int &exit_code);

}  // namespace cli
