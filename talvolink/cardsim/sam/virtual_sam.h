// A virtual Calypso SAM: a stateful "command APDU in, answer APDU out" object.
//
// It holds a SAM image (card_image.h): a 4-byte serial number, given in its
// answer to reset, and the work keys it knows by KIF and KVC. Its MACs are
// the simulator's key scheme (sim_keys.h): the card key of a session is
// derived from the master key, the diversifier and the KIF/KVC DIGEST INIT
// names.
//
// Answer to reset, as a C1 SAM's: 3B 3F 96 00, then the historical bytes
// 80 5A 00 80 C1 20 00 00 <serial 4> 82 90 00 (platform 00, application type
// 80, subtype C1, software issuer 20, version 00, revision 00); T=0, no TCK.
//
// Commands, class 0x80 or 0x94:
//   SELECT DIVERSIFIER      14 00 00 Lc serial: Lc 8, or 4 (left-padded with
//                           zeros to 8); ends the digest in progress
//   GET CHALLENGE           84 00 00 Le: Le 04 or 08 challenge bytes; the next
//                           DIGEST INIT uses the last one given, once (its first
//                           4 bytes outside an extended session)
//   DIGEST INIT             8A P1 FF Lc KIF KVC open-answer-data
//                           8A P1 n  Lc open-answer-data (key number n, 1 to
//                           the number of keys held, names keys[n - 1])
//                           P1 00, plus 01 verification mode (accepted, no
//                           effect on the answers) and 02 extended session
//                           (8-byte challenge and signatures). The open answer
//                           data is what the card answered to its open, status
//                           word not included; the card challenge is its first
//                           4 bytes (8 extended) whatever the card's revision
//                           (sim_keys.h). A new DIGEST INIT abandons the digest
//                           in progress.
//   DIGEST UPDATE           8C 00 00 Lc data (Lc 1 to 255): one card command
//                           or answer
//   DIGEST UPDATE MULTIPLE  8C 80 00 Lc (length data)...: several at once,
//                           each length 1 or more, together exactly Lc bytes
//   DIGEST CLOSE            8E 00 00 Le: the SAM's signature, Le 04, or 08 in
//                           an extended session
//   DIGEST AUTHENTICATE     82 00 00 Lc card signature: Lc 04, or 08 in an
//                           extended session; checked once
//   SV PREPARE LOAD         56 01 FF 36 data, for an SV RELOAD
//   SV PREPARE DEBIT        54 01 FF 30 data, for an SV DEBIT
//   SV PREPARE UNDEBIT      5C 01 FF 30 data, for an SV UNDEBIT
//                           data: the SV GET's header 7C 00 P2 Le (P2 07 and
//                           Le 21 or 00 for a reload, P2 09 and Le 1E or 00
//                           for a debit or an undebit), its answer (33 or 30
//                           bytes) and status word 90 00, then the SV
//                           command's INS 00 00 Lc (B8 .. 17, BA .. 14, BC ..
//                           14) and its first data bytes, byte 0 a
//                           placeholder: reload date(2) free1 KVC free2
//                           amount(3) time(2), debit/undebit amount(2)
//                           date(2) time(2) KVC. Answer: c0 c1 c2 (random,
//                           the SV command's P1 P2 and data byte 0), the SAM
//                           transaction number (3), SignatureHi (5), over the
//                           SV command with the SAM's serial and that number
//                           inserted, under the SV key of the SV GET answer's
//                           KVC (sv_pin_keys.h). The transaction number is
//                           000001 for the first prepare after a reset, one
//                           more for each after. A new prepare abandons the
//                           one before.
//   SV CHECK                58 00 00 03 SignatureLo: the card's SV signature
//                           for the prepared operation, which ends;
//                           58 00 00 00 ends it unchecked
//   GIVE RANDOM             86 00 00 08 card challenge: kept for the next
//                           CARD CIPHER PIN, once
//   CARD CIPHER PIN         12 80 FF 06 KIF KVC PIN(4): the 8-byte ciphered
//                           VERIFY PIN block
//                           12 40 FF 0A KIF KVC current(4) new(4): the
//                           16-byte ciphered CHANGE PIN block (the current PIN
//                           is not used), both under the card key of that
//                           KIF and KVC and the GIVE RANDOM challenge
// Random bytes (GET CHALLENGE's and SV PREPARE's c0 c1 c2, the first 3 bytes
// of one challenge) come from one deterministic source (sim_keys.h).
// Status words: 6700 wrong length (Lc, Le, command length, open answer data
// shorter than the challenge, an SV PREPARE's Lc not its layout's, SV CHECK
// Lc other than 00 and 03), 6A00 DIGEST INIT P2 00, 6A80 DIGEST UPDATE
// MULTIPLE's entries not filling its data exactly, an SV PREPARE's data
// inconsistent (a byte of the SV GET header or of the SV command's header
// other than above, the SV GET's status word not 9000), 6A83 a key the SAM
// does not hold, 6B00 other P1/P2 (DIGEST INIT P1 bits other than 01, 02,
// 80), 6985 out of order (DIGEST INIT without a diversifier or a challenge,
// or an extended one after a 4-byte challenge; DIGEST UPDATE, UPDATE MULTIPLE
// and CLOSE without a digest running; DIGEST AUTHENTICATE without a digest
// closed; SV PREPARE without a diversifier; SV CHECK without a prepared
// operation; CARD CIPHER PIN without a diversifier or a GIVE RANDOM), 6988
// card signature wrong (DIGEST AUTHENTICATE, SV CHECK), 6D00 unknown
// instruction, 6E00 wrong class, 6F00 libcrypto failed. A refused SV or PIN
// command changes nothing, but SV PREPARE abandons the operation prepared
// before it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cardsim/crypto/sim_keys.h"
#include "cardsim/crypto/sim_mac.h"
#include "cardsim/crypto/sv_pin_keys.h"
#include "cardsim/image/card_image.h"
#include "cardsim/sim_apdu.h"

