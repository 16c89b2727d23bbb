// Every exported function that receives an answer, with every answer length
// from 0 to the capacity the library offered, one beyond it, and 65535. The
// driver writes no more than the capacity but reports the length. Whatever it
// reports, the caller is given what it would be given by a driver reporting
// just what it wrote: the same statuses, lengths and bytes. No length handed
// back exceeds the caller's capacity, nothing is written past a caller's
// buffer, and in the sanitizer build any read beyond a buffer fails the test.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "library_test.h"

namespace {

using fake::Fn;

// The answer code a B-prime card gives to a request's command or control byte.
uint8_t bprime_answer_code(uint8_t request)
{
    switch (request) {
    case 0x0B:
        return 0x07;  // APGEN
    case 0x0F:
    case 0x03:
        return 0x01;  // ATTRIB, DISC
    default:
        return static_cast<uint8_t>(0x40 + (request & 0x0E));  // data frames
    }
}

// n bytes, or as many as the capacity takes, shaped so that the library
// reads on: an APDU answer ends in 90 00, a B-prime frame carries the right
// address and answer code. The driver reports n, or with `honest` the
// number of bytes it wrote.
fake::Reply reply(const fake::Call &call, unsigned n, bool honest)
{
    if (call.fn == Fn::B_SelectAny)
        return {0, Bytes(12, 0x42)};
    const unsigned written = std::min(n, call.capacity);
    Bytes bytes(written, 0x5A);
    if (call.fn == Fn::B_Exchange) {
        if (written >= 1)
            bytes[0] = call.bytes[0];
        if (written >= 2)
            bytes[1] = bprime_answer_code(call.bytes[1]);
        if (written >= 3)
            bytes[2] = static_cast<uint8_t>(written - 4);
    } else if (written >= 2) {
        bytes[written - 2] = 0x90;
        bytes[written - 1] = 0x00;
    }
    return {0, bytes, honest ? -1 : static_cast<int>(n)};
}

// What a row's calls gave the caller, in order: statuses, lengths, the
// bytes of its buffers.
using Outcome = std::string;

void add_status(Outcome &out, int status)
{
    out += " rc=" + std::to_string(status);
}

void add_length(Outcome &out, unsigned len)
{
    out += " len=" + std::to_string(len);
}

inline constexpr uint8_t kUnwritten = 0xE7;
inline constexpr std::size_t kGuardSize = 16;

// A caller's buffer of N bytes followed by guard bytes, all kUnwritten.
template <std::size_t N>
struct Guarded {
    static constexpr std::size_t size = N;
    std::array<uint8_t, N + kGuardSize> bytes;

    Guarded() { bytes.fill(kUnwritten); }
    uint8_t *data() { return bytes.data(); }

