/*
 * Chooses the SAM's slot and switches its power: the slot kept in g_state is the one that
 * power-up, power-down and the inline exchange address, so select has to precede them. Driver
 * failures are traced and returned unchanged.
 */
#include "sam/sam_channel.h"

#include <algorithm>

#include "core/driver.h"
#include "core/state.h"
#include "core/trace.h"

namespace talvo::sam {

Status select(uint8_t slot)
{
    g_state.sam_slot = slot;
    Calypso_Trace("TALVO_CalypsoSam_Select(%d)", slot);
    return status::TALVO_OK;
}

Status connect(std::span<uint8_t> atr, uint16_t &received)
{
    // Kept apart because the driver overwrites received: with a capacity of 33, a reported 40 is
    // cut back to 33.
    const auto capacity = static_cast<uint16_t>(atr.size());
    received = capacity;
    const Status s = TALVO_Card_PowerUp_Auto(g_state.sam_slot, atr.data(), &received);
    if (s != 0) {
        Calypso_Trace("TALVO_CalypsoSam_Connect:TALVO_Card_PowerUp_Auto:rc=%d", s);
        return s;
    }
    // A driver that reports more than the capacity: the caller reads no further.
    received = std::min(received, capacity);
    return status::TALVO_OK;
}

Status disconnect()
{
    const Status s = TALVO_Card_PowerDown(g_state.sam_slot);
    if (s != 0)
        Calypso_Trace("TALVO_CalypsoSam_Disconnect:TALVO_Card_PowerDown:rc=%d", s);
    return s;
}

}  // namespace talvo::sam
