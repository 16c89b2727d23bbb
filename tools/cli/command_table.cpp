// The registry of the tool's commands: one row each, in the order of the
// help. A command is its own source, which defines its descriptor
// NAME_command (command.h), and its row here.
#include <array>

#include "command.h"

namespace cli {

extern const Command demo_command, serial_command, readers_command, apdu_command, read_command,
    session_command, script_command, dump_command, sv_command, reload_command, debit_command,
    pin_command, watch_command;

namespace {

// One row a line.
// clang-format off
constexpr std::array kCommands = {
    &demo_command,
    &serial_command,
    &readers_command,
    &apdu_command,
    &read_command,
    &session_command,
    &script_command,
    &dump_command,
    &sv_command,
    &reload_command,
    &debit_command,
    &pin_command,
    &watch_command,
};
// clang-format on

}  // namespace

std::span<const Command *const> command_table()
{
    return kCommands;
}

}  // namespace cli
