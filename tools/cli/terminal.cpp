#include "terminal.h"

#include <cstdio>
#include <iterator>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace cli {
namespace {

// One line of standard input, its line end ("\n" or "\r\n") dropped.
bool read_line(std::string &line)
{
    line.clear();
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty())
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// The terminal's mode before echo went off, for a signal that ends the
// program while it is off (Ctrl-C at the prompt): the terminal gets its
// echo back before the program ends.
#if defined(_WIN32)
HANDLE g_input = nullptr;
DWORD g_mode = 0;

BOOL WINAPI restore_on_ctrl(DWORD)
{
    SetConsoleMode(g_input, g_mode);
    return FALSE;  // the default handling then ends the program
}
#else
termios g_mode{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restore_on_signal(int sig)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_mode);
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

// Echo off while it lives, on a terminal; as it was again after.
class NoEcho {
public:
    NoEcho()
    {
#if defined(_WIN32)
        input_ = GetStdHandle(STD_INPUT_HANDLE);
        terminal_ = _isatty(_fileno(stdin)) != 0 && GetConsoleMode(input_, &mode_) != 0;
        if (terminal_) {
            g_input = input_;
            g_mode = mode_;
            SetConsoleCtrlHandler(restore_on_ctrl, TRUE);
            SetConsoleMode(input_, mode_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
        }
#else
        terminal_ = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &mode_) == 0;
        if (terminal_) {
            g_mode = mode_;
            struct sigaction restore {};
            restore.sa_handler = restore_on_signal;
            sigemptyset(&restore.sa_mask);
            for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
                sigaction(kEndingSignals[i], &restore, &previous_[i]);
            termios quiet = mode_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            quiet.c_lflag |= ECHONL;  // the line end still shows
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
#endif
    }
    ~NoEcho()
    {
#if defined(_WIN32)
        if (terminal_) {
            SetConsoleMode(input_, mode_);
            SetConsoleCtrlHandler(restore_on_ctrl, FALSE);
            std::fputs("\n", stderr);  // the console showed no line end
        }
#else
        if (terminal_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode_);
            for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
                sigaction(kEndingSignals[i], &previous_[i], nullptr);
        }
#endif
    }
    NoEcho(const NoEcho &) = delete;
    NoEcho &operator=(const NoEcho &) = delete;

    bool terminal() const
    {
        return terminal_;
    }

private:
    bool terminal_ = false;
#if defined(_WIN32)
    HANDLE input_ = nullptr;
    DWORD mode_ = 0;
#else
    termios mode_{};
    struct sigaction previous_[std::size(kEndingSignals)]{};
#endif
};

}  // namespace

bool read_secret(const char *prompt, std::string &secret)
{
    const NoEcho no_echo;
    if (no_echo.terminal()) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
    }
    return read_line(secret);
}

}  // namespace cli
