// Stored value and PIN cryptograms shared by the virtual card and SAM.
//
// The simulator's own scheme, not a card's real cryptography (test keys,
// protecting nothing):
//   SV key        = HMAC-SHA256(master key, serial number || "SV" || KVC),
//                   the KVC the card gives in its SV GET answer (that of key
//                   index 2 for a reload, 3 for a debit or an undebit)
//   SignatureHi   = first 5 bytes of HMAC-SHA256(SV key, "SVHI" || SV GET
//                   header (INS P1 P2 Le) || SV GET answer with its status
//                   word || the SV command's INS P1 P2 || its data up to
//                   SignatureHi)
//   SignatureLo   = first 3 bytes of HMAC-SHA256(SV key, "SVLO" ||
//                   SignatureHi): the card's SV signature, checked by SV CHECK
//   PIN key       = the card key (sim_keys.h) of the KIF and KVC the terminal
//                   names to CARD CIPHER PIN: the card uses that of its key
//                   index 3 for VERIFY PIN, 1 for CHANGE PIN, and the
//                   session's key inside a session
//   verify block  = first 8 bytes of HMAC-SHA256(PIN key, "PIN" || card
//                   challenge (8) || PIN (4))
//   change block  = (new PIN XOR first 4 bytes of HMAC-SHA256(PIN key,
//                   "PINC" || card challenge)) || first 12 bytes of
//                   HMAC-SHA256(PIN key, "PINM" || card challenge || new PIN)
// Every function is empty only when the crypto library fails (or, for
// new_pin_of, when the block's MAC is wrong).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cardsim/crypto/sim_mac.h"

namespace talvolink::sim {

using SvSignatureHi = std::array<uint8_t, 5>;
using SvSignatureLo = std::array<uint8_t, 3>;
using PinCode = std::array<uint8_t, 4>;
using CardChallenge = std::array<uint8_t, 8>;  // GET CHALLENGE's, given to GIVE RANDOM

std::optional<Mac> sv_key(std::span<const uint8_t, 16> master, std::span<const uint8_t, 8> serial,
                          uint8_t kvc);

// command_head: the SV command's INS, P1, P2; data: its data bytes before
// SignatureHi.
std::optional<SvSignatureHi> sv_signature_hi(const Mac &key, std::span<const uint8_t> get_header,
                                             std::span<const uint8_t> get_answer,
                                             std::span<const uint8_t> command_head,
                                             std::span<const uint8_t> data);
std::optional<SvSignatureLo> sv_signature_lo(const Mac &key, const SvSignatureHi &hi);

std::optional<std::array<uint8_t, 8>>
pin_verify_block(const Mac &key, const CardChallenge &challenge, const PinCode &pin);
// The same under the key made ready before (the card's own keys).
std::optional<std::array<uint8_t, 8>>
pin_verify_block(const HmacKey &key, const CardChallenge &challenge, const PinCode &pin);
std::optional<std::array<uint8_t, 16>>
pin_change_block(const Mac &key, const CardChallenge &challenge, const PinCode &new_pin);
// The new PIN a change block carries; empty when its MAC does not match.
std::optional<PinCode> new_pin_of(const Mac &key, const CardChallenge &challenge,
                                  std::span<const uint8_t, 16> block);
std::optional<PinCode> new_pin_of(const HmacKey &key, const CardChallenge &challenge,
                                  std::span<const uint8_t, 16> block);

}  // namespace talvolink::sim
