// The tool's commands. Each returns the process exit code.
#pragma once

#include <string>
#include <vector>

#include "card_steps.h"
#include "options.h"

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a card, SAM or reader failure
inline constexpr int kExitUsage = 2;    // the command line is wrong

constexpr int exit_code(bool ok)
{
    return ok ? kExitOk : kExitFailure;
}

int run_serial(const Options &options);
// The backend's readers, whether a card is in each, the card's ATR.
int run_readers(const std::string &backend);
// Each APDU with its answer; the card's status words are shown, not judged.
int run_apdu(const Options &options, const std::vector<Bytes> &apdus);
int run_read(const Options &options, const RecordRef &record);

struct SessionRequest {
    RecordRef open_read;  // record read in the open; record 0: none
    std::vector<RecordAction> actions;
};

int run_session(const Options &options, const SessionRequest &request);

struct ScriptRequest {
    std::vector<ScriptLine> lines;
    bool session = false;     // inside a secure session
    bool keep_going = false;  // past unexpected status words
    RecordRef open_read;
};

// Sends the lines in order, each echoed with its answer; stops at the first
// status word other than 9000 unless told to go on.
int run_script(const Options &options, const ScriptRequest &request);

struct DumpRequest {
    std::string image;  // the card image to write; empty: none
};

// Everything the card lets read, as a file tree; the image too when asked.
// Opens secure sessions without a SAM and aborts them: the card's
// transaction counter goes down, nothing else changes.
int run_dump(const Options &options, const DumpRequest &request);

// Card arrivals and removals, one line each, until Ctrl-C or SIGTERM (exit
// 0): on every reader of a backend that lists them (and readers that come
// and go), else on the open reader's card of the channel.
int run_watch(const Options &options);

// The whole session on the simulated reader over each channel, then a torn
// transaction.
int run_demo(const Options &options);

}  // namespace cli
