/*
 * Lays out fixed-size byte strings and runs them through hmac_sha256, so equal inputs give the
 * card and the SAM equal values. The result of card_key is the key that session_key takes. Nothing
 * is kept between calls, so the caller must advance the counter, and a failed HMAC comes back as
 * nullopt.
 */
#include "backends/sim/sim_keys.h"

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

std::optional<Mac> card_key(std::span<const uint8_t, 16> master, std::span<const uint8_t, 8> serial,
                            uint8_t kif, uint8_t kvc)
{
    std::array<uint8_t, 10> input{};
    std::ranges::copy(serial, input.begin());
    input[8] = kif;
    input[9] = kvc;
    return hmac_sha256(master, input);
}

std::optional<Mac> session_key(const Mac &card_key, const Challenge &sam_challenge,
                               const Challenge &card_challenge)
{
    std::array<uint8_t, 8> both{};
    std::ranges::copy(sam_challenge, both.begin());
    std::ranges::copy(card_challenge, both.begin() + 4);
    return hmac_sha256(card_key, both);
}

std::optional<Challenge> challenge(std::span<const uint8_t> key, uint32_t counter)
{
    // The nine letters fill bytes 0 to 8 and the counter bytes 9 to 12, highest byte first: 258
    // gives 00 00 01 02.
    std::array<uint8_t, 13> input = {'C', 'H', 'A', 'L', 'L', 'E', 'N', 'G', 'E'};
    for (int i = 0; i < 4; ++i)
        input[9 + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
    const std::optional<Mac> mac = hmac_sha256(key, input);
    if (!mac)
        return std::nullopt;
    Challenge out{};
    std::copy_n(mac->begin(), out.size(), out.begin());
    return out;
}

}  // namespace talvolink::sim
