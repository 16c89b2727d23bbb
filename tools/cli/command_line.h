// The command line: the global options, their help and checks, and the
// command chosen from the registry (command.h) with its own.
#pragma once

#include "options.h"

namespace cli {

struct Command;

// The command chosen, and the global options, checked; the command's own
// are in its request.
struct Request {
    const Command *command = nullptr;
    Options options;
};

// Fills request and returns true, or prints what is wrong (or the help or
// the version asked for) and sets exit_code (kExitUsage, or kExitOk for
// help and version).
bool parse_command_line(int argc, const char *const *argv, Request &request, int &exit_code);

}  // namespace cli
