// What the driver's "pcsc" backend costs over a bare SCardTransmit: the same
// APDU to the same virtual card (talvosim-vpcd behind pcscd's vpcd reader),
// once straight through PC/SC and once through TALVO_Tcl_Exchange; the ratio
// of the medians is printed at the end.
//
// Run beside pcscd with the vpcd readers, TALVOSIM_VPCD naming the server:
//   cmake --build --preset bench --target pcsc_bench_run
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <winscard.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "talvolink.h"

extern char **environ;

namespace {

constexpr const char *kReader = "Virtual PCD 00 00";
// The tcl role names the same reader as kReader, so both benchmarks talk to the same card;
// pointing one of them elsewhere would make the ratio meaningless.
constexpr const char *kRoles = "pcsc:tcl=Virtual PCD 00 00;1=Virtual PCD 00 01";
// SELECT APPLICATION: a 14-byte command, a 38-byte answer.
constexpr std::array<uint8_t, 14> kApdu = {0x94, 0xA4, 0x04, 0x00, 0x08, '1', 'T',
                                           'I',  'C',  '.',  'I',  'C',  'A', 0x00};

void BareSCardTransmit(benchmark::State &state)
{
    SCARDCONTEXT context{};
    SCARDHANDLE card{};
    DWORD protocol = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS ||
        SCardConnect(context, kReader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                     &card, &protocol) != SCARD_S_SUCCESS) {
        state.SkipWithError("no card in the vpcd reader");
        return;
    }
    const SCARD_IO_REQUEST *pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    std::array<uint8_t, 258> ans{};
    for (auto _ : state) {
        // Set again each round: SCardTransmit replaces the capacity with the answer's length, so
        // the second call would otherwise offer 38 bytes instead of 258.
        DWORD len = ans.size();
        if (SCardTransmit(card, pci, kApdu.data(), kApdu.size(), nullptr, ans.data(), &len) !=
            SCARD_S_SUCCESS) {
            state.SkipWithError("SCardTransmit failed");
            break;
        }
        benchmark::DoNotOptimize(ans);
    }
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
}

// Opening and selecting stay outside the timed loop, as connecting does in the baseline, so that
// only the exchange is compared. The function runs anew for each repetition, which is why it
// closes the driver at its end.
void DriverTclExchange(benchmark::State &state)
{
    std::array<uint8_t, 12> id{};
    if (TALVOLINK_Open(kRoles) != 0 || TALVO_B_SelectAny(0, id.data()) != 0) {
        state.SkipWithError("the pcsc backend did not connect");
        return;
    }
    std::array<uint8_t, 258> ans{};
    for (auto _ : state) {
        uint16_t len = ans.size();
        if (TALVO_Tcl_Exchange(0xFF, kApdu.data(), kApdu.size(), ans.data(), &len) != 0) {
            state.SkipWithError("TALVO_Tcl_Exchange failed");
            break;
        }
        benchmark::DoNotOptimize(ans);
    }
    TALVO_Tcl_Deselect(0xFF);
    TALVOLINK_Close();
}

BENCHMARK(BareSCardTransmit)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(DriverTclExchange)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// Keeps the medians for the ratio.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Only the median is kept, under the plain function name that main looks up. Both benchmarks
    // report in microseconds, so the stored times divide directly. The base class still prints the
    // table.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

// count goes in as the capacity of 8 and comes back as the number of readers listed. Two cards are
// required because kRoles names two readers; a failed listing counts as not ready, so main's loop
// tries again.
bool cards_present()
{
    std::array<talvolink_reader_info, 8> readers{};
    uint16_t count = readers.size();
    if (TALVOLINK_ListReaders("pcsc", readers.data(), &count) != 0)
        return false;
    int present = 0;
    for (std::size_t i = 0; i < count; ++i)
        present += readers[i].card_present;
    return present >= 2;
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    const char *server = std::getenv("TALVOSIM_VPCD");
    pid_t pid = 0;
    // Without TALVOSIM_VPCD no server is started and pid stays 0; the cards must then come from
    // one already running.
    if (server != nullptr) {
        char *args[] = {const_cast<char *>(server), nullptr};
        if (posix_spawn(&pid, server, nullptr, nullptr, args, environ) != 0) {
            std::fprintf(stderr, "pcsc_bench: cannot start %s\n", server);
            return 1;
        }
    }
    // Up to 200 waits of 50 ms, about 10 seconds, for the cards to appear. Running out of tries
    // does not stop the program: a benchmark that finds no card skips itself, and the lack of a
    // ratio is reported at the end.
    for (int i = 0; i < 200 && !cards_present(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // kill with pid 0 would signal the whole process group, this program included. waitpid reaps
    // the server, so that it does not stay behind as a zombie.
    if (pid != 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    const auto bare = reporter.medians.find("BareSCardTransmit");
    const auto driver = reporter.medians.find("DriverTclExchange");
    // A benchmark that was skipped or filtered out on the command line leaves no median. The test
    // on bare also prevents a division by zero; 60 us over 50 us prints 1.200.
    if (bare == reporter.medians.end() || driver == reporter.medians.end() || bare->second <= 0) {
        std::fprintf(stderr, "pcsc_bench: no ratio (a benchmark did not run)\n");
        return 1;
    }
    std::printf(
        "ratio TALVO_Tcl_Exchange / bare SCardTransmit (medians): %.3f (%.1f us / %.1f us)\n",
        driver->second / bare->second, driver->second, bare->second);
    return 0;
}
