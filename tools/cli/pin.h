// The card's PIN: verify (plain or ciphered by the SAM), change, status.
#pragma once

#include <string>

#include "card_app.h"
#include "card_steps.h"
#include "options.h"

namespace cli {

inline constexpr std::size_t kPinSize = 4;

enum class PinAction { Verify, Change, Status };

struct PinRequest {
    PinAction action = PinAction::Status;
    std::string pin;      // verify: the PIN; change: the new one; empty: asked
    std::string current;  // change: the current PIN (plain form); empty: asked
    bool ciphered = false;
};

int run_pin(const Options &options, const PinRequest &request);

// Empty when the text is a PIN (4 printable ASCII characters), else what is
// wrong, without the text (a PIN is not shown).
std::string check_pin(const std::string &text);

// VERIFY PIN, plain, as a numbered step; a wrong PIN is told with the
// attempts left (said once, false).
bool verify_pin_plain(SessionSteps &steps, const CardApp &app, const std::string &pin);

}  // namespace cli
