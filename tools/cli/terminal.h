// A secret (a PIN) read from the terminal without echo: termios on POSIX,
// the console mode on Windows. When standard input is not a terminal, one
// line of it is read as it comes.
#pragma once

#include <string>

namespace cli {

// Shows the prompt on standard error (only when standard input is a
// terminal), reads one line without echoing it, and gives it without its
// line end. False at the end of input or on a read error.
bool read_secret(const char *prompt, std::string &secret);

}  // namespace cli
