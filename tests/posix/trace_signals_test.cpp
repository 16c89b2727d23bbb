// Trace writes that fail never end the application: a trace to a pipe whose
// reader has gone (SIGPIPE) or to a file past the size limit (SIGXFSZ) is
// dropped, and the application's own signal settings are as they were. Each
// case runs in a child process, whose exit status tells.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "talvo_calypso.h"

namespace {

// What the child reports by its exit status.
enum Verdict : int {
    kUnharmed = 0,
    kSetUpFailed = 10,
    kHandlerChanged,
    kHandlerRan,
    kMaskChanged,
    kSignalLeftPending,
    kOwnSignalConsumed,
};

// The application's signal settings around the trace.
enum class Setting {
    Default,         // SIG_DFL: the signal would end the process
    Handler,         // a handler of its own, which must not run
    Ignored,         // SIG_IGN
    Blocked,         // blocked in the calling thread
    BlockedPending,  // blocked, and one of its own already pending
};

enum class Target { ClosedStdout, ClosedStderr, MessageBoxOnClosedStderr, FileOverLimit };

struct Case {
    const char *name;
    Target target;
    int signal;
    Setting setting;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

volatile sig_atomic_t g_handler_runs = 0;

void count_run(int)
{
    g_handler_runs = g_handler_runs + 1;
}

// The C library may add flags of its own (SA_RESTORER): the handler tells.
bool same_action(const struct sigaction &a, const struct sigaction &b)
{
    return a.sa_handler == b.sa_handler;
}

// A pipe with no reader in place of the standard stream fd.
bool close_reader_of(int fd)
{
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    close(ends[0]);
    const bool ok = dup2(ends[1], fd) == fd;
    close(ends[1]);
    return ok;
}

// Calls that trace: plain messages and a frame dump (no reader is open: the
// SAM exchange traces its command, then the driver's refusal).
void trace_some()
{
    TALVO_CalypsoSam_Select(1);
    const uint8_t cmd[] = {0x94, 0x84, 0x00, 0x00, 0x04};
    uint8_t ans[8];
    uint16_t len = sizeof ans;
    TALVO_CalypsoSam_Exchange(cmd, sizeof cmd, ans, &len);
    TALVO_CalypsoSam_Select(1);
}

// The child: sets the application up, traces, and judges what is left.
int run_child(const Case &c, const std::string &file)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = c.setting == Setting::Handler   ? &count_run
                        : c.setting == Setting::Ignored ? SIG_IGN
                                                        : SIG_DFL;
    if (sigaction(c.signal, &action, nullptr) != 0)
        return kSetUpFailed;
    sigset_t blocked;
    sigemptyset(&blocked);
    if (c.setting == Setting::Blocked || c.setting == Setting::BlockedPending)
        sigaddset(&blocked, c.signal);
    if (pthread_sigmask(SIG_SETMASK, &blocked, nullptr) != 0)
        return kSetUpFailed;
    if (c.setting == Setting::BlockedPending && pthread_kill(pthread_self(), c.signal) != 0)
        return kSetUpFailed;

    switch (c.target) {
    case Target::ClosedStdout:
        if (!close_reader_of(STDOUT_FILENO))
            return kSetUpFailed;
        TALVO_Calypso_SetTraceFile("stdout");
        break;
    case Target::ClosedStderr:
    case Target::MessageBoxOnClosedStderr:
        if (!close_reader_of(STDERR_FILENO))
            return kSetUpFailed;
        TALVO_Calypso_SetTraceFile(c.target == Target::ClosedStderr ? "stderr" : "DLG");
        break;
    case Target::FileOverLimit: {
        const rlimit limit = {16, 16};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return kSetUpFailed;
        TALVO_Calypso_SetTraceFile(file.c_str());
        break;
    }
    }
    trace_some();
    TALVO_Calypso_SetTraceFile(nullptr);

    struct sigaction now = {};
    sigaction(c.signal, nullptr, &now);
    if (!same_action(now, action))
        return kHandlerChanged;
    if (g_handler_runs != 0)
        return kHandlerRan;
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (sigismember(&mask, c.signal) != sigismember(&blocked, c.signal) ||
        sigismember(&mask, c.signal == SIGPIPE ? SIGXFSZ : SIGPIPE) != 0)
        return kMaskChanged;
    sigset_t pending;
    sigpending(&pending);
    if (c.setting == Setting::BlockedPending)
        return sigismember(&pending, c.signal) == 1 ? kUnharmed : kOwnSignalConsumed;
    if (sigismember(&pending, SIGPIPE) == 1 || sigismember(&pending, SIGXFSZ) == 1)
        return kSignalLeftPending;
    return kUnharmed;
}

class TraceSignals : public ::testing::TestWithParam<Case> {};

TEST_P(TraceSignals, FailedWritesLeaveTheApplicationAsItWas)
{
    const Case &c = GetParam();
    const std::string file = (std::filesystem::path(::testing::TempDir()) /
                              ("talvo-trace-signals-" + std::to_string(getpid()) + ".log"))
                                 .string();
    std::remove(file.c_str());
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
        _exit(run_child(c, file));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::remove(file.c_str());
    ASSERT_FALSE(WIFSIGNALED(status))
        << "the trace ended the application with signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kUnharmed);
}

constexpr Case kCases[] = {
    {"PipeDefault", Target::ClosedStdout, SIGPIPE, Setting::Default},
    {"PipeHandler", Target::ClosedStdout, SIGPIPE, Setting::Handler},
    {"PipeIgnored", Target::ClosedStdout, SIGPIPE, Setting::Ignored},
    {"PipeBlocked", Target::ClosedStdout, SIGPIPE, Setting::Blocked},
    {"PipeBlockedPending", Target::ClosedStdout, SIGPIPE, Setting::BlockedPending},
    {"StderrPipeDefault", Target::ClosedStderr, SIGPIPE, Setting::Default},
    {"MessageBoxStandInDefault", Target::MessageBoxOnClosedStderr, SIGPIPE, Setting::Default},
    {"FileLimitDefault", Target::FileOverLimit, SIGXFSZ, Setting::Default},
    {"FileLimitHandler", Target::FileOverLimit, SIGXFSZ, Setting::Handler},
    {"FileLimitBlocked", Target::FileOverLimit, SIGXFSZ, Setting::Blocked},
    {"FileLimitBlockedPending", Target::FileOverLimit, SIGXFSZ, Setting::BlockedPending},
};

INSTANTIATE_TEST_SUITE_P(Writes, TraceSignals, ::testing::ValuesIn(kCases),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
