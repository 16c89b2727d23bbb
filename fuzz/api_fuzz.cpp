// The exported card, SAM and B-prime functions behind a fuzzed driver. The
// input chooses the trace target, then a sequence of calls with their
// arguments (lengths 0..300, capacities 0..65535, null or given pointers,
// one buffer for command and answer), and the driver's replies between them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/state.h"
#include "fuzzed_driver.h"
#include "talvo_calypso.h"

namespace {

using Buffer = std::vector<uint8_t>;

// A buffer of exactly n bytes from the input, so that the sanitizer sees a
// read or write one byte beyond it.
Buffer buffer(fuzz::Input &in, std::size_t n)
{
    Buffer b(n);
    in.fill(b);
    return b;
}

// An empty vector's data() may itself be null, so a length of 0 can hand over a null pointer even
// when null is false.
uint8_t *maybe(Buffer &b, bool null)
{
    return null ? nullptr : b.data();
}

// The remainder by 301 gives 0..300, so lengths on both sides of 255, the most one byte can hold,
// turn up: 255 stays 255, 300 stays 300 and 301 becomes 0.
uint16_t length(fuzz::Input &in)
{
    return static_cast<uint16_t>(in.u16() % 301);
}

// One byte gives a capacity of 0..254. The value 0xFF is an escape that draws a 16-bit capacity
// instead, so small buffers stay common while 255 and above remain reachable.
uint16_t capacity(fuzz::Input &in)
{
    const uint8_t b = in.byte();
    return b == 0xFF ? in.u16() : b;
}

// Calls abort() directly because assert() vanishes when NDEBUG is defined; the fuzzer records the
// abort as a crash for that input.
void need(bool condition)
{
    if (!condition)
        std::abort();
}

// Built on the first call and then kept. The process id in the name keeps fuzzing processes that
// run side by side from sharing one file.
const std::string &trace_file()
{
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("talvo-api-fuzz-" + std::to_string(getpid()) + ".trace"))
                                        .string();
    return path;
}

void set_trace(fuzz::Input &in)
{
    // Of the eight remainders, one picks the file, one the empty string and six the null pointer,
    // so most picks do no file work.
    switch (in.byte() % 8) {
    case 0:
        std::remove(trace_file().c_str());
        TALVO_Calypso_SetTraceFile(trace_file().c_str());
        break;
    case 1:
        TALVO_Calypso_SetTraceFile("");
        break;
    default:
        TALVO_Calypso_SetTraceFile(nullptr);
        break;
    }
}

// An APDU exchange, card or SAM: command, answer, lengths; command and
// answer in one buffer when the input says so.
template <typename Exchange>
void apdu(fuzz::Input &in, Exchange exchange)
{
    // Bit 0 makes the command null, bit 1 the answer, bit 2 the length pointer; bit 3 selects the
    // shared buffer and overrides the other three. The lengths are passed unchanged, so nulls = 1
    // can pair a null command with cmd_len 300.
    const uint8_t nulls = in.byte();
    const uint16_t cmd_len = length(in);
    const uint16_t cap = capacity(in);
    Buffer cmd = buffer(in, cmd_len);
    uint16_t ans_len = cap;
    if (nulls & 8) {
        // The shared buffer must hold the longer of the two: cmd_len 5 with cap 256 gives 256
        // bytes, and cmd_len 300 with cap 20 gives 300 while ans_len still announces 20.
        Buffer one(std::max(cmd_len, cap));
        std::copy(cmd.begin(), cmd.end(), one.begin());
        const int16_t s = exchange(one.data(), cmd_len, one.data(), &ans_len);
        need(s != 0 || ans_len <= cap);
        return;
    }
    Buffer ans(cap);
    const int16_t s = exchange(maybe(cmd, nulls & 1), cmd_len, maybe(ans, nulls & 2),
                               (nulls & 4) ? nullptr : &ans_len);
    // The length is checked only when the status is 0. With a null length pointer ans_len keeps
    // the value cap, so the check holds by itself.
    need(s != 0 || ans_len <= cap);
}

