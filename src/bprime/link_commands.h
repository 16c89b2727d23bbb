// B-prime reader set-up and link commands: APGEN, ATTRIB, DISC, WAIT.
#pragma once

#include <cstdint>
#include <span>

#include "bprime/frame.h"
#include "core/status.h"

namespace talvo::bprime {

Status configure_reader();
// data, data_len and uid (4 bytes) may be null.
Status apgen(uint8_t address, int32_t long_form, int32_t with_0x80, uint8_t param, uint8_t *data,
             uint8_t *data_len, uint8_t *uid);
Status attrib(uint8_t addr_low, uint8_t addr_high, std::span<const uint8_t, kUidSize> uid);
Status disc(uint8_t addr_low, uint8_t addr_high);
Status wait();

}  // namespace talvo::bprime
