// A virtual Calypso SAM: a stateful "command APDU in, answer APDU out" object.
//
// Commands (class 0x94):
//   SELECT DIVERSIFIER   14 00 00 08 serial: derives the card key
//   GET CHALLENGE        84 00 00 04: 4 challenge bytes; a DIGEST INIT uses
//                        the last one given, once
//   DIGEST INIT          8A 00 FF Lc key id, key version, open answer data
//                        8A 00 key number, Lc, open answer data
//                        the first 4 bytes of the open answer data are the
//                        card's challenge; a new DIGEST INIT abandons the
//                        digest in progress
//   DIGEST UPDATE        8C 00 00 Lc data (Lc 0 allowed)
//   DIGEST CLOSE         8E 00 00 04: the SAM's 4-byte signature
//   DIGEST AUTHENTICATE  82 00 00 04 card signature: checked once
// Status words: 6700 wrong length (Lc, Le, command length, open answer data
// under 4 bytes), 6B00 wrong parameters, 6A83 unknown key, 6985 out of order
// (no diversifier, no challenge, no digest running, no digest closed), 6988
// card signature wrong, 6D00 unknown instruction, 6E00 wrong class, 6F00
// libcrypto failed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "backends/sim/card_image.h"
#include "backends/sim/sim_apdu.h"
#include "backends/sim/sim_keys.h"
#include "backends/sim/sim_mac.h"

namespace talvolink::sim {

class VirtualSam {
public:
    VirtualSam();

    // Processes one command APDU; writes data and status word into ans and
    // returns the length (cut to ans.size() when it does not fit).
    std::size_t process(std::span<const uint8_t> cmd, std::span<uint8_t> ans);

    // Power lost: the digest in progress and the diversifier are forgotten.
    void interrupt();
    void reset();

    std::span<const uint8_t> atr() const;
    void set_keys(const Keys &keys);
    // Stand-in: the SAM takes the keys and serial of an image.
    void load(const SamImage &image) { image_ = image; }

private:
    enum class Digest { idle, running, closed };

    void select_diversifier(const Command &c, Answer &out);
    void get_challenge(const Command &c, Answer &out);
    void digest_init(const Command &c, Answer &out);
    void digest_update(const Command &c, Answer &out);
    void digest_close(const Command &c, Answer &out);
    void digest_authenticate(const Command &c, Answer &out);

    struct Route {
        uint8_t ins;
        void (VirtualSam::*run)(const Command &, Answer &);
    };
    static const std::array<Route, 6> kRoutes;

    Keys keys_;
    std::optional<Mac> card_key_;  // from the diversifier
    std::optional<Challenge> challenge_;
    uint32_t challenges_given_ = 0;
    Digest digest_ = Digest::idle;
    SessionMac mac_;
    Signature expected_card_{};
    SamImage image_{};
};

}  // namespace talvolink::sim
