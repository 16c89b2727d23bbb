// Opening and closing a Calypso secure session on the card.
//
// The exported functions have checked the application's arguments and ended
// the session (end_session) before they call these.
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"
#include "core/status.h"

namespace talvo::card {

inline constexpr std::size_t kSignatureSize = 4;  // the challenge and both signatures

// Whether a secure session is open: its card exchanges feed the SAM digest.
inline bool in_session()
{
    return g_state.session_open != 0;
}

// Open, Close, Connect and Disconnect end the session first of all.
inline void end_session()
{
    g_state.session_open = 0;
}

// answer (the open answer data, up to 62 bytes) and answer_len may be null.
Status open_secure_session(uint8_t p1, uint8_t p2,
                           std::span<const uint8_t, kSignatureSize> challenge, uint8_t *answer,
                           uint16_t *answer_len);
Status close_secure_session(std::span<const uint8_t, kSignatureSize> mac,
                            std::span<uint8_t, kSignatureSize> card_mac);

}  // namespace talvo::card