void call(fuzz::Input &in)
{
    // The divisor must equal the number of operations, 0..26 here. Changing it also changes which
    // call the existing corpus inputs reach.
    const uint8_t op = in.byte() % 27;
    switch (op) {
    case 0:
        set_trace(in);
        break;
    case 1:
        TALVO_CalypsoSam_Select(in.byte());
        break;
    case 2: {
        const uint8_t nulls = in.byte();
        const uint16_t cap = capacity(in);
        Buffer atr(cap);
        uint16_t atr_len = cap;
        const int16_t s =
            TALVO_CalypsoSam_Connect(maybe(atr, nulls & 1), (nulls & 2) ? nullptr : &atr_len);
        need(s != 0 || atr_len <= cap);
        break;
    }
    case 3:
        TALVO_CalypsoSam_Disconnect();
        break;
    case 4:
        apdu(in, TALVO_CalypsoSam_Exchange);
        break;
    case 5:
        TALVO_CalypsoSam_SW();
        break;
    case 6: {
        const bool null = in.flag();
        Buffer d = buffer(in, 8);
        TALVO_CalypsoSam_SelectDiversifier(maybe(d, null));
        break;
    }
    case 7: {
        // The function gets no length for this buffer, so its exact size of 4 is what exposes a
        // longer write.
        Buffer c(4);
        TALVO_CalypsoSam_GetChallenge(maybe(c, in.flag()));
        break;
    }
    case 8:
    case 9:
    case 10: {
        // All three operations draw the same fields, though DigestInit_Old ignores version and
        // DigestUpdate ignores key and version; the input layout is thus the same for each.
        const bool null = in.flag();
        const uint8_t key = in.byte();
        const uint8_t version = in.byte();
        const uint16_t len = length(in);
        Buffer data = buffer(in, len);
        if (op == 8)
            TALVO_CalypsoSam_DigestInit(key, version, maybe(data, null), len);
        else if (op == 9)
            TALVO_CalypsoSam_DigestInit_Old(key, maybe(data, null), len);
        else
            TALVO_CalypsoSam_DigestUpdate(maybe(data, null), len);
        break;
    }
    case 11: {
        Buffer mac(4);
        TALVO_CalypsoSam_DigestClose(maybe(mac, in.flag()));
        break;
    }
    case 12: {
        const bool null = in.flag();
        Buffer mac = buffer(in, 4);
        TALVO_CalypsoSam_DigestAuthenticate(maybe(mac, null));
        break;
    }
    case 13:
        TALVO_ConfigureForCalypso();
        break;
    case 14: {
        // Bits 0 to 2 choose null pointers for data, length and uid; bits 3 and 4 are passed on as
        // plain arguments.
        const uint8_t nulls = in.byte();
        const uint8_t address = in.byte();
        const uint8_t param = in.byte();
        const uint8_t cap = in.byte();
        Buffer data(cap);
        Buffer uid(4);
        uint8_t data_len = cap;
        const int16_t s =
            TALVO_Calypso_APGEN(address, nulls & 8, nulls & 16, param, maybe(data, nulls & 1),
                                (nulls & 2) ? nullptr : &data_len, maybe(uid, nulls & 4));
        need(s != 0 || data_len <= cap);
        break;
    }
    case 15: {
        const bool null = in.flag();
        Buffer uid = buffer(in, 4);
        TALVO_Calypso_ATTRIB(in.byte(), in.byte(), maybe(uid, null));
        break;
    }
    case 16:
        TALVO_Calypso_DISC(in.byte(), in.byte());
        break;
    case 17:
        TALVO_Calypso_WAIT();
        break;
    case 18:
    case 19: {
        const uint8_t nulls = in.byte();
        const uint8_t low = in.byte();
        const uint8_t high = in.byte();
        const auto len = static_cast<uint8_t>(in.byte());
        const uint8_t cap = in.byte();
        Buffer apdu_bytes = buffer(in, len);
        // Drawn for both operations although only COM_RA takes it, so that both read the input
        // alike.
        Buffer uid = buffer(in, 4);
        Buffer resp(cap);
        uint8_t resp_len = cap;
        uint8_t *count = (nulls & 4) ? nullptr : &resp_len;
        if (op == 18)
            TALVO_Calypso_COM_R(low, high, maybe(apdu_bytes, nulls & 1), len,
                                maybe(resp, nulls & 2), count);
        else
            TALVO_Calypso_COM_RA(low, high, maybe(uid, nulls & 8), maybe(apdu_bytes, nulls & 1),
                                 len, maybe(resp, nulls & 2), count);
        // No status is consulted here, so the length must stay within cap after a failed exchange
        // too. A null count leaves resp_len at cap.
        need(resp_len <= cap);
        break;
    }
    case 20: {
        static constexpr uint8_t kChannels[] = {TALVO_CHANNEL_TCL, TALVO_CHANNEL_BPRIME, 1, 2};
        const uint8_t b = in.byte();
        // Bytes below 0xF0 pick from the table, so 5 gives entry 1, TALVO_CHANNEL_BPRIME;
        // 0xF0..0xFF go through as they are, to try other channel values.
        TALVO_Calypso_Select(b < 0xF0 ? kChannels[b % 4] : b);
        break;
    }
    case 21: {
        Buffer serial(8);
        TALVO_Calypso_Connect(maybe(serial, in.flag()));
        break;
    }
    case 22:
        TALVO_Calypso_Disconnect();
        break;
    case 23:
        TALVO_Calypso_SW();
        break;
    case 24:
        apdu(in, TALVO_Calypso_Exchange);
        break;
    case 25: {
        const uint8_t nulls = in.byte();
        const uint8_t p1 = in.byte();
        const uint8_t p2 = in.byte();
        Buffer challenge = buffer(in, 4);
        Buffer answer(62);  // the room the header asks for
        // Starts far above the buffer size, so the check below passes on success only if the
        // function stored a length of at most 62. With a null length pointer the value stays
        // 0xFFFF, which is why that case is exempt.
        uint16_t answer_len = 0xFFFF;
        const int16_t s = TALVO_Calypso_OpenSecureSession(p1, p2, maybe(challenge, nulls & 1),
                                                          maybe(answer, nulls & 2),
                                                          (nulls & 4) ? nullptr : &answer_len);
        need(s != 0 || (nulls & 4) || answer_len <= answer.size());
        break;
    }
    case 26: {
        const uint8_t nulls = in.byte();
        Buffer mac = buffer(in, 4);
        Buffer card_mac(4);
        TALVO_Calypso_CloseSecureSession(maybe(mac, nulls & 1), maybe(card_mac, nulls & 2));
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    // A fresh library state for every input, as a freshly loaded library has.
    talvo::g_state = talvo::CalypsoState{};
    fuzz::Input in(data, size);
    // The driver is given the same Input that the calls draw from, so it has to be set before the
    // first call.
    fuzz::use_driver_input(&in);
    set_trace(in);
    // The limit of 64 bounds the time one input can take; an input used up earlier ends the loop
    // sooner.
    for (int calls = 0; calls < 64 && !in.empty(); ++calls)
        call(in);
    // Tracing is switched off before the file is removed, so that neither the setting nor the file
    // carries over to the next input. If no file was made, remove() just fails and its result is
    // ignored.
    TALVO_Calypso_SetTraceFile(nullptr);
    std::remove(trace_file().c_str());
    return 0;
}