    // Its bytes to the outcome; nothing may have been written past them.
    void add_to(Outcome &out) const
    {
        out += " [";
        char hex[3];
        for (std::size_t i = 0; i < N; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
            out += hex;
        }
        out += "]";
        EXPECT_TRUE(
            std::all_of(bytes.begin() + N, bytes.end(), [](uint8_t b) { return b == kUnwritten; }))
            << "written past a buffer of " << N << " bytes";
    }
};

// The status a SAM command must give when the SAM's answer of n bytes (90 00
// last) meets a buffer of `capacity`: too short without a status word, else
// what a command of `result` bytes makes of its length (0: any length will
// do; with `longer`, at least the result).
int sam_status(unsigned n, unsigned capacity, unsigned result = 0, bool longer = false)
{
    const unsigned written = std::min(n, capacity);
    if (written < 2)
        return TALVO_E_TOO_SHORT;
    if (result == 0)
        return TALVO_OK;
    const bool fits = longer ? written >= result + 2 : written == result + 2;
    return fits ? TALVO_OK : TALVO_E_CONTENT;
}

constexpr uint8_t kChannels[] = {TALVO_CHANNEL_TCL, TALVO_CHANNEL_BPRIME, 2};

struct Row {
    const char *name;
    std::function<void(unsigned n, Outcome &out)> run;
};

// READ RECORD through `exchange` into ans; its status and the length it
// handed back go to the outcome, and the length is returned.
template <std::size_t N>
uint16_t exchange_into(Guarded<N> &ans, Outcome &out,
                       int16_t(TALVO_CALL *exchange)(const uint8_t *, uint16_t, uint8_t *,
                                                     uint16_t *))
{
    const uint8_t cmd[5] = {0x94, 0xB2, 0x01, 0x44, 0x1D};
    uint16_t len = N;
    const int16_t s = exchange(cmd, sizeof cmd, ans.data(), &len);
    add_status(out, s);
    if (s == 0) {
        EXPECT_LE(len, N);
    }
    add_length(out, len);
    ans.add_to(out);
    return len;
}

// APGEN's data into a buffer of N bytes: smaller than a frame's, or the
// most its one-byte count can say (255), which a whole frame fits.
template <std::size_t N>
void apgen_into(Outcome &out)
{
    Guarded<N> data;
    uint8_t len = N;
    Guarded<4> uid;
    add_status(out, TALVO_Calypso_APGEN(0, 1, 1, 0xFF, data.data(), &len, uid.data()));
    EXPECT_LE(len, N);
    add_length(out, len);
    data.add_to(out);
    uid.add_to(out);
}

// COM_R, or COM_RA, with READ RECORD, its response into a buffer of N bytes.
template <std::size_t N>
void com_r_into(Outcome &out, bool with_uid)
{
    const uint8_t apdu[5] = {0x94, 0xB2, 0x01, 0x44, 0x1D};
    const uint8_t uid[4] = {1, 2, 3, 4};
    Guarded<N> resp;
    uint8_t len = N;
    add_status(out,
               with_uid
                   ? TALVO_Calypso_COM_RA(0x0A, 0x0A, uid, apdu, sizeof apdu, resp.data(), &len)
                   : TALVO_Calypso_COM_R(0x0A, 0x0A, apdu, sizeof apdu, resp.data(), &len));
    EXPECT_LE(len, N);
    add_length(out, len);
    resp.add_to(out);
}

void open_session(Outcome &out)
{
    const uint8_t challenge[4] = {1, 2, 3, 4};
    Guarded<62> answer;
    uint16_t answer_len = 0;
    const int16_t s = TALVO_Calypso_OpenSecureSession(0, 0, challenge, answer.data(), &answer_len);
    add_status(out, s);
    if (s == 0) {
        EXPECT_LE(answer_len, answer.size);
    }
    add_length(out, answer_len);
    answer.add_to(out);
}

const std::vector<Row> &rows()
{
    static const std::vector<Row> all = {
        {"SamConnect",
         [](unsigned n, Outcome &out) {
             Guarded<32> atr;
             uint16_t len = atr.size;
             const int16_t s = TALVO_CalypsoSam_Connect(atr.data(), &len);
             EXPECT_EQ(s, 0);
             EXPECT_EQ(len, std::min<unsigned>(n, atr.size));
             add_status(out, s);
             add_length(out, len);
             atr.add_to(out);
         }},
        {"SamExchange",
         [](unsigned n, Outcome &out) {
             Guarded<40> ans;
             EXPECT_EQ(exchange_into(ans, out, TALVO_CalypsoSam_Exchange),
                       std::min<unsigned>(n, ans.size));
             EXPECT_EQ(out.substr(0, 5), " rc=0") << "an exchange judges nothing";
         }},
        {"SelectDiversifier",
         [](unsigned n, Outcome &out) {
             const uint8_t d[8] = {};
             const int16_t s = TALVO_CalypsoSam_SelectDiversifier(d);
             EXPECT_EQ(s, sam_status(n, 64));
             add_status(out, s);
         }},
        {"GetChallenge",
         [](unsigned n, Outcome &out) {
             Guarded<4> c;
             const int16_t s = TALVO_CalypsoSam_GetChallenge(c.data());
             EXPECT_EQ(s, sam_status(n, 64, 4));
             add_status(out, s);
             c.add_to(out);
         }},
        {"DigestInit",
         [](unsigned n, Outcome &out) {
             const uint8_t data[10] = {};
             int16_t s = TALVO_CalypsoSam_DigestInit(0x30, 0x79, data, sizeof data);
             EXPECT_EQ(s, sam_status(n, 256));
             add_status(out, s);
             s = TALVO_CalypsoSam_DigestInit_Old(1, data, sizeof data);
             EXPECT_EQ(s, sam_status(n, 256));
             add_status(out, s);
             s = TALVO_CalypsoSam_DigestUpdate(data, sizeof data);
             EXPECT_EQ(s, sam_status(n, 128));
             add_status(out, s);
         }},
        {"DigestCloseAndAuthenticate",
         [](unsigned n, Outcome &out) {
             Guarded<4> mac;
             int16_t s = TALVO_CalypsoSam_DigestClose(mac.data());
             EXPECT_EQ(s, sam_status(n, 64, 4, true));
             add_status(out, s);
             mac.add_to(out);
             s = TALVO_CalypsoSam_DigestAuthenticate(mac.data());
             EXPECT_EQ(s, sam_status(n, 64));
             add_status(out, s);
         }},
        {"Apgen",
         [](unsigned, Outcome &out) {
             apgen_into<64>(out);
             apgen_into<255>(out);
         }},
        {"AttribAndDisc",
         [](unsigned n, Outcome &out) {
             // The acknowledgement is the address, its code and the check
             // bytes, and nothing more, whatever length is reported.
             const int expected = n == 4 ? TALVO_OK : TALVO_E_BPRIME_LENGTH;
             const uint8_t uid[4] = {1, 2, 3, 4};
             int16_t s = TALVO_Calypso_ATTRIB(0x0A, 0x0A, uid);
             EXPECT_EQ(s, expected);
             add_status(out, s);
             s = TALVO_Calypso_DISC(0x0A, 0x0A);
             EXPECT_EQ(s, expected);
             add_status(out, s);
         }},
        {"ComRAndComRa",
         [](unsigned, Outcome &out) {
             com_r_into<64>(out, false);
             com_r_into<64>(out, true);
             com_r_into<255>(out, false);
             com_r_into<255>(out, true);
         }},
        {"ConnectOnEachChannel",
         [](unsigned, Outcome &out) {
             for (const uint8_t channel : kChannels) {
                 Guarded<8> serial;
                 add_status(out, TALVO_Calypso_Select(channel));
                 add_status(out, TALVO_Calypso_Connect(serial.data()));
                 serial.add_to(out);
                 out += " sw=" + std::to_string(TALVO_Calypso_SW());
                 add_status(out, TALVO_Calypso_Disconnect());
             }
         }},
        {"ExchangeOnEachChannel",
         [](unsigned, Outcome &out) {
             for (const uint8_t channel : kChannels) {
                 Guarded<64> ans;
                 add_status(out, TALVO_Calypso_Select(channel));
                 exchange_into(ans, out, TALVO_Calypso_Exchange);
                 out += " sw=" + std::to_string(TALVO_Calypso_SW());
             }
         }},
        {"SessionOnEachChannel",
         [](unsigned, Outcome &out) {
             for (const uint8_t channel : kChannels) {
                 Guarded<64> ans;
                 add_status(out, TALVO_Calypso_Select(channel));
                 open_session(out);
                 exchange_into(ans, out, TALVO_Calypso_Exchange);
                 const uint8_t mac[4] = {};
                 Guarded<4> card_mac;
                 add_status(out, TALVO_Calypso_CloseSecureSession(mac, card_mac.data()));
                 card_mac.add_to(out);
             }
         }},
    };
    return all;
}

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class AnswerBounds : public LibraryTest, public ::testing::WithParamInterface<Row> {};

TEST_P(AnswerBounds, EveryLengthUpToTheCapacityAndBeyond)
{
    const Row &row = GetParam();
    std::vector<unsigned> lengths;
    for (unsigned n = 0; n <= 257; ++n)  // 256: the largest capacity the library offers
        lengths.push_back(n);
    lengths.push_back(65535);

    for (const unsigned n : lengths) {
        SCOPED_TRACE("answers of " + std::to_string(n));
        // Tracing reads every byte of a frame; on where a capacity is reached.
        const bool traced = n < 3 || n >= 250 || n % 32 <= 1 || n % 40 <= 1;
        if (traced)
            start_trace();
        else
            TALVO_Calypso_SetTraceFile(nullptr);
        Outcome honest;
        fake::answer_unscripted([n](const fake::Call &call) { return reply(call, n, true); });
        row.run(n, honest);
        Outcome reported;
        fake::answer_unscripted([n](const fake::Call &call) { return reply(call, n, false); });
        row.run(n, reported);
        EXPECT_EQ(reported, honest) << "a driver reporting more than it wrote";
    }
    TALVO_Calypso_SetTraceFile(nullptr);
    fake::answer_unscripted(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, AnswerBounds, ::testing::ValuesIn(rows()),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
