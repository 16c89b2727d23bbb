// Bits of the application type, the third byte of a card's startup
// information (in its FCI), on revisions 2 and 3; a revision 1 card's
// application type has none of these bits.
#pragma once

#include <cstdint>

namespace calypso {

inline constexpr uint8_t kAppTypePin = 0x01;          // the card has a PIN
inline constexpr uint8_t kAppTypeStoredValue = 0x02;  // the card has a stored value purse
inline constexpr uint8_t kAppTypeExtended = 0x08;     // the revision 3.2 extended mode
inline constexpr uint8_t kAppTypePki = 0x10;          // public-key authentication

}  // namespace calypso
