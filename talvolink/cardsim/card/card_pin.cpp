// The virtual card's PIN: VERIFY PIN (plain, ciphered, status) and CHANGE
// PIN (plain, ciphered), on cards whose application type has bit 01; and
// CHANGE KEY, which shares CHANGE PIN's instruction.
#include <algorithm>

#include "cardsim/card/virtual_card.h"

namespace talvolink::sim {
namespace {

constexpr std::size_t kPlainSize = 4;
constexpr std::size_t kVerifyBlockSize = 8;
constexpr std::size_t kChangeBlockSize = 16;
constexpr uint8_t kChangePinP2 = 0xFF;
constexpr std::size_t kVerifyKey = 2;  // key index 3, outside a session
constexpr std::size_t kChangeKey = 0;  // key index 1

// The answer to a wrong presentation, or to the status form: the attempts
// left, 63Cn, 6983 when none is.
uint16_t attempts_sw(uint8_t attempts)
{
    if (attempts == 0)
        return kSwBlocked;
    if (attempts >= kPinAttempts)
        return static_cast<uint16_t>(Sw::ok);
    return static_cast<uint16_t>(kSwVerifyFailed | attempts);
}

}  // namespace

bool VirtualCard::has_pin() const
{
    // Revision 1 application types have no PIN bit.
    return image_.revision != Revision::r1 && (image_.startup[2] & kAppTypePin) != 0;
}

void VirtualCard::set_pin_attempts(uint8_t attempts)
{
    image_.data.pin.attempts = attempts;
    work_.pin.attempts = attempts;
}

// 20 00 00 04 PIN, 20 00 00 08 block (after GET CHALLENGE), 20 00 00 00
// status. In a session too, not counted in the buffer.
void VirtualCard::verify_pin(const Command &c, Answer &out, Exchange &)
{
    if (!has_pin()) {
        out.only(Sw::unknown_instruction);
        return;
    }
    const bool status_form = c.expects_answer_only() && c.p3 == 0;
    if (!status_form &&
        (!c.carries_data(false) || (c.p3 != kPlainSize && c.p3 != kVerifyBlockSize))) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || c.p2 != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const Pin &pin = image_.data.pin;
    if (status_form) {
        out.only(attempts_sw(pin.attempts));
        return;
    }
    const bool ciphered = c.p3 == kVerifyBlockSize;
    if (ciphered && !challenge_.given()) {
        out.only(Sw::security);
        return;
    }
    if (pin.attempts == 0) {
        out.only(kSwBlocked);
        return;
    }
    if (image_.transaction_counter == 0) {
        out.only(Sw::counter_zero);
        return;
    }
    bool right = false;
    if (ciphered) {
        // The card key of key index 3, or in a session of the session's.
        const HmacKey *key = card_key_of(session_ ? session_key_ - 1u : kVerifyKey);
        const std::optional<std::array<uint8_t, kVerifyBlockSize>> block =
            key ? pin_verify_block(*key, *challenge_.given(), pin.code) : std::nullopt;
        if (!block) {
            out.only(Sw::technical_problem);
            return;
        }
        right = std::ranges::equal(c.data(), *block);
    } else {
        right = std::ranges::equal(c.data(), pin.code);
    }
    if (right) {
        set_pin_attempts(kPinAttempts);
        pin_presented_ = true;
        out.only(Sw::ok);
        return;
    }
    set_pin_attempts(static_cast<uint8_t>(pin.attempts - 1));
    pin_presented_ = false;
    out.only(attempts_sw(pin.attempts));
}

// D8 00 <key index 1-3> 20 <32 bytes>, revision 3: CHANGE KEY. It needs the
// GET CHALLENGE right before (else 6982) and is refused in a session
// (6985). The virtual SAM generates no ciphered key, so no cryptogram is
// right: 6988, and the card's keys stay as they are.
void VirtualCard::change_key(const Command &c, Answer &out)
{
    constexpr std::size_t kCipheredKeySize = 0x20;
    if (!c.carries_data(false) || c.p3 != kCipheredKeySize) {
        out.only(Sw::wrong_length);
        return;
    }
    if (session_) {
        out.only(Sw::out_of_order);
        return;
    }
    if (!challenge_.given()) {
        out.only(Sw::security);
        return;
    }
    out.only(Sw::sam_signature_wrong);
}

// D8 00 FF 04 new PIN (the PIN presented), D8 00 FF 10 block (after GET
// CHALLENGE, under the key of key index 1). Not in a session.
void VirtualCard::change_pin(const Command &c, Answer &out, Exchange &)
{
    constexpr uint8_t kFirstKeyIndex = 1;
    constexpr uint8_t kLastKeyIndex = 3;
    if (image_.revision == Revision::r3 && c.p1 == 0 && c.p2 >= kFirstKeyIndex &&
        c.p2 <= kLastKeyIndex) {
        change_key(c, out);
        return;
    }
    if (!has_pin()) {
        out.only(Sw::unknown_instruction);
        return;
    }
    if (!c.carries_data(false) || (c.p3 != kPlainSize && c.p3 != kChangeBlockSize)) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || c.p2 != kChangePinP2) {
        out.only(Sw::wrong_parameters);
        return;
    }
    if (session_) {
        out.only(Sw::out_of_order);
        return;
    }
    if (image_.data.pin.attempts == 0) {
        out.only(kSwBlocked);
        return;
    }
    const bool ciphered = c.p3 == kChangeBlockSize;
    if (ciphered ? !challenge_.given() : !pin_presented_) {
        out.only(Sw::security);
        return;
    }
    PinCode code{};
    if (ciphered) {
        const HmacKey *key = card_key_of(kChangeKey);
        const std::optional<PinCode> carried =
            key ? new_pin_of(*key, *challenge_.given(), c.data().first<kChangeBlockSize>())
                : std::nullopt;
        if (!carried) {
            out.only(Sw::sam_signature_wrong);  // 6988: the block's MAC is wrong
            return;
        }
        code = *carried;
    } else {
        std::ranges::copy(c.data(), code.begin());
    }
    image_.data.pin = {code, kPinAttempts};
    pin_presented_ = true;
    out.only(Sw::ok);
}

}  // namespace talvolink::sim
