/*
 * Looks up the channel for the slot kept in g_state and connects or releases the card there,
 * ending the session first.
 */
#include "card/connection.h"

#include "card/channel.h"
#include "card/secure_session.h"
#include "core/state.h"
#include "core/trace.h"

namespace talvo::card {

Status select(uint8_t channel)
{
    g_state.card_slot = channel;
    Calypso_Trace("TALVO_Calypso_Select(%d)", channel);
    return status::TALVO_OK;
}

Status connect(uint8_t *serial)
{
    // Comes before the channel call, so even a failed connect leaves later exchanges out of the
    // SAM digest.
    end_session();
    const uint8_t slot = g_state.card_slot;
    return channel_for(slot).connect(slot, serial);
}

Status disconnect()
{
    end_session();
    const uint8_t slot = g_state.card_slot;
    return channel_for(slot).release(slot);
}

uint16_t last_status_word()
{
    return g_state.card_sw;
}

}  // namespace talvo::card
