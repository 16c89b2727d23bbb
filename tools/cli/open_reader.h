// The reader of a command: opened with the command line's choices applied to
// the library and, for the simulated reader, to the simulator; closed on
// every path.
#pragma once

#include "options.h"

namespace cli {

// Opens the reader, places the simulated card for the chosen channel (not
// when the reader plays a tap schedule, which brings its cards), sets the
// faults, the trace target and the library's channels; false (once it
// has said what failed) when one of these fails. The reader is closed when
// the object goes, opened or not; a close that fails is said then.
class OpenReader {
public:
    explicit OpenReader(const Options &options);
    ~OpenReader();
    OpenReader(const OpenReader &) = delete;
    OpenReader &operator=(const OpenReader &) = delete;
    explicit operator bool() const { return ok_; }

private:
    bool ok_;
};

// What OpenReader does once the reader is open, for a command that opens
// readers itself: the driver's call fault and watch (--sim-fail-call,
// --verbose), the trace, the library's card channel and SAM slot.
bool set_up_library(const Options &options);

// The command's exit code once its reader is closed: a close that failed
// (said on standard error; the simulated reader's save of its card, say)
// makes a success kExitFailure.
int closed_exit_code(int exit_code);

// After a command run with --sim-fail-call: warns when the failing call never
// came, or came and the command succeeded all the same.
void report_call_fault(bool command_succeeded);

}  // namespace cli
