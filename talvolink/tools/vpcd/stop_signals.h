// SIGTERM and SIGINT end talvosim-vpcd promptly, with exit status 0, in
// whatever state it is: loading its images, connecting to vpcd, retrying,
// serving, blocked in a read.
#pragma once

namespace vpcd {

// Installs the handlers, without SA_RESTART so that a blocked call returns
// EINTR. Until serving() a signal ends the process at once: nothing is open
// yet that needs closing, and a load may block (a FIFO as an image).
void catch_stop_signals();

// From now on a signal sets the flag alone; the server reads it after each
// blocking call (none waits longer than kStopCheckMs without looking) and
// ends.
void serving();

bool stop_requested();

inline constexpr int kStopCheckMs = 100;

}  // namespace vpcd
