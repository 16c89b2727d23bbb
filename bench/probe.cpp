// Runs one whole secure session, or card exchanges, on the simulated reader
// and nothing else, for counting what the library does under callgrind
// (instructions) or strace (system calls):
//
//   talvo_probe session [tcl|bprime|SLOT] [TRACE]   one whole secure session
//   talvo_probe exchange N [TRACE]                  connect, then N READ RECORDs
//   talvo_probe failures [TRACE]                    two calls that fail
//
// TRACE is a trace target; without it tracing stays off. The exit code is 0
// when every call gave the status expected of it.
//
// A session comes after one other, untraced, on the same card and SAM: what
// the process does once (the crypto library's start) and the card does at
// its first session (deriving its keys) is in that first one, and the one
// counted is the steady state. library_instructions.sh drops the costs
// before count_from_here().
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "session.h"
#include "talvo_calypso.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace {

using bench::kReadEvent;

bool place(uint8_t channel)
{
    int16_t s = 0;
    if (channel == TALVO_CHANNEL_TCL)
        s = TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0);
    else if (channel == TALVO_CHANNEL_BPRIME)
        s = TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0);
    else
        s = TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, channel);
    return s == 0 && TALVO_Calypso_Select(channel) == 0;
}

bool exchanges(long count)
{
    std::array<uint8_t, 8> serial{};
    if (TALVO_Calypso_Connect(serial.data()) != 0)
        return false;
    bool ok = true;
    std::array<uint8_t, 64> ans{};
    for (long i = 0; i < count; ++i) {
        uint16_t ans_len = ans.size();
        ok = TALVO_Calypso_Exchange(kReadEvent.data(), kReadEvent.size(), ans.data(), &ans_len) ==
                 0 &&
             ans_len == bench::kRecordSize + 2 && ok;
    }
    return TALVO_Calypso_Disconnect() == 0 && ok;
}

// A SAM slot with nothing in it, and a card exchange with no card connected:
// each writes a failure line.
bool failures()
{
    std::array<uint8_t, 64> atr{};
    uint16_t atr_len = atr.size();
    std::array<uint8_t, 64> ans{};
    uint16_t ans_len = ans.size();
    const bool ok =
        TALVO_CalypsoSam_Select(4) == 0 && TALVO_CalypsoSam_Connect(atr.data(), &atr_len) != 0 &&
        TALVO_Calypso_Exchange(kReadEvent.data(), kReadEvent.size(), ans.data(), &ans_len) != 0;
    return TALVO_CalypsoSam_Select(1) == 0 && ok;
}

bool parse_channel(const char *text, uint8_t &channel)
{
    const std::string_view name = text;
    if (name == "tcl") {
        channel = TALVO_CHANNEL_TCL;
        return true;
    }
    if (name == "bprime") {
        channel = TALVO_CHANNEL_BPRIME;
        return true;
    }
    char *end = nullptr;
    const long slot = std::strtol(text, &end, 10);
    channel = static_cast<uint8_t>(slot);
    return *end == '\0' && slot >= 1 && slot <= 4;
}

int usage()
{
    std::fputs("usage: talvo_probe session [tcl|bprime|SLOT] [TRACE]\n"
               "       talvo_probe exchange N [TRACE]\n"
               "       talvo_probe failures [TRACE]\n",
               stderr);
    return 2;
}

}  // namespace

// Where counting starts: callgrind zeroes its counts on entering it
// (--zero-before). Kept out of line and not folded away.
extern "C" __attribute__((noinline)) void count_from_here()
{
    __asm__ volatile("");
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const std::string_view mode = argv[1];
    uint8_t channel = TALVO_CHANNEL_TCL;
    long count = 0;
    const char *trace = nullptr;
    if (mode == "session") {
        if (argc > 2 && !parse_channel(argv[2], channel))
            return usage();
        trace = argc > 3 ? argv[3] : nullptr;
    } else if (mode == "exchange") {
        if (argc < 3)
            return usage();
        count = std::strtol(argv[2], nullptr, 10);
        trace = argc > 3 ? argv[3] : nullptr;
    } else if (mode == "failures") {
        trace = argc > 2 ? argv[2] : nullptr;
    } else {
        return usage();
    }

    if (TALVOSIM_Reset() != 0 || TALVOLINK_Open("sim") != 0 || !place(channel))
        return 1;
    if (mode == "session" && !bench::whole_session(true))
        return 1;
    count_from_here();
    if (!place(channel))
        return 1;
    if (trace != nullptr)
        TALVO_Calypso_SetTraceFile(trace);
    bool ok = false;
    if (mode == "session")
        ok = bench::whole_session();
    else if (mode == "exchange")
        ok = exchanges(count);
    else
        ok = failures();
    TALVO_Calypso_SetTraceFile(nullptr);
    TALVOLINK_Close();
    if (!ok)
        std::fputs("talvo_probe: a call did not give the status expected\n", stderr);
    return ok ? 0 : 1;
}
