// The crypto library's side of HmacKey and HmacSha256: each backend
// (hmac_openssl.cpp, hmac_cng.cpp) makes, copies and lets go of an
// HmacState; hmac_sha256.cpp builds the classes' life on these three.
#pragma once

#include <cstdint>
#include <span>

#include "cardsim/crypto/hmac_sha256.h"

namespace talvolink::sim {

// state keyed with key, ready for a message; false when the crypto library
// fails.
bool key_state(HmacState &state, std::span<const uint8_t> key);
// to continues from where from is; false when from holds nothing or the
// crypto library fails.
bool copy_state(HmacState &to, const HmacState &from);
// Lets go of the state (wiped) and leaves it empty.
void release_state(HmacState &state);

}  // namespace talvolink::sim
