// HMAC-SHA256 from the platform's crypto: OpenSSL's libcrypto, or CNG
// (bcrypt.dll) on Windows. The two give the same MACs.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace talvolink::sim {

using Mac = std::array<uint8_t, 32>;

// Overwrites secret bytes (a key) so that the compiler keeps the writes.
void wipe(std::span<uint8_t> secret);

// The crypto library's own state: with OpenSSL the two SHA-256 contexts
// (EVP_MD_CTX) that continue from the key's inner and outer pads, with CNG
// the keyed hash object (BCRYPT_HASH_HANDLE) and in outer the memory it
// lives in, wiped when it is let go.
struct HmacState {
    void *inner = nullptr;
    void *outer = nullptr;
};

// A key made ready once for many MACs: SHA-256 has run over its pads, so a
// MAC started from it costs only its own message's blocks. The state is as
// secret as the key: it is wiped when dropped. A copy holds the same key.
class HmacKey {
public:
    HmacKey() = default;
    HmacKey(const HmacKey &other);
    HmacKey &operator=(const HmacKey &other);
    HmacKey(HmacKey &&other) noexcept;
    HmacKey &operator=(HmacKey &&other) noexcept;
    ~HmacKey();

    // Takes key in place of the one held; false when the crypto library
    // fails, and then no key is held.
    bool set(std::span<const uint8_t> key);
    // Drops the key held.
    void clear();
    bool ready() const { return ready_; }

private:
    friend class HmacSha256;

    HmacState state_;
    bool ready_ = false;
};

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
    // The same, under a key made ready before (false when it holds none).
    bool start(const HmacKey &key);
    bool update(std::span<const uint8_t> bytes);
    // Gives the MAC; start() must come before the next update().
    bool finish(Mac &out);

private:
    void release();

    HmacState state_;
    bool running_ = false;  // started, not finished, no failure since
};

}  // namespace talvolink::sim
