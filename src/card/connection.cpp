#include "card/connection.h"

#include "card/channel.h"
#include "card/fci.h"
#include "core/state.h"
#include "core/status_word.h"
#include "core/trace.h"

namespace talvo::card {

Status take_application_answer(std::span<const uint8_t> answer, uint8_t *serial)
{
    const auto n = static_cast<uint16_t>(answer.size());
    if (n < 2) {
        Calypso_Trace("TALVO_Calypso_Connect:SelectApplication:card answer is too short (%d)", n);
        return status::TALVO_E_TOO_SHORT;
    }
    const uint16_t sw = status_word(answer.data(), n);
    g_state.card_sw = sw;
    if (sw != kSwSuccess) {
        Calypso_Trace("TALVO_Calypso_Connect:SelectApplication:SW=%04X", sw);
        return status::TALVO_E_REFUSED;
    }
    if (Calypso_FciFindSerial(answer.data(), static_cast<uint16_t>(n - 2), serial) == 0) {
        Calypso_Trace("TALVO_Calypso_Connect:UID not found in FCI");
        return status::TALVO_E_CONTENT;
    }
    return status::TALVO_OK;
}

Status select(uint8_t channel)
{
    g_state.card_slot = channel;
    Calypso_Trace("TALVO_Calypso_Select(%d)", channel);
    return status::TALVO_OK;
}

Status connect(uint8_t *serial)
{
    g_state.session_open = 0;
    const uint8_t slot = g_state.card_slot;
    return channel_for(slot).connect(slot, serial);
}

Status disconnect()
{
    g_state.session_open = 0;
    const uint8_t slot = g_state.card_slot;
    return channel_for(slot).release(slot);
}

uint16_t last_status_word()
{
    return g_state.card_sw;
}

}  // namespace talvo::card
