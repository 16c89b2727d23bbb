// Short file identifiers (SFI) of the Calypso files that the library, the
// tool and the card model name.
#pragma once

#include <cstdint>

namespace calypso {

// A stored value card's logs: cyclic files.
inline constexpr uint8_t kSfiReloadLog = 0x14;
inline constexpr uint8_t kSfiDebitLog = 0x15;

}  // namespace calypso
