// Statuses: the library's own codes come from the public header's list.
#pragma once

#include <cstdint>

#include "talvo_calypso.h"

namespace talvo {

using Status = int16_t;

namespace status {
#define TALVO_STATUS_CONSTANT_(value, name, meaning) inline constexpr Status name = (value);
TALVO_STATUS_LIST(TALVO_STATUS_CONSTANT_)
#undef TALVO_STATUS_CONSTANT_
}  // namespace status

}  // namespace talvo
