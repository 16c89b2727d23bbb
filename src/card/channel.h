// The card channels behind one table of operations: T=CL through the
// driver, B-prime through the library's own frames, a contact slot.
#pragma once

#include <cstdint>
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
    // One APDU and its answer; *ans_len holds the capacity on entry and the
    // received length on return. Traces its failure line for
    // TALVO_Calypso_Exchange.
    Status (*transmit)(uint8_t slot, const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans,
                       uint16_t *ans_len);
};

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
