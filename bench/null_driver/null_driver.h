// The benchmarks' reader driver: it stands in for libtalvolink.so, does no
// transport and answers every call at once with what a Calypso card (in the
// field or in a contact slot other than 1) and a SAM (in contact slot 1)
// answer on success. What a benchmark times is then the library and the bare
// cost of reaching the driver.
#pragma once

#include <cstdint>

#include "talvolink.h"

// The radio traffic the calls so far would have caused: frames sent and
// received over ISO/IEC 14443-B or B-prime, and their bytes without the
// check bytes. Contact slots are not counted.
struct RfTraffic {
    uint64_t frames;
    uint64_t bytes;
};

extern "C" TALVOLINK_API RfTraffic TALVOBENCH_RfTraffic(void);
