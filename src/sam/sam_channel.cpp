#include "sam/sam_channel.h"

#include <algorithm>
#include <span>

#include "core/driver.h"
#include "core/null_pointer.h"
#include "core/state.h"
#include "core/status_word.h"
#include "core/trace.h"

namespace talvo::sam {

Status select(uint8_t slot)
{
    g_state.sam_slot = slot;
    Calypso_Trace("TALVO_CalypsoSam_Select(%d)", slot);
    return status::TALVO_OK;
}

Status connect(uint8_t *atr, uint16_t *atr_len)
{
    const bool has_capacity = atr_len != nullptr && *atr_len > 0;
    if (const Status s = refuse_null("TALVO_CalypsoSam_Connect",
                                     {{atr_len, "atr_len"}, {atr, "atr", has_capacity}});
        s != 0)
        return s;
    const uint16_t capacity = *atr_len;
    const Status s = TALVO_Card_PowerUp_Auto(g_state.sam_slot, atr, atr_len);
    if (s != 0) {
        Calypso_Trace("TALVO_CalypsoSam_Connect:TALVO_Card_PowerUp_Auto:rc=%d", s);
        return s;
    }
    // A driver that reports more than the capacity: the caller reads no further.
    *atr_len = std::min(*atr_len, capacity);
    return status::TALVO_OK;
}

Status disconnect()
{
    const Status s = TALVO_Card_PowerDown(g_state.sam_slot);
    if (s != 0)
        Calypso_Trace("TALVO_CalypsoSam_Disconnect:TALVO_Card_PowerDown:rc=%d", s);
    return s;
}

Status exchange(const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans, uint16_t *ans_len)
{
    // First of all: after any failure, a refusal included, no word is shown.
    g_state.sam_sw = kSwNone;
    const bool has_capacity = ans_len != nullptr && *ans_len > 0;
    if (const Status s = refuse_null("TALVO_CalypsoSam_Exchange", {{cmd, "cmd", cmd_len > 0},
                                                                   {ans_len, "ans_len"},
                                                                   {ans, "ans", has_capacity}});
        s != 0)
        return s;
    trace_frame("TALVO_CalypsoSam_Exchange: ", "SAM < ", std::span(cmd, cmd_len));

    const uint16_t capacity = *ans_len;
    const Status s = TALVO_Card_Exchange(g_state.sam_slot, cmd, cmd_len, ans, ans_len);
    if (s != 0) {
        Calypso_Trace("TALVO_CalypsoSam_Exchange:TALVO_Card_Exchange:rc=%d", s);
        return s;
    }
    // A driver that reports more than the capacity: nothing beyond it is read.
    *ans_len = std::min(*ans_len, capacity);

    trace_frame("TALVO_CalypsoSam_Exchange: ", "SAM > ", std::span(ans, *ans_len));
    g_state.sam_sw = status_word(ans, *ans_len);
    return status::TALVO_OK;
}

uint16_t last_status_word()
{
    return g_state.sam_sw;
}

}  // namespace talvo::sam
