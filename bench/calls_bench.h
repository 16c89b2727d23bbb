// The benchmarks of the exported calls, registered at run time.
#pragma once

#include "ratio_report.h"

namespace bench {

// Registers every benchmark and tells the report its rows.
void register_call_benchmarks(RatioReport &report);

}  // namespace bench
