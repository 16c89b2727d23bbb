// Status words: the last two bytes of an answer, and their mapping to statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "calypso/status_words.h"
#include "core/status.h"

namespace talvo {

using calypso::kSwNone;
using calypso::kSwSuccess;

// The status word of an answer; kSwNone when it is shorter than 2 bytes.
constexpr uint16_t status_word(std::span<const uint8_t> answer)
{
    const std::size_t len = answer.size();
    if (len < 2)
        return kSwNone;
    return static_cast<uint16_t>(answer[len - 2] << 8 | answer[len - 1]);
}

struct SwMapping {
    uint16_t sw;
    Status status;
};

// The status that one operation's table gives a status word other than
// 0x9000; words the table does not name give TALVO_E_REFUSED.
constexpr Status map_status_word(std::span<const SwMapping> table, uint16_t sw)
{
    for (const SwMapping &row : table)
        if (row.sw == sw)
            return row.status;
    return status::TALVO_E_REFUSED;
}

}  // namespace talvo
