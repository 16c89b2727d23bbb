// The library's one process-wide state: everything remembered between calls.
#pragma once

#include <array>
#include <cstdint>

#include "calypso/status_words.h"
#include "talvo_calypso.h"

namespace talvo {

inline constexpr std::size_t kTraceTargetSize = 260;  // 259 characters and the NUL

// card_slot values that are not contact slots.
inline constexpr uint8_t kChannelTcl = TALVO_CHANNEL_TCL;
inline constexpr uint8_t kChannelBprime = TALVO_CHANNEL_BPRIME;

struct CalypsoState {
    uint8_t card_slot = kChannelTcl;  // or kChannelBprime, or a contact slot
    uint8_t sam_slot = 0x01;
    uint8_t bprime_addr_low = 0x0A;
    uint8_t bprime_addr_high = 0x0A;
    uint8_t bprime_frame_counter = 0x01;  // 0 to 7
    int32_t session_open = 0;
    uint16_t card_sw = calypso::kSwNone;
    uint16_t sam_sw = calypso::kSwNone;
    std::array<char, kTraceTargetSize> trace_target{};  // empty: tracing off
    char trace_last_class = 0;
};

// Statically initialised: valid before the first exported call.
extern constinit CalypsoState g_state;

}  // namespace talvo
