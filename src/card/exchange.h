// One card APDU over the current channel, with the digest feed of a session.
#pragma once

#include <cstdint>
#include <span>

#include "core/status.h"

namespace talvo::card {

// The answer goes to answer, at most answer.size() bytes (the capacity), and
// received gets its length. Command and answer may be one buffer. The
// exported function has checked the application's arguments.
Status exchange(std::span<const uint8_t> command, std::span<uint8_t> answer, uint16_t &received);

}  // namespace talvo::card
