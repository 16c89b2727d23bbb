// The tool's commands. Each returns the process exit code.
#pragma once

#include <string>
#include <vector>

#include "card_steps.h"
#include "options.h"

namespace cli {

int run_serial(const Options &options);
int run_apdu(const Options &options, const std::vector<std::string> &apdus);
int run_read(const Options &options, unsigned sfi, unsigned record);

struct SessionRequest {
    unsigned open_sfi = 0;     // record read in the open; 0: none
    unsigned open_record = 0;
    std::vector<RecordAction> actions;
};

int run_session(const Options &options, const SessionRequest &request);

// The whole session on the simulated reader over each channel, then a torn
// transaction.
int run_demo(const Options &options);

}  // namespace cli
