/*
 * Collects one time per benchmark while they run, and at the end turns the times into two Markdown
 * tables and a fitted line per mode. ReportRuns stores nanoseconds in ns_ under the name
 * "row/mode"; Finalize then has print_calls and print_lengths look them up by the rows registered
 * beforehand. A row whose name does not match its benchmark exactly shows dashes, as ns then
 * returns -1.
 */
#include "ratio_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace bench {
namespace {

std::string fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One decimal below 100, none above.
std::string cell(double value)
{
    return fixed(value, value < 100 ? 1 : 0);
}

std::string cell_ns(double ns)
{
    return ns < 0 ? "-" : cell(ns);
}

std::string cell_ratio(double ns, double baseline)
{
    // A missing baseline comes in as -1, so this test covers it as well as a division by zero.
    return ns < 0 || baseline <= 0 ? "-" : cell(ns / baseline);
}

}  // namespace

void RatioReport::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.error_occurred)
            continue;
        // The median of the repetitions; a single run stands for itself.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        // function_name leaves out suffixes such as _median, so the key is the registered
        // "row/mode". The time is converted from the run's own unit: 2 us becomes 2 * 1e9 / 1e6 =
        // 2000 ns.
        if (median || single)
            ns_[run.run_name.function_name] =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
}

double RatioReport::ns(const std::string &row, const char *mode) const
{
    const auto found = ns_.find(row + "/" + mode);
    return found == ns_.end() ? -1 : found->second;
}

void RatioReport::print_calls(std::ostream &out) const
{
    const double base = ns(baseline_, kModes[0]);
    out << "\nEach call against one driver call that does nothing (" << cell_ns(base)
        << " ns), and against its air time over ISO/IEC 14443-B at 106 kbit/s:\n\n"
        << "| call | untraced ns | x driver call | to a file ns | x driver call | to a stream ns "
           "| x driver call | air time us | air time / untraced | air time / to a file |\n"
        << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const CallRow &row : calls_) {
        out << "| " << row.name;
        for (const char *mode : kModes) {
            const double t = ns(row.name, mode);
            out << " | " << cell_ns(t) << " | " << cell_ratio(t, base);
        }
        if (row.air_us > 0) {
            out << " | " << fixed(row.air_us, 0);
            for (const char *mode : {kModes[0], kModes[1]}) {
                const double t = ns(row.name, mode);
                // air_us is in microseconds, so times 1000 puts both in nanoseconds: 3304 us of
                // air time over 500 ns is 6608.
                out << " | " << (t > 0 ? fixed(row.air_us * 1000 / t, 0) : "-");
            }
            out << " |\n";
        } else {
            out << " | - | - | - |\n";
        }
    }
}

// Least squares over the rows of one mode: ns = a + b * bytes, and the worst
// distance of a point from that line.
void RatioReport::print_lengths(std::ostream &out) const
{
    if (lengths_.empty())
        return;
    out << "\nTALVO_Calypso_Exchange over T=CL against the command length:\n\n| command bytes";
    for (const char *mode : kModes)
        out << " | " << mode << " ns";
    out << " |\n|--:|--:|--:|--:|\n";
    for (const LengthRow &row : lengths_) {
        out << "| " << row.bytes;
        for (const char *mode : kModes)
            out << " | " << cell_ns(ns(row.name, mode));
        out << " |\n";
    }
    out << "\n";
    for (const char *mode : kModes) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (const LengthRow &row : lengths_) {
            const double y = ns(row.name, mode);
            if (y < 0)
                continue;
            n += 1, sx += row.bytes, sy += y, sxx += double(row.bytes) * row.bytes,
                sxy += row.bytes * y;
        }
        // One point fixes no slope: the divisor n * sxx - sx * sx would be zero.
        if (n < 2)
            continue;
        double b = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        if (std::fabs(b) < 0.005)
            b = 0;  // no "-0.00"
        // Taken after b may have been set to 0, so the line still passes through the mean point; a
        // is then simply the mean time.
        const double a = (sy - b * sx) / n;
        double worst = 0;
        for (const LengthRow &row : lengths_) {
            const double y = ns(row.name, mode);
            // Relative to the line's value, not the measured one: 110 ns where the line gives 100
            // counts as 10%.
            if (y >= 0)
                worst = std::max(worst, std::fabs(y - (a + b * row.bytes)) / (a + b * row.bytes));
        }
        out << mode << ": " << fixed(a, 1) << " ns + " << fixed(b, 2)
            << " ns per byte; farthest point " << fixed(100 * worst, 1) << "%"
            << " off the line\n";
    }
}

void RatioReport::Finalize()
{
    // Called once all runs are reported, so ns_ is complete when the tables look up their times.
    ConsoleReporter::Finalize();
    std::ostream &out = GetOutputStream();
    print_calls(out);
    print_lengths(out);
    out.flush();
}

}  // namespace bench
