#include "cardsim/crypto/hmac_sha256.h"
#include "cardsim/crypto/hmac_state.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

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

// The size of a hash object's memory; 0 when CNG does not tell it.
ULONG object_size()
{
    static const ULONG size = [] {
        DWORD value = 0;
        ULONG got = 0;
        if (algorithm() == nullptr ||
            !succeeded(BCryptGetProperty(algorithm(), BCRYPT_OBJECT_LENGTH,
                                         reinterpret_cast<PUCHAR>(&value), sizeof value, &got,
                                         0)) ||
            got != sizeof value)
            value = 0;
        return static_cast<ULONG>(value);
    }();
    return size;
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

// Memory for a new hash object; null when CNG did not tell its size.
UCHAR *object_memory()
{
    return object_size() != 0 ? new UCHAR[object_size()] : nullptr;
}

}  // namespace

// Destroys the hash object and wipes the memory it lived in.
void release_state(HmacState &state)
{
    if (state.inner != nullptr)
        BCryptDestroyHash(hash(state.inner));
    if (state.outer != nullptr) {
        SecureZeroMemory(state.outer, object_size());
        delete[] static_cast<UCHAR *>(state.outer);
    }
    state = HmacState{};
}

// CNG takes the key when the hash object is made: a new key is a new object.
bool key_state(HmacState &state, std::span<const uint8_t> key)
{
    release_state(state);
    UCHAR *memory = object_memory();
    BCRYPT_HASH_HANDLE made = nullptr;
    if (memory == nullptr ||
        !succeeded(BCryptCreateHash(algorithm(), &made, memory, object_size(), bytes_in(key),
                                    static_cast<ULONG>(key.size()), 0))) {
        delete[] memory;
        return false;
    }
    state.inner = made;
    state.outer = memory;
    return true;
}

// to continues from where from is.
bool copy_state(HmacState &to, const HmacState &from)
{
    release_state(to);
    if (from.inner == nullptr)
        return false;
    UCHAR *memory = object_memory();
    BCRYPT_HASH_HANDLE copy = nullptr;
    if (memory == nullptr ||
        !succeeded(BCryptDuplicateHash(hash(from.inner), &copy, memory, object_size(), 0))) {
        delete[] memory;
        return false;
    }
    to.inner = copy;
    to.outer = memory;
    return true;
}

void wipe(std::span<uint8_t> secret)
{
    SecureZeroMemory(secret.data(), secret.size());
}

bool HmacSha256::update(std::span<const uint8_t> bytes)
{
    running_ = running_ &&
               (bytes.empty() || succeeded(BCryptHashData(hash(state_.inner), bytes_in(bytes),
                                                          static_cast<ULONG>(bytes.size()), 0)));
    return running_;
}

// A finished CNG hash object cannot be fed again: it is let go here.
bool HmacSha256::finish(Mac &out)
{
    const bool ok = running_ && succeeded(BCryptFinishHash(hash(state_.inner), out.data(),
                                                           static_cast<ULONG>(out.size()), 0));
    release();
    return ok;
}

}  // namespace talvolink::sim
