// Keys shared by the virtual card and the virtual SAM.
//
// The simulator's own scheme, not a card's real cryptography:
//   card key    = HMAC-SHA256(master key, card serial number || KIF || KVC),
//                 one per key the card holds (its key indexes 1 to 3)
//   session key = HMAC-SHA256(card key, SAM challenge || card challenge)
//   signatures  = first 4 bytes of HMAC-SHA256(session key, label || digest
//                 stream), label "SAM" for the SAM's, "CARD" for the card's;
//   the digest stream is the open answer data, then every command and answer
//   of the session in order.
// Random bytes are deterministic: the first 4 bytes of
// HMAC-SHA256(key, "CHALLENGE" || 32-bit big-endian counter), the card under
// the card key of its key index 1 (its open challenge's random byte, GET
// CHALLENGE's 8 bytes) and the SAM under its master key, each counter
// starting at 0 from a reset or a card image's load. The card's challenge
// in an open is its transaction counter (3 bytes) and one random byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "backends/sim/sim_mac.h"

namespace talvolink::sim {

struct Keys {
    std::array<uint8_t, 16> master{};  // the issuer's master key, held by the SAM
    uint8_t key_id = 0x30;             // key identifier the SAM knows it by (DIGEST INIT P2 0xFF)
    uint8_t key_version = 0x79;        // its version
    uint8_t key_number = 0x01;         // its number (DIGEST INIT with a key number in P2)
};

using Serial = std::array<uint8_t, 8>;
using Challenge = std::array<uint8_t, 4>;

// The documented defaults (talvolink_sim.h).
Keys default_keys();

std::optional<Mac> card_key(std::span<const uint8_t, 16> master, std::span<const uint8_t, 8> serial,
                            uint8_t kif, uint8_t kvc);
std::optional<Mac> session_key(const Mac &card_key, const Challenge &sam_challenge,
                               const Challenge &card_challenge);
std::optional<Challenge> challenge(std::span<const uint8_t> key, uint32_t counter);

}  // namespace talvolink::sim
