// What the command line chose: the reader, the channels, the trace, and the
// simulated reader's faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

struct Options {
    std::string reader = "sim";
    std::string channel = "tcl";  // "tcl", "bprime" or a contact slot number
    unsigned sam_slot = 1;
    std::string trace;  // empty: no trace
    unsigned key_id = 0x30;
    unsigned key_version = 0x79;

    // Faults of the simulated reader, applied once it is open.
    int remove_after = -1;             // card APDUs before the card leaves; -1: stays
    bool wrong_signature = false;      // the card signs wrongly
    std::vector<std::string> defer;    // "open", "close": answered 6C xx first
    std::vector<std::string> force_sw; // "card:94:B2:6A82", "sam:94:84:6985"
    std::string fail_call;             // "3:-2012": the 3rd driver call fails
    std::string sam_key;               // 32 hex digits: the SAM's master key
};

// The channel byte for TALVO_Calypso_Select; false for a text that is none.
bool channel_byte(const std::string &channel, uint8_t &byte);

}  // namespace cli
