// Names and meanings of the statuses the library and the driver return, and
// of the status words cards and SAMs answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// "-1035 TALVO_E_SECURITY (security check failed)"; an unknown value is
// shown as a number alone.
std::string describe_status(int16_t status);

// describe_status, then the driver's detail of the failure when it has one
// (TALVOLINK_FailureDetail), escaped: "-2004 TALVOLINK_E_PARAMETER (...);
// wait: not a number of milliseconds: abc".
std::string describe_failure(int16_t status, std::string_view detail);

// The status of that name ("TALVOLINK_E_MUTE"); false for none.
bool status_by_name(std::string_view name, int16_t &status);

// True for one of the library's own statuses (its failures come after an
// answer was read, or before anything was sent), false for a driver's.
bool library_status(int16_t status);

// "6A82 (file not found)"; a status word without a known meaning is shown
// as its four digits alone.
std::string describe_sw(uint16_t sw);

}  // namespace cli
