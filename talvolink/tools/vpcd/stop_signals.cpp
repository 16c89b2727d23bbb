/*
 * Two flags link handler and server: exit_at_once picks between ending inside the handler and
 * setting stopping, which stop_requested() polls.
 */
#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace vpcd {
namespace {

volatile std::sig_atomic_t stopping = 0;
volatile std::sig_atomic_t exit_at_once = 1;

extern "C" void on_stop_signal(int)
{
    // _exit is async-signal-safe; exit would run atexit handlers and flush stdio.
    if (exit_at_once != 0)
        _exit(0);
    stopping = 1;
}

}  // namespace

void catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A write to a closed pipe then fails with EPIPE instead of killing the process.
    sigaction(SIGPIPE, &ignore, nullptr);
}

void serving()
{
    exit_at_once = 0;
}

bool stop_requested()
{
    return stopping != 0;
}

}  // namespace vpcd
