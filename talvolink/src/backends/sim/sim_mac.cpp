/*
 * Computes HMAC-SHA256 through OpenSSL's EVP_MAC, either in one call or as two MACs that run side
 * by side over a session. Both session MACs have the same key and bytes and differ only in the
 * label fed first, which makes their signatures distinct. The order is start, feed as often as
 * needed, finish; a failure on the way is kept in ok_ and shows when finish returns nullopt.
 */
#include "backends/sim/sim_mac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <string_view>

namespace talvolink::sim {
namespace {

constexpr std::string_view kSamLabel = "SAM";
constexpr std::string_view kCardLabel = "CARD";

// The one HMAC implementation of the default provider, fetched once.
EVP_MAC *hmac()
{
    // A failed fetch is kept as null and not tried again; make then returns null.
    static EVP_MAC *const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

bool init(EVP_MAC_CTX *ctx, std::span<const uint8_t> key)
{
    // A writable array, because the OSSL_PARAM constructor takes a non-const char pointer.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // A null context from make fails here, so callers need not test for it.
    return ctx != nullptr && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1;
}

bool update(EVP_MAC_CTX *ctx, std::span<const uint8_t> bytes)
{
    return bytes.empty() || EVP_MAC_update(ctx, bytes.data(), bytes.size()) == 1;
}

bool update(EVP_MAC_CTX *ctx, std::string_view text)
{
    return update(ctx, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
}

bool final_signature(EVP_MAC_CTX *ctx, Signature &out)
{
    Mac mac{};
    std::size_t len = 0;
    if (EVP_MAC_final(ctx, mac.data(), &len, mac.size()) != 1 || len != mac.size())
        return false;
    std::copy_n(mac.begin(), out.size(), out.begin());
    return true;
}

EVP_MAC_CTX *make()
{
    return hmac() != nullptr ? EVP_MAC_CTX_new(hmac()) : nullptr;
}

}  // namespace

std::optional<Mac> hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data)
{
    EVP_MAC_CTX *ctx = make();
    Mac mac{};
    std::size_t len = 0;
    const bool ok = init(ctx, key) && update(ctx, data) &&
                    EVP_MAC_final(ctx, mac.data(), &len, mac.size()) == 1 && len == mac.size();
    // Reached on success and failure alike; freeing null does nothing.
    EVP_MAC_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return mac;
}

SessionMac::SessionMac() : sam_(make()), card_(make()) {}

// Duplicates the contexts in mid-stream, so both objects can go on separately from the same bytes.
// As ok_ is computed from sam_ and card_, those must be declared before it.
SessionMac::SessionMac(const SessionMac &other)
    : sam_(other.sam_ != nullptr ? EVP_MAC_CTX_dup(other.sam_) : make()),
      card_(other.card_ != nullptr ? EVP_MAC_CTX_dup(other.card_) : make()),
      running_(other.running_),
      ok_(other.ok_ && sam_ != nullptr && card_ != nullptr)
{
}

SessionMac &SessionMac::operator=(const SessionMac &other)
{
    if (this != &other) {
        // After the swaps, copy holds the old contexts and its destructor frees them.
        SessionMac copy(other);
        std::swap(sam_, copy.sam_);
        std::swap(card_, copy.card_);
        running_ = copy.running_;
        ok_ = copy.ok_;
    }
    return *this;
}

SessionMac::~SessionMac()
{
    release();
}

void SessionMac::release()
{
    EVP_MAC_CTX_free(sam_);
    EVP_MAC_CTX_free(card_);
    sam_ = nullptr;
    card_ = nullptr;
}

void SessionMac::start(std::span<const uint8_t> session_key)
{
    running_ = true;
    ok_ = init(sam_, session_key) && init(card_, session_key) && update(sam_, kSamLabel) &&
          update(card_, kCardLabel);
}

void SessionMac::feed(std::span<const uint8_t> bytes)
{
    // After one failed update the rest is skipped, since a MAC with a gap must not become a
    // signature.
    if (running_ && ok_)
        ok_ = update(sam_, bytes) && update(card_, bytes);
}

std::optional<SessionMac::Signatures> SessionMac::finish()
{
    if (!running_)
        return std::nullopt;
    // Cleared before the contexts are finalised, so a second finish gives nullopt until start keys
    // them again.
    running_ = false;
    Signatures out;
    if (!ok_ || !final_signature(sam_, out.sam) || !final_signature(card_, out.card))
        return std::nullopt;
    return out;
}

}  // namespace talvolink::sim
