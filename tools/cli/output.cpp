#include "output.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "calypso.h"
#include "exit_codes.h"
#include "status_text.h"
#include "talvo_calypso.h"
#include "talvolink.h"

namespace cli {
namespace {

// The library's own rule: a target that starts with one of these goes to
// message boxes, standard output or standard error, never to a file.
struct ReservedPrefix {
    std::string_view prefix;
    std::FILE *(*stream)();
    const char *where;
};
std::FILE *no_stream()
{
    return nullptr;
}
std::FILE *out_stream()
{
    return stdout;
}
std::FILE *err_stream()
{
    return stderr;
}
constexpr auto kReserved = std::to_array<ReservedPrefix>({
    {"DLG", &no_stream, "message boxes"},
    {"CON", &out_stream, "standard output"},
    {"stdout", &out_stream, "standard output"},
    {"ERR", &err_stream, "standard error"},
    {"stderr", &err_stream, "standard error"},
});

std::FILE *trace_stream = nullptr;  // the stream the trace shares with the tool
bool trace_line_open = false;
int stdout_error = 0;  // errno of the first failed write to standard output
bool account_muted = false;

void vline(std::FILE *stream, const char *head, const char *format, std::va_list args)
{
    // Also on the other stream: both often go to one terminal or file.
    if (trace_line_open) {
        std::fputc('\n', trace_stream);
        std::fflush(trace_stream);
        trace_line_open = false;
    }
    std::fputs(head, stream);
    std::vfprintf(stream, format, args);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (stream == stdout)
        output_written();
}

}  // namespace

void start_trace(const std::string &target)
{
    const ReservedPrefix *reserved = nullptr;
    for (const ReservedPrefix &r : kReserved)
        if (target.starts_with(r.prefix)) {
            reserved = &r;
            break;
        }
    if (reserved != nullptr) {
        if (target != reserved->prefix)
            complain("warning: --trace %s: a target beginning with %.*s goes to %s, not to a file",
                     target.c_str(), static_cast<int>(reserved->prefix.size()),
                     reserved->prefix.data(), reserved->where);
        trace_stream = reserved->stream();
    } else if (std::FILE *f = std::fopen(target.c_str(), "a"); f != nullptr) {
        std::fclose(f);
    } else {
        complain("warning: --trace %s: cannot be opened for appending (%s); no trace is written",
                 target.c_str(), std::strerror(errno));
    }
    TALVO_Calypso_SetTraceFile(target.c_str());
    library_called();
}

void library_called()
{
    if (trace_stream != nullptr)
        trace_line_open = true;
}

void say(const char *format, ...)
{
    if (account_muted)
        return;
    std::va_list args;
    va_start(args, format);
    vline(stdout, "", format, args);
    va_end(args);
}

void mute_account()
{
    account_muted = true;
}

void write_document(const std::string &line)
{
    // vline without a format: the line may hold any character.
    if (trace_line_open) {
        std::fputc('\n', trace_stream);
        std::fflush(trace_stream);
        trace_line_open = false;
    }
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    output_written();
}

void complain(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    vline(stderr, "talvo-calypso: ", format, args);
    va_end(args);
}

void output_written()
{
    std::cout.flush();
    std::fflush(stdout);
    if (std::ferror(stdout) && stdout_error == 0)
        stdout_error = errno != 0 ? errno : EIO;
}

int finish_output(int exit_code)
{
    if (trace_stream != nullptr && trace_line_open) {
        std::fputc('\n', trace_stream);
        std::fflush(trace_stream);
        trace_line_open = false;
    }
    output_written();
    if (!std::ferror(stdout))
        return exit_code;
    complain("standard output: cannot be written (%s)", std::strerror(stdout_error));
    return exit_code == kExitOk ? kExitFailure : exit_code;
}

uint16_t last_sw(Side side)
{
    switch (side) {
    case Side::Card:
        return TALVO_Calypso_SW();
    case Side::Sam:
        return TALVO_CalypsoSam_SW();
    case Side::Reader:
        break;
    }
    return kSwNone;
}

std::string driver_detail()
{
    const char *detail = TALVOLINK_FailureDetail();
    return detail != nullptr ? detail : "";
}

bool step_failed(std::string_view what, Side side, int16_t status, uint16_t sw_before,
                 const std::string &detail)
{
    // A status word goes with a failure of the library's own, which comes
    // after an answer; one left from an earlier step is told only when it
    // is no success (the earlier step would have stopped on it otherwise).
    const uint16_t sw = last_sw(side);
    std::string sw_text;
    if (library_status(status) && sw != kSwNone && (sw != sw_before || sw != kSwSuccess))
        sw_text = std::string(side == Side::Card ? "; card" : "; SAM") + " status word " +
                  describe_sw(sw);
    const std::string text = describe_failure(status, detail);
    if (ExpectedFailure::active)
        say("   %.*s failed: %s%s", static_cast<int>(what.size()), what.data(), text.c_str(),
            sw_text.c_str());
    else
        complain("%.*s failed: %s%s", static_cast<int>(what.size()), what.data(), text.c_str(),
                 sw_text.c_str());
    return false;
}

}  // namespace cli
