// The SAM's contact slot: slot choice, power, APDU exchange, last status word.
//
// The exported functions have checked the application's arguments: these
// functions trust the spans they are given.
#pragma once

#include <cstdint>
#include <span>

#include "core/answer.h"
#include "core/driver.h"
#include "core/state.h"
#include "core/status.h"
#include "core/status_word.h"
#include "core/trace.h"

namespace talvo::sam {

Status select(uint8_t slot);
// Powers the SAM up; its answer to reset goes to atr, at most atr.size()
// bytes, and received gets its length on success (what the driver left on
// failure).
Status connect(std::span<uint8_t> atr, uint16_t &received);
Status disconnect();
// Where every SAM exchange and command begins: no status word until its own
// answer gives one, so none after a refusal or a failure.
inline void forget_status_word()
{
    g_state.sam_sw = kSwNone;
}

inline constexpr char kExchangeHead[] = "TALVO_CalypsoSam_Exchange: ";

// One APDU: traces both directions and sets the status word; judges nothing.
// The answer goes to answer, at most answer.size() bytes (the capacity), and
// received gets its length. The command may lie in the answer buffer.
// Inline: it is the path of every SAM command, which then makes one call
// frame, not three.
inline Status exchange(std::span<const uint8_t> command, std::span<uint8_t> answer,
                       uint16_t &received)
{
    // Traced before the answer can overwrite it.
    trace_frame(kExchangeHead, "SAM < ", command);
    received = static_cast<uint16_t>(answer.size());
    const Status s =
        TALVO_Card_Exchange(g_state.sam_slot, command.data(), static_cast<uint16_t>(command.size()),
                            answer.data(), &received);
    if (s != 0) {
        Calypso_Trace("TALVO_CalypsoSam_Exchange:TALVO_Card_Exchange:rc=%d", s);
        return s;
    }
    g_state.sam_sw = receive_answer(answer, received, kExchangeHead, "SAM > ");
    return status::TALVO_OK;
}

inline uint16_t last_status_word()
{
    return g_state.sam_sw;
}

}  // namespace talvo::sam
