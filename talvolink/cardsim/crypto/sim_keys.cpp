/*
 * Derives keys and challenges with HMAC-SHA256: the master key and a card's serial give the card
 * key, and the card key with both sides' challenges gives the session key. The derivations are
 * templates that take the key as raw bytes or as an HmacKey, and the public overloads forward to
 * them. Nothing is kept between calls, and a failure of the crypto library comes out as an empty
 * optional.
 */
#include "cardsim/crypto/sim_keys.h"

#include <algorithm>

#include "talvolink_sim.h"

namespace talvolink::sim {

Keys default_keys()
{
    Keys keys;
    keys.master = TALVOSIM_DEFAULT_MASTER_KEY;
    keys.key_id = TALVOSIM_KEY_ID;
    keys.key_version = TALVOSIM_KEY_VERSION;
    keys.key_number = TALVOSIM_KEY_NUMBER;
    return keys;
}

namespace {

template <typename Key>
std::optional<Mac> card_key_under(const Key &master, std::span<const uint8_t, 8> serial,
                                  uint8_t kif, uint8_t kvc)
{
    // The serial fills bytes 0 to 7, kif is byte 8 and kvc byte 9; another order would give
    // another key.
    std::array<uint8_t, 10> input{};
    std::ranges::copy(serial, input.begin());
    input[8] = kif;
    input[9] = kvc;
    return hmac_sha256(master, input);
}

template <typename Key>
std::optional<Mac> session_key_under(const Key &card_key, std::span<const uint8_t> sam_challenge,
                                     std::span<const uint8_t> card_challenge)
{
    HmacSha256 hmac;
    Mac mac{};
    // Two updates hash the same as the joined bytes, so no buffer is needed, but the SAM's
    // challenge must go first.
    if (!hmac.start(card_key) || !hmac.update(sam_challenge) || !hmac.update(card_challenge) ||
        !hmac.finish(mac))
        return std::nullopt;
    return mac;
}

template <typename Key>
std::optional<Mac> open_session_key_under(const Key &card_key,
                                          std::span<const uint8_t> sam_challenge,
                                          std::span<const uint8_t> open_answer)
{
    const std::span<const uint8_t> card = card_challenge_of(open_answer, sam_challenge.size());
    // Empty when the answer is shorter than the SAM challenge, and also when that challenge has no
    // bytes itself.
    if (card.empty())
        return std::nullopt;
    return session_key_under(card_key, sam_challenge, card);
}

template <std::size_t N, typename Key>
std::optional<std::array<uint8_t, N>> challenge_bytes(const Key &key, uint32_t counter)
{
    // The nine letters take bytes 0 to 8, which leaves the last four for the counter.
    std::array<uint8_t, 13> input = {'C', 'H', 'A', 'L', 'L', 'E', 'N', 'G', 'E'};
    // Most significant byte first: counter 258 (0x00000102) is written as 00 00 01 02.
    for (int i = 0; i < 4; ++i)
        input[9 + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
    const std::optional<Mac> mac = hmac_sha256(key, input);
    if (!mac)
        return std::nullopt;
    std::array<uint8_t, N> out{};
    std::copy_n(mac->begin(), out.size(), out.begin());
    return out;
}

}  // namespace

std::optional<Mac> card_key(std::span<const uint8_t, 16> master, std::span<const uint8_t, 8> serial,
                            uint8_t kif, uint8_t kvc)
{
    return card_key_under(std::span<const uint8_t>(master), serial, kif, kvc);
}

std::optional<Mac> card_key(const HmacKey &master, std::span<const uint8_t, 8> serial, uint8_t kif,
                            uint8_t kvc)
{
    return card_key_under(master, serial, kif, kvc);
}

std::optional<Mac> session_key(const Mac &card_key, std::span<const uint8_t> sam_challenge,
                               std::span<const uint8_t> card_challenge)
{
    return session_key_under(std::span<const uint8_t>(card_key), sam_challenge, card_challenge);
}

std::span<const uint8_t> card_challenge_of(std::span<const uint8_t> open_answer,
                                           std::size_t challenge_size)
{
    // first() needs that many bytes to be there, hence the test: 4 of 6 bytes gives the first
    // four, 8 of 6 gives none. The result is a view into open_answer, not a copy.
    return open_answer.size() >= challenge_size ? open_answer.first(challenge_size)
                                                : std::span<const uint8_t>{};
}

std::optional<Mac> open_session_key(const Mac &card_key, std::span<const uint8_t> sam_challenge,
                                    std::span<const uint8_t> open_answer)
{
    return open_session_key_under(std::span<const uint8_t>(card_key), sam_challenge, open_answer);
}

std::optional<Mac> open_session_key(const HmacKey &card_key, std::span<const uint8_t> sam_challenge,
                                    std::span<const uint8_t> open_answer)
{
    return open_session_key_under(card_key, sam_challenge, open_answer);
}

// The counter is not advanced here: the same key and counter give the same bytes again, so the
// caller has to count.
std::optional<Challenge> challenge(std::span<const uint8_t> key, uint32_t counter)
{
    return challenge_bytes<4>(key, counter);
}

std::optional<Challenge> challenge(const HmacKey &key, uint32_t counter)
{
    return challenge_bytes<4>(key, counter);
}

std::optional<ExtendedChallenge> extended_challenge(std::span<const uint8_t> key, uint32_t counter)
{
    return challenge_bytes<8>(key, counter);
}

std::optional<ExtendedChallenge> extended_challenge(const HmacKey &key, uint32_t counter)
{
    return challenge_bytes<8>(key, counter);
}

}  // namespace talvolink::sim
