// The reader driver operations the library imports from talvolink, and the
// fixed argument values it passes them.
#pragma once

#include <cstdint>

#include "talvolink.h"

namespace talvo::driver {

inline constexpr uint8_t kTclCid = 0xFF;          // the card TALVO_TclB_Attrib activated
inline constexpr uint8_t kSelectAnyAfi = 0x00;
inline constexpr uint8_t kConfigReset = 1;
inline constexpr uint8_t kConfigTypeB = 2;
inline constexpr uint8_t kBExchangeMode = 1;
inline constexpr uint16_t kBExchangeTimeout = 0x8000;
inline constexpr std::size_t kTypeBIdSize = 12;

}  // namespace talvo::driver
