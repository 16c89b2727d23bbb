// Keys shared by the virtual card and the virtual SAM.
//
// The simulator's own scheme, not a card's real cryptography:
//   card key    = HMAC-SHA256(master key, card serial number)
//   session key = HMAC-SHA256(card key, SAM challenge || card challenge)
//   signatures  = first 4 bytes of HMAC-SHA256(session key, label || digest
//                 stream), label "SAM" for the SAM's, "CARD" for the card's;
//   the digest stream is the open answer data, then every command and answer
//   of the session in order.
#pragma once

#include <array>
#include <cstdint>

namespace talvolink::sim {

struct Keys {
    std::array<uint8_t, 16> master{};  // the issuer's master key, held by the SAM
    uint8_t key_id = 0x30;             // key identifier the SAM knows it by (DIGEST INIT P2 0xFF)
    uint8_t key_version = 0x79;        // its version
    uint8_t key_number = 0x01;         // its number (DIGEST INIT with a key number in P2)
};

// The documented defaults (see the driver's README section in the project README).
Keys default_keys();

}  // namespace talvolink::sim
