// The card's PIN, the pin command: verify (plain or ciphered by the SAM),
// change, status.
#pragma once

#include <string>

#include "card_app.h"
#include "card_steps.h"
#include "options.h"

namespace cli {

inline constexpr std::size_t kPinSize = 4;

// Empty when the text is a PIN (4 printable ASCII characters), else what is
// wrong, without the text (a PIN is not shown).
std::string check_pin(const std::string &text);

struct Parsed;

// A PIN would be in the trace, in clear: refuses --trace (said, exit code
// 2, false).
bool refuse_pin_trace(const Parsed &parsed, int &exit_code);

// VERIFY PIN, plain, as a numbered step; a wrong PIN is told with the
// attempts left (said once, false).
bool verify_pin_plain(SessionSteps &steps, const CardApp &app, const std::string &pin);

}  // namespace cli
