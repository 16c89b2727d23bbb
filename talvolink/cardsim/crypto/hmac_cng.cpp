#include "cardsim/crypto/hmac_sha256.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <utility>

namespace talvolink::sim {
namespace {

bool succeeded(NTSTATUS status)
{
    return status >= 0;
}

// SHA-256 in HMAC mode, opened once for the life of the process.
BCRYPT_ALG_HANDLE algorithm()
{
    static const BCRYPT_ALG_HANDLE alg = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                   BCRYPT_ALG_HANDLE_HMAC_FLAG)))
            opened = nullptr;
        return opened;
    }();
    return alg;
}

BCRYPT_HASH_HANDLE hash(void *handle)
{
    return static_cast<BCRYPT_HASH_HANDLE>(handle);
}

// The key is only read; CNG's prototype lacks the const.
PUCHAR bytes_in(std::span<const uint8_t> bytes)
{
    return const_cast<PUCHAR>(bytes.data());
}

}  // namespace

HmacSha256::HmacSha256(const HmacSha256 &other)
{
    BCRYPT_HASH_HANDLE copy = nullptr;
    if (other.handle_ != nullptr &&
        succeeded(BCryptDuplicateHash(hash(other.handle_), &copy, nullptr, 0, 0)))
        handle_ = copy;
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
    if (handle_ != nullptr)
        BCryptDestroyHash(hash(handle_));
    handle_ = nullptr;
}

// CNG takes the key when the hash object is made: a new key is a new object.
bool HmacSha256::start(std::span<const uint8_t> key)
{
    release();
    BCRYPT_HASH_HANDLE made = nullptr;
    if (algorithm() == nullptr ||
        !succeeded(BCryptCreateHash(algorithm(), &made, nullptr, 0, bytes_in(key),
                                    static_cast<ULONG>(key.size()), 0)))
        return false;
    handle_ = made;
    return true;
}

bool HmacSha256::update(std::span<const uint8_t> bytes)
{
    return handle_ != nullptr &&
           (bytes.empty() || succeeded(BCryptHashData(hash(handle_), bytes_in(bytes),
                                                      static_cast<ULONG>(bytes.size()), 0)));
}

// A finished CNG hash object cannot be fed again: it is let go here.
bool HmacSha256::finish(Mac &out)
{
    const bool ok =
        handle_ != nullptr &&
        succeeded(BCryptFinishHash(hash(handle_), out.data(), static_cast<ULONG>(out.size()), 0));
    release();
    return ok;
}

}  // namespace talvolink::sim
