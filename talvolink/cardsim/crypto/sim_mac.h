// HMAC-SHA256 for the simulator's key scheme.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cardsim/crypto/hmac_sha256.h"

namespace talvolink::sim {

using Signature = std::array<uint8_t, 4>;
using ExtendedSignature = std::array<uint8_t, 8>;  // an extended session's

// HMAC-SHA256(key, data); empty only when the crypto library fails.
std::optional<Mac> hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data);
// The same under a key made ready before; empty too when it holds none.
std::optional<Mac> hmac_sha256(const HmacKey &key, std::span<const uint8_t> data);

// The two signatures of one secure session: the first 4 bytes (8 in an
// extended session) of HMAC-SHA256(session key, "SAM" || stream) and of
// HMAC-SHA256(session key, "CARD" || stream), computed as the digest stream
// is fed, so no copy of the stream is kept.
class SessionMac {
public:
    struct Signatures {
        Signature sam{};
        Signature card{};
        // Their 8-byte forms; the 4-byte ones are their first 4 bytes.
        ExtendedSignature sam_extended{};
        ExtendedSignature card_extended{};
    };

    // Starts a new stream under the session key; any earlier stream is dropped.
    void start(std::span<const uint8_t> session_key);
    // Appends bytes to the stream; ignored when no stream runs.
    void feed(std::span<const uint8_t> bytes);
    // Ends the stream and gives both signatures; empty when no stream ran or
    // the crypto library failed on the way. The object is idle afterwards.
    std::optional<Signatures> finish();
    // Drops the stream.
    void stop() { running_ = false; }

private:
    HmacSha256 sam_;
    HmacSha256 card_;
    bool running_ = false;
    bool ok_ = false;
};

}  // namespace talvolink::sim
