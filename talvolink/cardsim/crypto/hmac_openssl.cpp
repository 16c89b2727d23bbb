#include "cardsim/crypto/hmac_sha256.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <utility>

namespace talvolink::sim {
namespace {

// HMAC over SHA-256 from the default provider, made once: every MAC starts
// from a copy of it, so SHA-256 is fetched once, not at each start().
EVP_MAC_CTX *prototype()
{
    static EVP_MAC_CTX *const made = [] {
        EVP_MAC *mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        EVP_MAC_CTX *ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
        EVP_MAC_free(mac);  // the context holds its own reference
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        if (ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) != 1) {
            EVP_MAC_CTX_free(ctx);
            ctx = nullptr;
        }
        return ctx;
    }();
    return made;
}

EVP_MAC_CTX *context(void *handle)
{
    return static_cast<EVP_MAC_CTX *>(handle);
}

}  // namespace

HmacSha256::HmacSha256(const HmacSha256 &other)
    : handle_(other.handle_ != nullptr ? EVP_MAC_CTX_dup(context(other.handle_)) : nullptr)
{
}

HmacSha256 &HmacSha256::operator=(const HmacSha256 &other)
{
    if (this != &other) {
        HmacSha256 copy(other);
        std::swap(handle_, copy.handle_);
    }
    return *this;
}

HmacSha256::~HmacSha256()
{
    release();
}

void HmacSha256::release()
{
    EVP_MAC_CTX_free(context(handle_));
    handle_ = nullptr;
}

bool HmacSha256::start(std::span<const uint8_t> key)
{
    if (handle_ == nullptr && prototype() != nullptr)
        handle_ = EVP_MAC_CTX_dup(prototype());
    // The digest is the prototype's; only the key is new.
    return handle_ != nullptr &&
           EVP_MAC_init(context(handle_), key.data(), key.size(), nullptr) == 1;
}

bool HmacSha256::update(std::span<const uint8_t> bytes)
{
    return handle_ != nullptr &&
           (bytes.empty() || EVP_MAC_update(context(handle_), bytes.data(), bytes.size()) == 1);
}

bool HmacSha256::finish(Mac &out)
{
    std::size_t len = 0;
    return handle_ != nullptr &&
           EVP_MAC_final(context(handle_), out.data(), &len, out.size()) == 1 && len == out.size();
}

}  // namespace talvolink::sim
