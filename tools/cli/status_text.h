// Names and meanings of the statuses the library and the driver return.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// "-1035 TALVO_E_SECURITY (security check failed)"; an unknown value is
// shown as a number alone.
std::string describe_status(int16_t status);

}  // namespace cli
