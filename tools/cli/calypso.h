// Status words and instructions of card and SAM commands that the tool
// names.
#pragma once

#include <cstdint>

namespace cli {

inline constexpr uint16_t kSwSuccess = 0x9000;
inline constexpr uint16_t kSwNone = 0xFFFF;        // no status word read
inline constexpr uint16_t kSwNoFunction = 0x6D00;  // the card has no such command

inline constexpr uint8_t kInsOpenSession = 0x8A;
inline constexpr uint8_t kInsCloseSession = 0x8E;
inline constexpr uint8_t kInsReadRecord = 0xB2;

inline constexpr uint8_t kSamClass = 0x94;  // of the SAM commands the tool sends itself

}  // namespace cli
