// Keys shared by the virtual card and the virtual SAM.
//
// The simulator's own scheme, not a card's real cryptography:
//   card key    = HMAC-SHA256(master key, card serial number || KIF || KVC),
//                 one per key the card holds (its key indexes 1 to 3)
//   session key = HMAC-SHA256(card key, SAM challenge || card challenge)
//   signatures  = first 4 bytes (8 in an extended session) of
//                 HMAC-SHA256(session key, label || digest stream), label
//                 "SAM" for the SAM's, "CARD" for the card's;
//   the digest stream is the open answer data, then every command and answer
//   of the session in order.
// The SAM challenge is the 4 bytes the open carried (8 in an extended
// session). The card challenge is the first as many bytes of the open answer
// data, whatever its layout (card_challenge_of): TC + random in the revision 1
// and 3 layouts, KVC + TC in the revision 2.4 one. The SAM cannot tell the
// layouts apart from the bytes, and the card and the SAM both hold the open
// answer data, so neither needs to know which revision made it.
// Challenges are deterministic: the first 4 (or 8) bytes of
// HMAC-SHA256(key, "CHALLENGE" || 32-bit big-endian counter), the card under
// the card key of its key index 1 (its open challenge's random byte, GET
// CHALLENGE's 8 bytes) and the SAM under its master key, each counter
// starting at 0 from a reset or a card image's load. The card's challenge
// in an open is its transaction counter (3 bytes) and one random byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cardsim/crypto/sim_mac.h"

namespace talvolink::sim {

struct Keys {
    std::array<uint8_t, 16> master{};  // the issuer's master key, held by the SAM
    uint8_t key_id = 0x30;             // key identifier the SAM knows it by (DIGEST INIT P2 0xFF)
    uint8_t key_version = 0x79;        // its version
    uint8_t key_number = 0x01;         // its number (DIGEST INIT with a key number in P2)
};

using Serial = std::array<uint8_t, 8>;
using Challenge = std::array<uint8_t, 4>;
using ExtendedChallenge = std::array<uint8_t, 8>;  // an extended session's

// The documented defaults (talvolink_sim.h).
Keys default_keys();

std::optional<Mac> card_key(std::span<const uint8_t, 16> master, std::span<const uint8_t, 8> serial,
                            uint8_t kif, uint8_t kvc);
// The functions that take an HmacKey give the same as with its bytes: the
// key made ready once serves many MACs (and they are empty when it holds
// none).
std::optional<Mac> card_key(const HmacKey &master, std::span<const uint8_t, 8> serial, uint8_t kif,
                            uint8_t kvc);
// HMAC-SHA256(card key, SAM challenge || card challenge).
std::optional<Mac> session_key(const Mac &card_key, std::span<const uint8_t> sam_challenge,
                               std::span<const uint8_t> card_challenge);
// The card challenge in the open answer data of a session whose SAM
// challenge has challenge_size bytes (4, or 8 extended): its first
// challenge_size bytes; empty when the data is shorter.
std::span<const uint8_t> card_challenge_of(std::span<const uint8_t> open_answer,
                                           std::size_t challenge_size);
// The session key from the SAM challenge (4 or 8 bytes) and the whole open
// answer data; empty when the data is shorter than the challenge or the
// crypto library fails.
std::optional<Mac> open_session_key(const Mac &card_key, std::span<const uint8_t> sam_challenge,
                                    std::span<const uint8_t> open_answer);
std::optional<Mac> open_session_key(const HmacKey &card_key, std::span<const uint8_t> sam_challenge,
                                    std::span<const uint8_t> open_answer);
std::optional<Challenge> challenge(std::span<const uint8_t> key, uint32_t counter);
std::optional<Challenge> challenge(const HmacKey &key, uint32_t counter);
// The same counter's challenge, 8 bytes long: challenge() is its first 4.
std::optional<ExtendedChallenge> extended_challenge(std::span<const uint8_t> key, uint32_t counter);
std::optional<ExtendedChallenge> extended_challenge(const HmacKey &key, uint32_t counter);

}  // namespace talvolink::sim
