/*
 * Computes the MACs for SV and PIN messages and cuts them to the length each one carries. They all
 * go through hmac_of(), and the signatures and PIN blocks begin their input with a label for their
 * use. A new PIN travels in a 16-byte block that change_block() builds; pin_in() opens it and
 * checks it by building it again.
 */
#include "cardsim/crypto/sv_pin_keys.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "cardsim/crypto/hmac_sha256.h"

namespace talvolink::sim {
namespace {

std::span<const uint8_t> bytes_of(std::string_view label)
{
    return {reinterpret_cast<const uint8_t *>(label.data()), label.size()};
}

// HMAC-SHA256(key, parts...) in one pass; key: its bytes, or an HmacKey.
template <typename Key>
std::optional<Mac> hmac_of(const Key &key, std::initializer_list<std::span<const uint8_t>> parts)
{
    HmacSha256 h;
    bool ok = h.start(key);
    // The parts form one message: 01 followed by 02 03 hashes as 01 02 03, so their order counts
    // but not their borders. After a failure the rest are skipped.
    for (const std::span<const uint8_t> part : parts)
        ok = ok && h.update(part);
    Mac mac{};
    if (!ok || !h.finish(mac))
        return std::nullopt;
    return mac;
}

template <std::size_t N>
std::optional<std::array<uint8_t, N>> first(const std::optional<Mac> &mac)
{
    if (!mac)
        return std::nullopt;
    std::array<uint8_t, N> out{};
    std::copy_n(mac->begin(), N, out.begin());
    return out;
}

}  // namespace

std::optional<Mac> sv_key(std::span<const uint8_t, 16> master, std::span<const uint8_t, 8> serial,
                          uint8_t kvc)
{
    // With the serial this makes eleven input bytes; card_key() hashes ten under the master key,
    // so the two inputs cannot be equal.
    const std::array<uint8_t, 3> tail = {'S', 'V', kvc};
    return hmac_of(master, {serial, tail});
}

std::optional<SvSignatureHi> sv_signature_hi(const Mac &key, std::span<const uint8_t> get_header,
                                             std::span<const uint8_t> get_answer,
                                             std::span<const uint8_t> command_head,
                                             std::span<const uint8_t> data)
{
    return first<5>(hmac_of(key, {bytes_of("SVHI"), get_header, get_answer, command_head, data}));
}

std::optional<SvSignatureLo> sv_signature_lo(const Mac &key, const SvSignatureHi &hi)
{
    // hi already depends on the command's bytes, so key and those five bytes are enough here.
    return first<3>(hmac_of(key, {bytes_of("SVLO"), hi}));
}

namespace {

template <typename Key>
std::optional<std::array<uint8_t, 8>> verify_block(const Key &key, const CardChallenge &challenge,
                                                   const PinCode &pin)
{
    return first<8>(hmac_of(key, {bytes_of("PIN"), challenge, pin}));
}

template <typename Key>
std::optional<std::array<uint8_t, 16>> change_block(const Key &key, const CardChallenge &challenge,
                                                    const PinCode &new_pin)
{
    // The pad leaves new_pin out, because pin_in() has to compute it before it knows the PIN.
    const std::optional<Mac> pad = hmac_of(key, {bytes_of("PINC"), challenge});
    const std::optional<Mac> mac = hmac_of(key, {bytes_of("PINM"), challenge, new_pin});
    if (!pad || !mac)
        return std::nullopt;
    std::array<uint8_t, 16> block{};
    // Bytes 0 to 3 carry the PIN under the pad (0x31 with pad byte 0x5A gives 0x6B); bytes 4 to 15
    // are the first twelve of the MAC.
    for (std::size_t i = 0; i < 4; ++i)
        block[i] = static_cast<uint8_t>(new_pin[i] ^ (*pad)[i]);
    std::copy_n(mac->begin(), 12, block.begin() + 4);
    return block;
}

template <typename Key>
std::optional<PinCode> pin_in(const Key &key, const CardChallenge &challenge,
                              std::span<const uint8_t, 16> block)
{
    const std::optional<Mac> pad = hmac_of(key, {bytes_of("PINC"), challenge});
    if (!pad)
        return std::nullopt;
    PinCode pin{};
    // XOR with the same pad byte undoes it: 0x6B with 0x5A gives 0x31 again.
    for (std::size_t i = 0; i < 4; ++i)
        pin[i] = static_cast<uint8_t>(block[i] ^ (*pad)[i]);
    // A wrong key or challenge also yields four bytes, so the block is rebuilt from them. Its
    // first four bytes match by construction and the twelve MAC bytes decide; a mismatch returns
    // empty, just as a library failure does.
    const std::optional<std::array<uint8_t, 16>> expected = change_block(key, challenge, pin);
    if (!expected || !std::ranges::equal(*expected, block))
        return std::nullopt;
    return pin;
}

}  // namespace

std::optional<std::array<uint8_t, 8>>
pin_verify_block(const Mac &key, const CardChallenge &challenge, const PinCode &pin)
{
    return verify_block(std::span<const uint8_t>(key), challenge, pin);
}

std::optional<std::array<uint8_t, 8>>
pin_verify_block(const HmacKey &key, const CardChallenge &challenge, const PinCode &pin)
{
    return verify_block(key, challenge, pin);
}

std::optional<std::array<uint8_t, 16>>
pin_change_block(const Mac &key, const CardChallenge &challenge, const PinCode &new_pin)
{
    return change_block(std::span<const uint8_t>(key), challenge, new_pin);
}

std::optional<PinCode> new_pin_of(const Mac &key, const CardChallenge &challenge,
                                  std::span<const uint8_t, 16> block)
{
    return pin_in(std::span<const uint8_t>(key), challenge, block);
}

std::optional<PinCode> new_pin_of(const HmacKey &key, const CardChallenge &challenge,
                                  std::span<const uint8_t, 16> block)
{
    // Opening a block takes up to three MACs under key, and an HmacKey is made ready only once for
    // them.
    return pin_in(key, challenge, block);
}

}  // namespace talvolink::sim
