// Ctrl-C and SIGTERM for a command that waits for cards: while an
// InterruptibleWait lives, the first one cancels the driver's wait
// (TALVOLINK_CancelWait, from a thread of its own: never from a signal
// handler) and the command ends as it would at its end; a second one ends
// the program at once, as the signal does by default.
#pragma once

namespace cli {

class InterruptibleWait {
public:
    InterruptibleWait();
    ~InterruptibleWait();
    InterruptibleWait(const InterruptibleWait &) = delete;
    InterruptibleWait &operator=(const InterruptibleWait &) = delete;

    // Ctrl-C or SIGTERM came.
    static bool interrupted();
};

}  // namespace cli
