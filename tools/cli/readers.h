// The readers command: what PC/SC sees.
#pragma once

namespace cli {

// Lists every PC/SC reader with whether a card is in it and the card's ATR;
// returns the exit code.
int run_readers();

}  // namespace cli
