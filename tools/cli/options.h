// What the command line chose, checked: the reader, the channels, the trace,
// the keys, and the simulated reader's faults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "values.h"

namespace cli {

// Faults of the simulated reader, applied once it is open.
struct Faults {
    std::optional<uint16_t> remove_after;  // card APDUs before the card leaves
    bool wrong_signature = false;          // the card signs wrongly
    std::vector<uint8_t> defer;            // instructions answered 6C xx first (8A, 8E)
    std::vector<ForcedSw> force_sw;
    std::optional<FailingCall> fail_call;
    std::optional<std::array<uint8_t, 16>> sam_key;  // the SAM's master key
};

struct Options {
    std::string reader = "sim";
    std::string channel = "tcl";  // "tcl", "bprime" or a contact slot number
    uint8_t sam_slot = 1;
    std::string trace;     // empty: no trace
    bool verbose = false;  // list the driver calls (simulated reader)
    uint8_t key_id = 0x30;
    uint8_t key_version = 0x79;
    uint8_t key_index = kDebitKeyIndex;
    Faults faults;
};

// The channel byte for TALVO_Calypso_Select; false for a text that is none.
bool channel_byte(const std::string &channel, uint8_t &byte);

}  // namespace cli
