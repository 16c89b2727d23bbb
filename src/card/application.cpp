/*
 * Judges the answer to SELECT APPLICATION in three steps, each with its own failure status: the
 * length, the status word, then the serial number searched for in the FCI.
 */
#include "card/application.h"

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
    const uint16_t sw = status_word(answer);
    g_state.card_sw = sw;
    if (sw != kSwSuccess) {
        Calypso_Trace("TALVO_Calypso_Connect:SelectApplication:SW=%04X", sw);
        return status::TALVO_E_REFUSED;
    }
    // The status word is kept out of the search: a 30-byte answer passes 28 bytes. The length test
    // above keeps n - 2 from wrapping.
    if (Calypso_FciFindSerial(answer.data(), static_cast<uint16_t>(n - 2), serial) == 0) {
        Calypso_Trace("TALVO_Calypso_Connect:UID not found in FCI");
        return status::TALVO_E_CONTENT;
    }
    return status::TALVO_OK;
}

}  // namespace talvo::card