namespace talvolink::sim {

class VirtualSam {
public:
    VirtualSam();

    // Processes one command APDU; writes data and status word into ans and
    // returns the length (cut to ans.size() when it does not fit).
    std::size_t process(std::span<const uint8_t> cmd, std::span<uint8_t> ans);
    // Whether the SAM has a handler for this instruction (any other is
    // refused as unknown); the commands of docs/simulated-card.md.
    static bool routes(uint8_t ins);

    // Power lost: the digest in progress, the challenge, the diversifier,
    // the prepared SV operation and the GIVE RANDOM challenge are forgotten
    // (the SAM transaction number stays).
    void interrupt();
    // The default SAM (default_card_image().sam), the default master key,
    // challenges from the first again, the SAM transaction number back to 0
    // (the next prepare's 000001).
    void reset();
    // Another SAM: its serial number and work keys (at most kMaxSamKeys);
    // interrupts. The master key, the challenge counter and the SAM
    // transaction number stay.
    void load(const SamImage &image);

    std::span<const uint8_t> atr() const { return atr_; }
    // Its master key (keys.master); the work keys come from the image.
    void set_keys(const Keys &keys);

private:
    enum class Digest { idle, running, closed };

    void select_diversifier(const Command &c, Answer &out);
    void get_challenge(const Command &c, Answer &out);
    void digest_init(const Command &c, Answer &out);
    void digest_update(const Command &c, Answer &out);
    void digest_close(const Command &c, Answer &out);
    void digest_authenticate(const Command &c, Answer &out);
    void stop_digest();
    // SV PREPARE LOAD, DEBIT and UNDEBIT; SV CHECK (sam_stored_value.cpp).
    void sv_prepare(const Command &c, Answer &out);
    void sv_check(const Command &c, Answer &out);
    // GIVE RANDOM, CARD CIPHER PIN (sam_stored_value.cpp).
    void give_random(const Command &c, Answer &out);
    void card_cipher_pin(const Command &c, Answer &out);
    // The key DIGEST INIT names; null when the SAM does not hold it.
    const KeyRef *find_key(uint8_t kif, uint8_t kvc) const;
    // The master key made ready for its MACs at its first use, and the card
    // key of the diversifier and key, kept for the next session of the same
    // card; null when the crypto library failed. set_keys() drops both.
    const HmacKey *master_key();
    const HmacKey *card_key_for(const KeyRef &key);
    void forget_keys();

    using Run = void (VirtualSam::*)(const Command &, Answer &);
    struct Route {
        // No default: a slot of the table without its row does not build.
        constexpr Route(uint8_t instruction, Run handler) : ins(instruction), run(handler) {}
        uint8_t ins;
        Run run;
    };
    static const Route kRoutes[];

    SamImage image_{};
    std::array<uint8_t, 19> atr_{};
    std::array<uint8_t, 16> master_{};
    HmacKey master_key_;
    struct CardKey {
        Serial diversifier{};
        uint8_t kif = 0;
        uint8_t kvc = 0;
        HmacKey key;
    };
    CardKey card_key_;  // held when card_key_.key is ready
    std::optional<Serial> diversifier_;
    ExtendedChallenge challenge_{};
    std::size_t challenge_size_ = 0;  // 0: none to use
    uint32_t challenges_given_ = 0;
    Digest digest_ = Digest::idle;
    std::size_t signature_size_ = 4;  // 8 in an extended session
    SessionMac mac_;
    ExtendedSignature expected_card_{};

    // An SV operation prepared and not yet checked: what SV CHECK needs.
    struct PreparedSv {
        Mac key;
        SvSignatureHi hi;
    };
    std::optional<PreparedSv> prepared_sv_;
    uint32_t sv_transaction_ = 0;                  // the last prepare's SAM transaction number
    std::optional<CardChallenge> card_challenge_;  // GIVE RANDOM's
};

}  // namespace talvolink::sim
