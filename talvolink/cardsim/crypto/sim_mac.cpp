/*
 * Computes single MACs and runs a session's two signatures side by side. SessionMac::start() keys
 * both MACs and feeds each its label, feed() gives the same bytes to both, and finish() cuts the
 * signatures from the two results. A failure on the way is held in ok_ and shows only in finish().
 */
#include "cardsim/crypto/sim_mac.h"

#include <algorithm>
#include <string_view>

namespace talvolink::sim {
namespace {

constexpr std::string_view kSamLabel = "SAM";
constexpr std::string_view kCardLabel = "CARD";

std::span<const uint8_t> bytes_of(std::string_view text)
{
    return std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

bool final_signature(HmacSha256 &hmac, Signature &out, ExtendedSignature &extended)
{
    Mac mac{};
    if (!hmac.finish(mac))
        return false;
    std::copy_n(mac.begin(), out.size(), out.begin());
    std::copy_n(mac.begin(), extended.size(), extended.begin());
    return true;
}

template <typename Key>
std::optional<Mac> mac_of(const Key &key, std::span<const uint8_t> data)
{
    HmacSha256 hmac;
    Mac mac{};
    if (!hmac.start(key) || !hmac.update(data) || !hmac.finish(mac))
        return std::nullopt;
    return mac;
}

}  // namespace

std::optional<Mac> hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data)
{
    return mac_of(key, data);
}

std::optional<Mac> hmac_sha256(const HmacKey &key, std::span<const uint8_t> data)
{
    return mac_of(key, data);
}

// The key's pads are hashed once: the card's MAC starts as a copy of the
// SAM's, before the labels.
void SessionMac::start(std::span<const uint8_t> session_key)
{
    running_ = true;
    ok_ = sam_.start(session_key);
    // Copied even if start() failed: card_ then stops running too and cannot go on with an earlier
    // stream.
    card_ = sam_;
    ok_ = ok_ && sam_.update(bytes_of(kSamLabel)) && card_.update(bytes_of(kCardLabel));
}

void SessionMac::feed(std::span<const uint8_t> bytes)
{
    // After a failed update the two MACs may differ in what they have hashed, so later bytes are
    // skipped.
    if (running_ && ok_)
        ok_ = sam_.update(bytes) && card_.update(bytes);
}

std::optional<SessionMac::Signatures> SessionMac::finish()
{
    if (!running_)
        return std::nullopt;
    // Cleared before the results are checked, so the object is idle after a failure too.
    running_ = false;
    Signatures out;
    if (!ok_ || !final_signature(sam_, out.sam, out.sam_extended) ||
        !final_signature(card_, out.card, out.card_extended))
        return std::nullopt;
    return out;
}

}  // namespace talvolink::sim
