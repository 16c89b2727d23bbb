// Google Benchmark's console output, then the results as tables of ratios,
// all measured in the same run: each call against a driver call that does
// nothing, against its ISO/IEC 14443-B air time, and its cost against the
// command length with the straight line that fits it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// The three ways a benchmark traces; a benchmark's name is "row/mode".
inline constexpr const char *kModes[] = {"untraced", "file", "stream"};

class RatioReport : public benchmark::ConsoleReporter {
public:
    // The row every ratio divides by.
    void set_baseline(std::string row) { baseline_ = std::move(row); }
    // A row of the call table; air_us 0: no radio traffic.
    void add_call(std::string row, double air_us) { calls_.push_back({std::move(row), air_us}); }
    // A row of the length table.
    void add_length(std::string row, int bytes) { lengths_.push_back({std::move(row), bytes}); }

    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

private:
    struct CallRow {
        std::string name;
        double air_us;
    };
    struct LengthRow {
        std::string name;
        int bytes;
    };

    // Nanoseconds per call, or a negative value when the benchmark did not run.
    double ns(const std::string &row, const char *mode) const;
    void print_calls(std::ostream &out) const;
    void print_lengths(std::ostream &out) const;

    std::string baseline_;
    std::vector<CallRow> calls_;
    std::vector<LengthRow> lengths_;
    std::map<std::string, double> ns_;  // by benchmark name, the median of its repetitions
};

}  // namespace bench
