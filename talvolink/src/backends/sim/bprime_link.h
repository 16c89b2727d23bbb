// The card side of the B-prime link: which request frames a B-prime card
// answers, what it answers, and the link state the frames move it through.
//
//   APGEN   addr 0B param [80|00]      -> addr 07 UID(4) data         (any state; -> generated)
//   ATTRIB  addr 0F UID(4)             -> addr 01                     (generated or attributed)
//   COM_RA  addr C0+2k L APDU UID(4)   -> addr 40+2k L' answer        (generated or attributed)
//   COM_R   addr 2k L APDU             -> addr 40+2k L' answer        (attributed)
//   DISC    addr 03                    -> addr 01                     (generated or attributed; ->
//   idle)
//
// L is the APDU length plus one, L' the answer length plus one; k is the
// sender's frame number (0..7), answered as received, so the numbering is
// the sender's. Every answer echoes the request's address byte and ends in
// its CRC_B. Any other frame, a frame in the wrong state, a UID that is not
// the card's or a length byte that disagrees with the frame draws no answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "arguments.h"

namespace talvolink::sim {

// A frame's lengths are the driver's (arguments.h): 3 bytes, at most
// kMaxFrameData data bytes, the check bytes. An answer's length byte counts
// its data plus one.
inline constexpr std::size_t kBprimeUidSize = 4;

// The card behind the link.
class BprimeCard {
public:
    // One APDU in, its answer out (cut to ans.size()); returns the length.
    virtual std::size_t transmit(std::span<const uint8_t> cmd, std::span<uint8_t> ans) = 0;
    // The link was restarted or released under the card.
    virtual void interrupt() = 0;

protected:
    ~BprimeCard() = default;
};

class BprimeLink {
public:
    enum class State : uint8_t { idle, generated, attributed };

    // Answers one request frame, given without its check bytes. apgen_data
    // follows the UID in the APGEN answer. Returns the answer's length in
    // out, check bytes included, or 0 when the card stays mute.
    std::size_t answer(std::span<const uint8_t> request,
                       std::span<const uint8_t, kBprimeUidSize> uid,
                       std::span<const uint8_t> apgen_data, BprimeCard &card,
                       std::span<uint8_t, arguments::kMaxFrame> out);

    // Field off or card gone: the link starts over.
    void reset() { state_ = State::idle; }
    State state() const { return state_; }

    static bool is_apgen(std::span<const uint8_t> request);
    static bool is_disc(std::span<const uint8_t> request);

private:
    State state_ = State::idle;
};

}  // namespace talvolink::sim
