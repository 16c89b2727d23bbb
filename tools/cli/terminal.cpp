#include "terminal.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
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

// Echo off while it lives, on a terminal; as it was again after.
class NoEcho {
public:
    NoEcho()
    {
#if defined(_WIN32)
        input_ = GetStdHandle(STD_INPUT_HANDLE);
        terminal_ = _isatty(_fileno(stdin)) != 0 && GetConsoleMode(input_, &mode_) != 0;
        if (terminal_)
            SetConsoleMode(input_, mode_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
#else
        terminal_ = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &mode_) == 0;
        if (terminal_) {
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
            std::fputs("\n", stderr);  // the console showed no line end
        }
#else
        if (terminal_)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode_);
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
