/*
 * Answers B-prime request frames as a card would, choosing by the control byte in request[1].
 * BprimeLink::answer checks a frame's length, UID and link state before it moves state_ or calls
 * the BprimeCard, so a refused frame returns 0 and leaves both as they were. seal ends every
 * answer with its CRC_B. The buffer out may be written even when the result is 0, so only the
 * returned length tells whether there is an answer.
 */
#include "backends/sim/bprime_link.h"

#include <algorithm>

#include "backends/sim/crc_b.h"

namespace talvolink::sim {
namespace {

constexpr uint8_t kApgen = 0x0B;
constexpr uint8_t kAttrib = 0x0F;
constexpr uint8_t kDisc = 0x03;
constexpr uint8_t kApgenAnswer = 0x07;
constexpr uint8_t kLinkAnswer = 0x01;    // to ATTRIB and DISC
constexpr uint8_t kDataAnswer = 0x40;    // plus the frame number times 2
constexpr uint8_t kNumberMask = 0x0E;    // the frame number, bits 3 to 1
constexpr uint8_t kDataKindMask = 0xF1;  // what is left of a data frame's control byte
constexpr uint8_t kComR = 0x00;
constexpr uint8_t kComRa = 0xC0;

// Writes the CRC_B behind the answer's first len bytes; returns the whole length.
std::size_t seal(std::span<uint8_t, arguments::kMaxFrame> out, std::size_t len)
{
    const auto check = crc_b_bytes(std::span<const uint8_t>(out.first(len)));
    std::ranges::copy(check, out.begin() + static_cast<std::ptrdiff_t>(len));
    return len + arguments::kFrameCheckBytes;
}

}  // namespace

bool BprimeLink::is_apgen(std::span<const uint8_t> request)
{
    return request.size() >= 2 && request[1] == kApgen;
}

bool BprimeLink::is_disc(std::span<const uint8_t> request)
{
    return request.size() >= 2 && request[1] == kDisc;
}

std::size_t BprimeLink::answer(std::span<const uint8_t> request,
                               std::span<const uint8_t, kBprimeUidSize> uid,
                               std::span<const uint8_t> apgen_data, BprimeCard &card,
                               std::span<uint8_t, arguments::kMaxFrame> out)
{
    if (request.size() < 2)
        return 0;
    const uint8_t control = request[1];
    const bool engaged = state_ != State::idle;
    out[0] = request[0];

    if (control == kApgen) {
        if (request.size() != 3 && request.size() != 4)
            return 0;
        // APDUs reach the card only in the attributed state, so only from there does a new APGEN
        // interrupt it.
        if (state_ == State::attributed)
            card.interrupt();
        state_ = State::generated;
        // The UID and the data share the kMaxFrameData bytes, so longer data is cut to what the
        // UID leaves.
        const std::size_t data =
            std::min(apgen_data.size(), arguments::kMaxFrameData - kBprimeUidSize);
        out[1] = kApgenAnswer;
        std::ranges::copy(uid, out.begin() + 2);
        std::copy_n(apgen_data.begin(), data, out.begin() + 2 + kBprimeUidSize);
        return seal(out, 2 + kBprimeUidSize + data);
    }
    if (control == kAttrib) {
        if (!engaged || request.size() != 2 + kBprimeUidSize ||
            !std::ranges::equal(request.subspan(2), uid))
            return 0;
        state_ = State::attributed;
        out[1] = kLinkAnswer;
        return seal(out, 2);
    }
    if (control == kDisc) {
        if (!engaged || request.size() != 2)
            return 0;
        card.interrupt();
        state_ = State::idle;
        out[1] = kLinkAnswer;
        return seal(out, 2);
    }

    // Masking out the frame number leaves the kind: C4 gives C0, a COM_RA with number bits 04,
    // answered with 44.
    const uint8_t kind = control & kDataKindMask;
    if ((kind != kComR && kind != kComRa) || request.size() < 3 || request[2] == 0)
        return 0;
    // A length byte of 6 stands for 5 APDU bytes, and a COM_RA frame is then 3 + 5 + 4 = 12 bytes
    // long. A length byte of 0 was refused above, so this cannot wrap.
    const std::size_t apdu_len = request[2] - 1U;
    const std::size_t uid_len = kind == kComRa ? kBprimeUidSize : 0;
    if (request.size() != 3 + apdu_len + uid_len)
        return 0;
    if (kind == kComRa) {
        if (!engaged || !std::ranges::equal(request.subspan(3 + apdu_len), uid))
            return 0;
        // COM_RA attributes the card by the UID it carries, so later COM_R frames are answered
        // without an ATTRIB.
        state_ = State::attributed;
    } else if (state_ != State::attributed) {
        return 0;
    }
    const std::size_t data =
        card.transmit(request.subspan(3, apdu_len), out.subspan(3, arguments::kMaxFrameData));
    out[1] = static_cast<uint8_t>(kDataAnswer | (control & kNumberMask));
    out[2] = static_cast<uint8_t>(data + 1);
    return seal(out, 3 + data);
}

}  // namespace talvolink::sim
