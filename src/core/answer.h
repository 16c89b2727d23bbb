// What an exchange with the card or the SAM received, as both take it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/status_word.h"
#include "core/trace.h"

namespace talvo {

// The answer of which the driver reported received bytes in a buffer of
// answer.size(): cut to that capacity (a driver that reports more has
// nothing beyond it read), then traced. Returns its status word.
inline uint16_t receive_answer(std::span<const uint8_t> answer, uint16_t &received,
                               const char *head, const char *direction)
{
    received = static_cast<uint16_t>(std::min<std::size_t>(received, answer.size()));
    const auto bytes = answer.first(received);
    trace_frame(head, direction, bytes);
    return status_word(bytes);
}

}  // namespace talvo
