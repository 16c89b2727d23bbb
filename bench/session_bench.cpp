// Whole secure sessions on the simulated reader, per channel: the library's
// work and the simulator's (cryptography included), no hardware.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "talvo_calypso.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace {

// Runs one session that only reads, with no record appended; the && chain stops at the first call
// that fails, so no later step works on data that was not filled in.
bool session()
{
    std::array<uint8_t, 64> atr{};
    uint16_t atr_len = atr.size();
    std::array<uint8_t, 8> serial{};
    std::array<uint8_t, 4> challenge{}, sam_mac{}, card_mac{};
    std::array<uint8_t, 62> open{};
    uint16_t open_len = 0;
    const std::array<uint8_t, 5> read = {0x94, 0xB2, 0x01, TALVOSIM_SFI_EVENT_LOG << 3 | 4, 29};
    std::array<uint8_t, 64> ans{};
    uint16_t ans_len = ans.size();
    const bool ok = TALVO_CalypsoSam_Connect(atr.data(), &atr_len) == 0 &&
                    TALVO_Calypso_Connect(serial.data()) == 0 &&
                    TALVO_CalypsoSam_SelectDiversifier(serial.data()) == 0 &&
                    TALVO_CalypsoSam_GetChallenge(challenge.data()) == 0 &&
                    TALVO_Calypso_OpenSecureSession(1 << 3 | 3, TALVOSIM_SFI_CONTRACTS << 3,
                                                    challenge.data(), open.data(), &open_len) == 0 &&
                    TALVO_CalypsoSam_DigestInit(0x30, 0x79, open.data(), open_len) == 0 &&
                    TALVO_Calypso_Exchange(read.data(), read.size(), ans.data(), &ans_len) == 0 &&
                    TALVO_CalypsoSam_DigestClose(sam_mac.data()) == 0 &&
                    TALVO_Calypso_CloseSecureSession(sam_mac.data(), card_mac.data()) == 0 &&
                    TALVO_CalypsoSam_DigestAuthenticate(card_mac.data()) == 0;
    // Both disconnects run after a failed step too. Their results do not reach the return value.
    TALVO_Calypso_Disconnect();
    TALVO_CalypsoSam_Disconnect();
    return ok;
}

void BM_WholeSession(benchmark::State &state)
{
    // The benchmark's argument is the channel itself, and it also decides which kind of simulated
    // card is placed.
    const auto channel = static_cast<uint8_t>(state.range(0));
    TALVOSIM_Reset();
    TALVOLINK_Open("sim");
    if (channel == TALVO_CHANNEL_TCL)
        TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0);
    else if (channel == TALVO_CHANNEL_BPRIME)
        TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0);
    else
        TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, channel);
    // Chosen once, outside the timed loop: TALVO_Calypso_Connect takes no channel and uses this
    // one in each session.
    TALVO_Calypso_Select(channel);
    for (auto _ : state) {
        // SkipWithError only marks the run as failed; the break is what leaves the loop.
        if (!session()) {
            state.SkipWithError("session failed");
            break;
        }
    }
    TALVOLINK_Close();
}
BENCHMARK(BM_WholeSession)->Arg(TALVO_CHANNEL_TCL)->Arg(TALVO_CHANNEL_BPRIME)->Arg(2);

// Times a single record read with and without a trace file. The connection is made before the
// loop, so the difference between the two runs is the cost of tracing.
void BM_TracedExchange(benchmark::State &state)
{
    TALVOSIM_Reset();
    TALVOLINK_Open("sim");
    TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0);
    TALVO_Calypso_Select(TALVO_CHANNEL_TCL);
    std::array<uint8_t, 8> serial{};
    TALVO_Calypso_Connect(serial.data());
    // Argument 1 traces to /dev/null, which counts the work of writing the trace but no disk.
    TALVO_Calypso_SetTraceFile(state.range(0) != 0 ? "/dev/null" : nullptr);
    const std::array<uint8_t, 5> read = {0x94, 0xB2, 0x01, TALVOSIM_SFI_EVENT_LOG << 3 | 4, 29};
    std::array<uint8_t, 64> ans{};
    for (auto _ : state) {
        // Set back to the full 64 bytes for each exchange, since the call gets its address and may
        // leave another length in it.
        uint16_t ans_len = ans.size();
        benchmark::DoNotOptimize(TALVO_Calypso_Exchange(read.data(), read.size(), ans.data(), &ans_len));
    }
    // The setting belongs to no handle, so it would otherwise carry over into whatever runs next
    // in this process.
    TALVO_Calypso_SetTraceFile(nullptr);
    TALVO_Calypso_Disconnect();
    TALVOLINK_Close();
}
BENCHMARK(BM_TracedExchange)->Arg(0)->Arg(1);

}  // namespace
