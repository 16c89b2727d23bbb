// Stored value, the commands sv, reload and debit: the purse's balance and
// logs, a reload and a debit outside a session, a debit inside one. The
// card's SV commands, and the SAM's SV PREPARE and SV CHECK, go through the
// library's plain exchanges; a debit in a session runs the session by hand
// (the library's close does not give the card's postponed SV signature).
#pragma once

#include <cstdint>
#include <string>

#include "card_steps.h"
#include "options.h"

namespace cli {

inline constexpr int32_t kMaxReload = 8388607;
inline constexpr int32_t kMaxDebit = 32767;

// An amount in decimal, 1 to max, into amount; an empty string, else what
// it must be.
std::string parse_amount(const std::string &text, int32_t max, int32_t &amount);

// A session paid from the purse, or changing counters: PIN (when given,
// verified before the open), the open, the SV debit (when amount is not 0),
// the record actions, the close, the SAM's check of the SV signature, the
// counters' new values that the card gave with the close.
struct PaidSession {
    RecordRef open_read;
    std::vector<RecordAction> actions;
    int32_t sv_debit = 0;   // 0: no debit
    std::string pin;        // empty: none
    bool key_named = true;  // --key-id or --key-version given: else the card's key
};

int run_paid_session(const Options &options, const PaidSession &request);

}  // namespace cli
