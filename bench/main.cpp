// The benchmarks, then their table of ratios. With --check alone: runs each
// call once and fails when one does not succeed on the benchmarks' driver.
#include <benchmark/benchmark.h>

#include <string_view>

#include "calls_bench.h"
#include "ratio_report.h"

int main(int argc, char **argv)
{
    if (argc == 2 && std::string_view(argv[1]) == "--check")
        return bench::check_calls() ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::RatioReport report;
    bench::register_call_benchmarks(report);
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
