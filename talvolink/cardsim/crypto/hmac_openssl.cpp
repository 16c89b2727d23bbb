// HMAC-SHA256 (RFC 2104) on OpenSSL's SHA-256: the key's inner and outer
// pads are hashed once, into two contexts that every MAC under the key
// continues from a copy of.
#include "cardsim/crypto/hmac_sha256.h"
#include "cardsim/crypto/hmac_state.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace talvolink::sim {
namespace {

constexpr std::size_t kBlockSize = 64;  // SHA-256's
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

// SHA-256 from the default provider, fetched once for the life of the
// process.
const EVP_MD *sha256()
{
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

EVP_MD_CTX *context(void *handle)
{
    return static_cast<EVP_MD_CTX *>(handle);
}

// Makes the two contexts if they are not there yet.
bool made(HmacState &state)
{
    if (state.inner == nullptr)
        state.inner = EVP_MD_CTX_new();
    if (state.outer == nullptr)
        state.outer = EVP_MD_CTX_new();
    return state.inner != nullptr && state.outer != nullptr;
}

}  // namespace

// Frees both contexts; OpenSSL wipes the SHA-256 states it frees.
void release_state(HmacState &state)
{
    EVP_MD_CTX_free(context(state.inner));
    EVP_MD_CTX_free(context(state.outer));
    state = HmacState{};
}

// SHA-256 over key XOR ipad into inner, over key XOR opad into outer; a key
// longer than a block is hashed first.
bool key_state(HmacState &state, std::span<const uint8_t> key)
{
    if (sha256() == nullptr || !made(state))
        return false;
    std::array<uint8_t, kBlockSize> block{};
    bool ok = true;
    if (key.size() > block.size()) {
        unsigned int size = 0;
        ok = EVP_Digest(key.data(), key.size(), block.data(), &size, sha256(), nullptr) == 1;
    } else {
        std::ranges::copy(key, block.begin());
    }
    for (uint8_t &b : block)
        b ^= kInnerPad;
    ok = ok && EVP_DigestInit_ex(context(state.inner), sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(context(state.inner), block.data(), block.size()) == 1;
    for (uint8_t &b : block)
        b ^= kInnerPad ^ kOuterPad;
    ok = ok && EVP_DigestInit_ex(context(state.outer), sha256(), nullptr) == 1 &&
         EVP_DigestUpdate(context(state.outer), block.data(), block.size()) == 1;
    OPENSSL_cleanse(block.data(), block.size());
    return ok;
}

// to continues from where from is; to's contexts are reused.
bool copy_state(HmacState &to, const HmacState &from)
{
    return from.inner != nullptr && from.outer != nullptr && made(to) &&
           EVP_MD_CTX_copy_ex(context(to.inner), context(from.inner)) == 1 &&
           EVP_MD_CTX_copy_ex(context(to.outer), context(from.outer)) == 1;
}

void wipe(std::span<uint8_t> secret)
{
    OPENSSL_cleanse(secret.data(), secret.size());
}

bool HmacSha256::update(std::span<const uint8_t> bytes)
{
    running_ = running_ && (bytes.empty() || EVP_DigestUpdate(context(state_.inner), bytes.data(),
                                                              bytes.size()) == 1);
    return running_;
}

// The outer hash over the inner one's digest.
bool HmacSha256::finish(Mac &out)
{
    Mac inner{};
    unsigned int size = 0;
    const bool ok =
        running_ && EVP_DigestFinal_ex(context(state_.inner), inner.data(), &size) == 1 &&
        size == inner.size() &&
        EVP_DigestUpdate(context(state_.outer), inner.data(), inner.size()) == 1 &&
        EVP_DigestFinal_ex(context(state_.outer), out.data(), &size) == 1 && size == out.size();
    OPENSSL_cleanse(inner.data(), inner.size());
    running_ = false;
    return ok;
}

}  // namespace talvolink::sim
