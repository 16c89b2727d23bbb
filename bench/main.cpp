// The benchmarks, then their table of ratios.
#include <benchmark/benchmark.h>

#include "calls_bench.h"
#include "ratio_report.h"

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::RatioReport report;
    bench::register_call_benchmarks(report);
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
