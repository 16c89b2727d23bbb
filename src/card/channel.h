// The card channels behind one table of operations: T=CL through the
// driver, B-prime through the library's own frames, a contact slot.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "core/state.h"
#include "core/status.h"

namespace talvo::card {

struct Channel {
    // Activates the card, selects the Calypso application (over B-prime the
    // master file) and writes serial (8 bytes, may be null) on success only.
    // Traces its failure line for TALVO_Calypso_Connect.
    Status (*connect)(uint8_t slot, uint8_t *serial);
    // Lets the card go; traces its failure line for TALVO_Calypso_Disconnect.
    Status (*release)(uint8_t slot);
    // One APDU of at most longest_command bytes and its answer, at most
    // answer.size() bytes; received gets the answer's length as the driver
    // reports it (the caller bounds it). Traces its failure line for
    // TALVO_Calypso_Exchange.
    Status (*transmit)(uint8_t slot, std::span<const uint8_t> command, std::span<uint8_t> answer,
                       uint16_t &received);
    // A longer command is refused before anything is sent.
    uint16_t longest_command;
    const char *name;  // in that refusal
};

// The longest_command of a channel that takes any length the API can express.
inline constexpr uint16_t kAnyLength = std::numeric_limits<uint16_t>::max();

extern const Channel kTclChannel;
extern const Channel kBprimeChannel;
extern const Channel kContactChannel;  // the slot number is card_slot itself

inline const Channel &channel_for(uint8_t card_slot)
{
    if (card_slot == kChannelTcl)
        return kTclChannel;
    if (card_slot == kChannelBprime)
        return kBprimeChannel;
    return kContactChannel;
}

}  // namespace talvo::card
