#include "interrupt.h"

#include <atomic>

#include "talvolink.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>

#include <thread>
#endif

namespace cli {
namespace {

std::atomic<bool> g_interrupted{false};

#if defined(_WIN32)
// Runs on a thread the system starts for the event.
BOOL WINAPI on_ctrl(DWORD)
{
    if (g_interrupted.exchange(true))
        return FALSE;  // the second: the default handling ends the program
    TALVOLINK_CancelWait();
    return TRUE;
}
#else
// The signals are blocked in every thread (the mask is set before the
// thread starts and inherited by any later one); this one takes them with
// sigwait. Set only while the object lives.
sigset_t g_signals;
std::atomic<bool> g_stopping{false};
std::thread g_taker;

void take_signals()
{
    for (;;) {
        int sig = 0;
        if (sigwait(&g_signals, &sig) != 0 || g_stopping.load())
            return;
        if (!g_interrupted.exchange(true)) {
            TALVOLINK_CancelWait();
            continue;
        }
        // The second: the signal's default action, at once.
        signal(sig, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &g_signals, nullptr);
        raise(sig);
    }
}
#endif

}  // namespace

InterruptibleWait::InterruptibleWait()
{
#if defined(_WIN32)
    SetConsoleCtrlHandler(on_ctrl, TRUE);
#else
    sigemptyset(&g_signals);
    sigaddset(&g_signals, SIGINT);
    sigaddset(&g_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &g_signals, nullptr);
    g_taker = std::thread(take_signals);
#endif
}

InterruptibleWait::~InterruptibleWait()
{
#if defined(_WIN32)
    SetConsoleCtrlHandler(on_ctrl, FALSE);
#else
    // Wakes the taker to end it; the signals stay blocked until the program
    // ends, so that one arriving now cannot cut the end short.
    g_stopping.store(true);
    pthread_kill(g_taker.native_handle(), SIGTERM);
    g_taker.join();
#endif
}

bool InterruptibleWait::interrupted()
{
    return g_interrupted.load();
}

}  // namespace cli
