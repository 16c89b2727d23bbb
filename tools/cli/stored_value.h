// Stored value: the purse's balance and logs, a reload and a debit outside a
// session, a debit inside one. The card's SV commands, and the SAM's SV
// PREPARE and SV CHECK, go through the library's plain exchanges; a debit
// in a session runs the session by hand (the library's close does not give
// the card's postponed SV signature).
#pragma once

#include <cstdint>
#include <string>

#include "card_steps.h"
#include "options.h"

namespace cli {

struct SvRequest {
    int32_t amount = 0;       // reload: 1 to 8388607; debit: 1 to 32767
    bool in_session = false;  // debit only
};

int run_sv(const Options &options);
int run_reload(const Options &options, const SvRequest &request);
int run_debit(const Options &options, const SvRequest &request);

inline constexpr int32_t kMaxReload = 8388607;
inline constexpr int32_t kMaxDebit = 32767;

// A session paid from the purse: PIN (when given, verified before the open),
// the open, the SV debit (when amount is not 0), the record actions, the
// close, the SAM's check of the SV signature.
struct PaidSession {
    RecordRef open_read;
    std::vector<RecordAction> actions;
    int32_t sv_debit = 0;  // 0: no debit
    std::string pin;       // empty: none
};

int run_paid_session(const Options &options, const PaidSession &request);

}  // namespace cli
