// Every exported card and SAM call, and whole secure sessions, untraced,
// traced to a file and traced to a stream, against the driver that answers
// at once; card exchanges also against their air time and their length.
#include "calls_bench.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "null_driver.h"
#include "session.h"
#include "talvo_calypso.h"

namespace bench {
namespace {

// ISO/IEC 14443-B at 106 kbit/s: 1 etu = 128 / 13.56 MHz; 10 etu per byte
// (start bit, 8 data bits, stop bit); about 100 etu per frame for start and
// end of frame, CRC_B, the T=CL prologue and the guard times between frames.
constexpr double kEtuUs = 128.0 / 13.56;
constexpr double kEtuPerByte = 10;
constexpr double kEtuPerFrame = 100;

constexpr uint8_t kSamSlot = 1;
// A channel value that is a slot number means a card in that contact slot. It has to differ from
// kSamSlot, or the driver would answer with SAM data.
constexpr uint8_t kContactSlot = 2;
constexpr uint8_t kAddrLow = 0x0A, kAddrHigh = 0x0A;

enum class Tracing { Off, File, Stream };

// Buffers the calls write into; one set for all, as the calls run one at a time.
struct Buffers {
    std::array<uint8_t, 8> serial{};
    // four serves as challenge and as signature, so CloseSecureSession gets the same array twice;
    // the driver picks its answers without looking at these bytes. uid is supplied by APGEN in
    // prepare and handed to ATTRIB and COM_RA.
    std::array<uint8_t, 4> four{}, uid{};
    std::array<uint8_t, 64> ans{};
    std::array<uint8_t, 64> atr{};
    uint8_t count = 0;
    uint16_t len = 0;
} g_buf;

constexpr std::array<uint8_t, 5> kSamChallenge = {0x94, 0x84, 0x00, 0x00, 0x04};
// As long as the driver's open-session answer without its status word, 33 bytes, so the digest
// calls get a message of the usual size. The 27 bytes not listed are zero.
constexpr std::array<uint8_t, 33> kOpenAnswer = {0xE2, 0x0B, 0x7A, 0xC1, 0x09, 0x01};
constexpr std::array<uint8_t, 8> kDiversifier = {0, 0, 0, 0, 0xC4, 0x7E, 0x15, 0xA9};

int16_t exchange_read()
{
    // The length goes in as the room in ans and comes back as the answer's length, so it is set to
    // 64 before every call; otherwise each iteration would offer only as much room as the last
    // answer filled.
    g_buf.len = g_buf.ans.size();
    return TALVO_Calypso_Exchange(kReadEvent.data(), kReadEvent.size(), g_buf.ans.data(),
                                  &g_buf.len);
}

struct Case {
    const char *name;
    uint8_t channel;  // of the card
    // A plain function pointer, which only lambdas without captures convert to, so the cases keep
    // their data in g_buf and constants. The two SW calls return a status word rather than a
    // status, so their entries mask it with 0 to match expected.
    int16_t (*call)();
    int16_t expected = 0;
};

// Each case runs alone in a loop: the library checks no order between
// calls and the driver answers each call the same way.
const Case kCases[] = {
    {"TALVO_Calypso_Select", TALVO_CHANNEL_TCL,
     [] { return TALVO_Calypso_Select(TALVO_CHANNEL_TCL); }},
    {"TALVO_Calypso_Connect over T=CL", TALVO_CHANNEL_TCL,
     [] { return TALVO_Calypso_Connect(g_buf.serial.data()); }},
    {"TALVO_Calypso_Connect over B-prime", TALVO_CHANNEL_BPRIME,
     [] { return TALVO_Calypso_Connect(g_buf.serial.data()); }},
    {"TALVO_Calypso_Connect in a contact slot", kContactSlot,
     [] { return TALVO_Calypso_Connect(g_buf.serial.data()); }},
    {"TALVO_Calypso_Disconnect", TALVO_CHANNEL_TCL, [] { return TALVO_Calypso_Disconnect(); }},
    {"TALVO_Calypso_SW", TALVO_CHANNEL_TCL,
     [] { return static_cast<int16_t>(TALVO_Calypso_SW() & 0); }},
    {"TALVO_Calypso_Exchange over T=CL", TALVO_CHANNEL_TCL, exchange_read},
    {"TALVO_Calypso_Exchange over B-prime", TALVO_CHANNEL_BPRIME, exchange_read},
    {"TALVO_Calypso_Exchange in a contact slot", kContactSlot, exchange_read},
    {"TALVO_Calypso_OpenSecureSession", TALVO_CHANNEL_TCL,
     [] {
         g_buf.len = g_buf.ans.size();
         return TALVO_Calypso_OpenSecureSession(1 << 3 | 3, kSfiContracts << 3, g_buf.four.data(),
                                                g_buf.ans.data(), &g_buf.len);
     }},
    {"TALVO_Calypso_CloseSecureSession", TALVO_CHANNEL_TCL,
     [] { return TALVO_Calypso_CloseSecureSession(g_buf.four.data(), g_buf.four.data()); }},
    {"TALVO_ConfigureForCalypso", TALVO_CHANNEL_BPRIME, [] { return TALVO_ConfigureForCalypso(); }},
    {"TALVO_Calypso_APGEN", TALVO_CHANNEL_BPRIME,
     [] {
         g_buf.count = 32;
         return TALVO_Calypso_APGEN(0x00, 1, 1, 0x3F, g_buf.ans.data(), &g_buf.count,
                                    g_buf.uid.data());
     }},
    {"TALVO_Calypso_ATTRIB", TALVO_CHANNEL_BPRIME,
     [] { return TALVO_Calypso_ATTRIB(kAddrLow, kAddrHigh, g_buf.uid.data()); }},
    {"TALVO_Calypso_COM_R", TALVO_CHANNEL_BPRIME,
     [] {
         g_buf.count = g_buf.ans.size();
         return TALVO_Calypso_COM_R(kAddrLow, kAddrHigh, kReadEvent.data(), kReadEvent.size(),
                                    g_buf.ans.data(), &g_buf.count);
     }},
    {"TALVO_Calypso_COM_RA", TALVO_CHANNEL_BPRIME,
     [] {
         g_buf.count = g_buf.ans.size();
         return TALVO_Calypso_COM_RA(kAddrLow, kAddrHigh, g_buf.uid.data(), kReadEvent.data(),
                                     kReadEvent.size(), g_buf.ans.data(), &g_buf.count);
     }},
    {"TALVO_Calypso_DISC", TALVO_CHANNEL_BPRIME,
     [] { return TALVO_Calypso_DISC(kAddrLow, kAddrHigh); }},
    {"TALVO_Calypso_WAIT", TALVO_CHANNEL_BPRIME, [] { return TALVO_Calypso_WAIT(); },
     TALVO_E_NOT_AVAILABLE},
    {"TALVO_CalypsoSam_Select", TALVO_CHANNEL_TCL,
     [] { return TALVO_CalypsoSam_Select(kSamSlot); }},
    {"TALVO_CalypsoSam_Connect", TALVO_CHANNEL_TCL,
     [] {
         g_buf.len = g_buf.atr.size();
         return TALVO_CalypsoSam_Connect(g_buf.atr.data(), &g_buf.len);
     }},
    {"TALVO_CalypsoSam_Disconnect", TALVO_CHANNEL_TCL,
     [] { return TALVO_CalypsoSam_Disconnect(); }},
    {"TALVO_CalypsoSam_Exchange", TALVO_CHANNEL_TCL,
     [] {
         g_buf.len = g_buf.ans.size();
         return TALVO_CalypsoSam_Exchange(kSamChallenge.data(), kSamChallenge.size(),
                                          g_buf.ans.data(), &g_buf.len);
     }},
    {"TALVO_CalypsoSam_SW", TALVO_CHANNEL_TCL,
     [] { return static_cast<int16_t>(TALVO_CalypsoSam_SW() & 0); }},
    {"TALVO_CalypsoSam_SelectDiversifier", TALVO_CHANNEL_TCL,
     [] { return TALVO_CalypsoSam_SelectDiversifier(kDiversifier.data()); }},
    {"TALVO_CalypsoSam_GetChallenge", TALVO_CHANNEL_TCL,
     [] { return TALVO_CalypsoSam_GetChallenge(g_buf.four.data()); }},
    {"TALVO_CalypsoSam_DigestInit", TALVO_CHANNEL_TCL,
     [] {
         return TALVO_CalypsoSam_DigestInit(0x30, 0x79, kOpenAnswer.data(), kOpenAnswer.size());
     }},
    {"TALVO_CalypsoSam_DigestInit_Old", TALVO_CHANNEL_TCL,
     [] { return TALVO_CalypsoSam_DigestInit_Old(0x01, kOpenAnswer.data(), kOpenAnswer.size()); }},
    {"TALVO_CalypsoSam_DigestUpdate", TALVO_CHANNEL_TCL,
     [] { return TALVO_CalypsoSam_DigestUpdate(kReadEvent.data(), kReadEvent.size()); }},
    {"TALVO_CalypsoSam_DigestClose", TALVO_CHANNEL_TCL,
     [] { return TALVO_CalypsoSam_DigestClose(g_buf.four.data()); }},
    {"TALVO_CalypsoSam_DigestAuthenticate", TALVO_CHANNEL_TCL,
     [] { return TALVO_CalypsoSam_DigestAuthenticate(g_buf.four.data()); }},
    {"whole secure session over T=CL", TALVO_CHANNEL_TCL,
     [] { return static_cast<int16_t>(whole_session() ? 0 : 1); }},
    {"whole secure session over B-prime", TALVO_CHANNEL_BPRIME,
     [] { return static_cast<int16_t>(whole_session() ? 0 : 1); }},
    {"whole secure session in a contact slot", kContactSlot,
     [] { return static_cast<int16_t>(whole_session() ? 0 : 1); }},
};

// A clean state: no session, the card's channel chosen, the SAM in slot 1,
// the B-prime card generated (its UID known) for the primitives.
void prepare(uint8_t channel)
{
    // Tracing goes off first so that none of this setup is traced, and Disconnect runs while the
    // previous case's channel is still selected. The statuses are dropped here: run and
    // check_calls judge the measured call itself.
    TALVO_Calypso_SetTraceFile(nullptr);
    TALVO_Calypso_Disconnect();
    TALVO_CalypsoSam_Select(kSamSlot);
    TALVO_Calypso_Select(channel);
    g_buf.count = 32;
    TALVO_Calypso_APGEN(0x00, 1, 1, 0x3F, g_buf.ans.data(), &g_buf.count, g_buf.uid.data());
}

const std::filesystem::path &trace_file()
{
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("talvo-bench-" + std::to_string(getpid()) + ".trace");
    return path;
}

// The trace target of one benchmark. The stream is standard error, sent to
// a file for the time; the file grows, so it is emptied now and then.
class TraceTarget {
public:
    explicit TraceTarget(Tracing tracing) : tracing_(tracing)
    {
        if (tracing_ == Tracing::Off)
            return;
        // Opened in File mode too, so that after_call has a descriptor to empty the file with.
        // O_APPEND matters for the stream: after a truncation the next write lands at offset 0,
        // where a plain descriptor would go on from its old offset and leave a hole.
        file_ = ::open(trace_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (tracing_ == Tracing::Stream) {
            saved_stderr_ = ::dup(STDERR_FILENO);
            ::dup2(file_, STDERR_FILENO);
            TALVO_Calypso_SetTraceFile("stderr");
        } else {
            TALVO_Calypso_SetTraceFile(trace_file().c_str());
        }
    }

    ~TraceTarget()
    {
        if (tracing_ == Tracing::Off)
            return;
        // Tracing stops before standard error is put back and the file is closed, so that trace
        // lines do not end up on the real standard error.
        TALVO_Calypso_SetTraceFile(nullptr);
        if (saved_stderr_ >= 0) {
            ::dup2(saved_stderr_, STDERR_FILENO);
            ::close(saved_stderr_);
        }
        ::close(file_);
        std::filesystem::remove(trace_file());
    }

    TraceTarget(const TraceTarget &) = delete;
    TraceTarget &operator=(const TraceTarget &) = delete;

    void after_call()
    {
        // The mask gives zero at calls 1024, 2048 and so on, so the cost of one truncation is
        // spread over 1024 timed calls. With tracing off file_ stays -1 and the loop pays for one
        // comparison.
        if (file_ >= 0 && (++calls_ & 1023) == 0)
            static_cast<void>(::ftruncate(file_, 0));
    }

private:
    Tracing tracing_;
    int file_ = -1;
    int saved_stderr_ = -1;
    unsigned calls_ = 0;
};

// A template because Call is a function pointer for the cases but a capturing lambda for the
// length series. prepare has to come before TraceTarget: it turns tracing off and would undo the
// target's choice.
template <typename Call>
void run(benchmark::State &state, uint8_t channel, Call call, int16_t expected, Tracing tracing)
{
    prepare(channel);
    TraceTarget target(tracing);
    // One untimed call first, with tracing already on, so a setup that does not work ends the
    // benchmark before any timing, and first-call costs stay out of the loop.
    if (call() != expected) {
        state.SkipWithError("the call did not give its usual status");
        return;
    }
    bool wrong = false;
    for (auto _ : state) {
        // Only gathered here, without a branch out of the loop; |= does not short-circuit, so the
        // call is still made once wrong is true.
        wrong |= call() != expected;
        target.after_call();
    }
    if (wrong)
        state.SkipWithError("the call did not give its usual status");
}

// The air time of one call, from the radio traffic the driver counts.
double air_time_us(const Case &c)
{
    prepare(c.channel);
    // The driver's counters only grow, so the call's share is a difference. The first reading
    // comes after prepare, whose own traffic must not count.
    const RfTraffic before = TALVOBENCH_RfTraffic();
    c.call();
    const RfTraffic after = TALVOBENCH_RfTraffic();
    const auto frames = static_cast<double>(after.frames - before.frames);
    const auto bytes = static_cast<double>(after.bytes - before.bytes);
    // For 2 frames and 15 bytes, as in one REQB and ATQB: 2 * 100 + 15 * 10 = 350 etu, times 9.44
    // us, is about 3304 us.
    return (frames * kEtuPerFrame + bytes * kEtuPerByte) * kEtuUs;
}

// Same order as kModes: register_modes pairs the two arrays by index, so reordering one alone
// would file the times under the wrong mode.
constexpr Tracing kTracings[] = {Tracing::Off, Tracing::File, Tracing::Stream};

// Three short repetitions: the report takes their median.
void repeat(benchmark::internal::Benchmark *benchmark)
{
    benchmark->Repetitions(3)->ReportAggregatesOnly(true)->MinTime(0.05);
}

void register_modes(const std::string &row, auto body)
{
    for (std::size_t m = 0; m < std::size(kTracings); ++m)
        repeat(
            benchmark::RegisterBenchmark((row + "/" + kModes[m]).c_str(),
                                         [body, tracing = kTracings[m]](benchmark::State &state) {
                                             body(state, tracing);
                                         }));
}

// UPDATE RECORD-like commands of every length, answered 90 00.
std::vector<uint8_t> g_command;
// Each length is at least 2, so the instruction byte at index 1 of g_command is part of the
// command, and at most 250, which stays inside its 256 bytes.
constexpr int kLengths[] = {2, 5, 16, 32, 64, 128, 192, 250};

}  // namespace

bool check_calls()
{
    bool ok = true;
    for (const Case &c : kCases) {
        prepare(c.channel);
        if (const int16_t s = c.call(); s != c.expected) {
            std::fprintf(stderr, "%s: status %d, expected %d\n", c.name, s, c.expected);
            ok = false;
        }
    }
    TALVO_Calypso_Disconnect();
    return ok;
}

void register_call_benchmarks(RatioReport &report)
{
    const std::string baseline = "driver call that does nothing";
    report.set_baseline(baseline);
    repeat(benchmark::RegisterBenchmark((baseline + "/" + kModes[0]).c_str(),
                                        [](benchmark::State &state) {
                                            for (auto _ : state)
                                                benchmark::DoNotOptimize(TALVO_ControlRF(1));
                                        }));

    for (const Case &c : kCases) {
        // Measured now, at registration, with one real call. The driver counts no contact slot
        // traffic, and 0 makes the report print dashes.
        report.add_call(c.name, c.channel == kContactSlot ? 0 : air_time_us(c));
        register_modes(c.name, [&c](benchmark::State &state, Tracing tracing) {
            run(state, c.channel, c.call, c.expected, tracing);
        });
    }

    g_command.assign(256, 0x5A);
    // The driver has no special answer for instruction 0xDC and gives the bare 90 00, so the reply
    // is 2 bytes at every length and only the command's size varies.
    g_command[0] = 0x94;
    g_command[1] = 0xDC;
    for (const int length : kLengths) {
        const std::string row = "TALVO_Calypso_Exchange of " + std::to_string(length) + " bytes";
        report.add_length(row, length);
        register_modes(row, [length](benchmark::State &state, Tracing tracing) {
            const auto exchange = [length] {
                g_buf.len = g_buf.ans.size();
                return TALVO_Calypso_Exchange(g_command.data(), static_cast<uint16_t>(length),
                                              g_buf.ans.data(), &g_buf.len);
            };
            run(state, TALVO_CHANNEL_TCL, exchange, 0, tracing);
        });
    }
}

}  // namespace bench
