// Opening the reader and applying the command line's choices to the library
// and, for the simulated reader, to the simulator.
#pragma once

#include "options.h"

namespace cli {

// Opens the reader, places the simulated card for the chosen channel, sets
// the faults, the trace target and the library's channels. Says what failed
// and returns false.
bool set_up_reader(const Options &options);

// Brings the simulator back to its factory state with the card placed for
// the channel (no faults).
bool reset_simulator(const std::string &channel);

void close_reader();

// After a command run with --sim-fail-call: warns when the failing call never
// came, or came and the command succeeded all the same.
void report_call_fault(bool command_succeeded);

}  // namespace cli
