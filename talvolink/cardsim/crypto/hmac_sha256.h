// HMAC-SHA256 from the platform's crypto: OpenSSL's libcrypto, or CNG
// (bcrypt.dll) on Windows. The two give the same MACs.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace talvolink::sim {

using Mac = std::array<uint8_t, 32>;

// One running HMAC-SHA256. A copy continues from the state of the original.
// Every step reports a failure of the crypto library as false; after one,
// only start() brings the object back.
class HmacSha256 {
public:
    HmacSha256() = default;
    HmacSha256(const HmacSha256 &other);
    HmacSha256 &operator=(const HmacSha256 &other);
    ~HmacSha256();

    // Begins a new MAC under key; a MAC in progress is dropped.
    bool start(std::span<const uint8_t> key);
    bool update(std::span<const uint8_t> bytes);
    // Gives the MAC; start() must come before the next update().
    bool finish(Mac &out);

private:
    void release();

    // The crypto library's own state (EVP_MAC_CTX, BCRYPT_HASH_HANDLE);
    // null until start() succeeds.
    void *handle_ = nullptr;
};

}  // namespace talvolink::sim
