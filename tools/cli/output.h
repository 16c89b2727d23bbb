// The tool's own output, kept apart from the library's trace: failures once
// on standard error, the rest on standard output, and an open trace line
// ended before either is written to the trace's stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__GNUC__)
#define CLI_PRINTF_(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define CLI_PRINTF_(fmt, args)
#endif

namespace cli {

// The longest trace target the library takes (TALVO_Calypso_SetTraceFile).
inline constexpr std::size_t kMaxTraceTarget = 259;

// Tells the library where to trace (TALVO_Calypso_SetTraceFile) and warns,
// exit code unchanged, when a file target cannot be opened for appending or
// when a target falls under a reserved prefix (DLG, CON, stdout, ERR,
// stderr) without being that name.
void start_trace(const std::string &target);

// A library call was made: its trace may have left a line open.
void library_called();

// A line of the tool's account on standard output ("\n" added).
void say(const char *format, ...) CLI_PRINTF_(1, 2);

// From now on say() writes nothing: a document (--json) takes the place of
// the account's lines.
void mute_account();

// A document's line on standard output ("\n" added), muted or not.
void write_document(const std::string &line);

// "talvo-calypso: ..." on standard error ("\n" added).
void complain(const char *format, ...) CLI_PRINTF_(1, 2);

// After writing to standard output other than with say() (the help):
// flushes it and keeps the reason of a failed write for finish_output.
void output_written();

// Before the process ends: ends an open trace line and flushes standard
// output. A write or flush of standard output that failed (a full disk, a
// closed descriptor) is said once on standard error and makes a successful
// exit code kExitFailure. Returns the exit code.
int finish_output(int exit_code);

// Whose status word a step may have read.
enum class Side { Card, Sam, Reader };

// Runs one library call as a named step. On a non-zero status, says once on
// standard error which step failed, the status with its name and meaning,
// the driver's detail of the failure when it has one, and the status word
// of the side with its meaning when the step read one; returns false. While
// an ExpectedFailure lives, the failure is told on standard output instead,
// as part of the account.
template <class Call>
bool step(std::string_view what, Side side, Call call);

class ExpectedFailure {
public:
    ExpectedFailure() { active = true; }
    ~ExpectedFailure() { active = false; }
    ExpectedFailure(const ExpectedFailure &) = delete;
    ExpectedFailure &operator=(const ExpectedFailure &) = delete;

    static inline bool active = false;
};

// What step() uses: the side's last status word (0xFFFF: none), the
// driver's detail of its last failure (TALVOLINK_FailureDetail, read before
// the next driver call), and the report of a failed step given the status
// word before and after it.
uint16_t last_sw(Side side);
std::string driver_detail();
bool step_failed(std::string_view what, Side side, int16_t status, uint16_t sw_before,
                 const std::string &detail);

template <class Call>
bool step(std::string_view what, Side side, Call call)
{
    const uint16_t before = last_sw(side);
    const int16_t status = call();
    library_called();
    return status == 0 || step_failed(what, side, status, before, driver_detail());
}

}  // namespace cli
