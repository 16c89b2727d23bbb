// The benchmarks of the exported calls, registered at run time.
#pragma once

#include "ratio_report.h"

namespace bench {

// Runs every call once, untraced, and tells on standard error each that does
// not give the status its benchmark expects; true when all do.
bool check_calls();

// Registers every benchmark and tells the report its rows.
void register_call_benchmarks(RatioReport &report);

}  // namespace bench
