// Every exported function that receives an answer, with every answer length
// from 0 to the capacity the library offered, one beyond it, and 65535. The
// driver writes no more than the capacity but reports the length; in the
// sanitizer build any read beyond a buffer fails the test, and no length
// handed back to the caller exceeds the caller's capacity.
#include <functional>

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
// address and answer code.
fake::Reply reply(const fake::Call &call, unsigned n)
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
    return {0, bytes, static_cast<int>(n)};
}

constexpr uint8_t kChannels[] = {TALVO_CHANNEL_TCL, TALVO_CHANNEL_BPRIME, 2};

struct Row {
    const char *name;
    std::function<void()> run;  // checks the lengths it hands back
};

template <std::size_t N>
void exchange_into(uint8_t (&ans)[N],
                   int16_t(TALVO_CALL *exchange)(const uint8_t *, uint16_t, uint8_t *, uint16_t *))
{
    const uint8_t cmd[5] = {0x94, 0xB2, 0x01, 0x44, 0x1D};
    uint16_t len = N;
    if (exchange(cmd, sizeof cmd, ans, &len) == 0) {
        EXPECT_LE(len, N);
    }
}

void open_session()
{
    const uint8_t challenge[4] = {1, 2, 3, 4};
    uint8_t answer[62];
    uint16_t answer_len = 0;
    if (TALVO_Calypso_OpenSecureSession(0, 0, challenge, answer, &answer_len) == 0) {
        EXPECT_LE(answer_len, sizeof answer);
    }
}

const std::vector<Row> &rows()
{
    static const std::vector<Row> all = {
        {"SamConnect",
         [] {
             uint8_t atr[32];
             uint16_t len = sizeof atr;
             if (TALVO_CalypsoSam_Connect(atr, &len) == 0) {
                 EXPECT_LE(len, sizeof atr);
             }
         }},
        {"SamExchange",
         [] {
             uint8_t ans[40];
             exchange_into(ans, TALVO_CalypsoSam_Exchange);
         }},
        {"SelectDiversifier",
         [] {
             const uint8_t d[8] = {};
             TALVO_CalypsoSam_SelectDiversifier(d);
         }},
        {"GetChallenge",
         [] {
             uint8_t c[4];
             TALVO_CalypsoSam_GetChallenge(c);
         }},
        {"DigestInit",
         [] {
             const uint8_t data[10] = {};
             TALVO_CalypsoSam_DigestInit(0x30, 0x79, data, sizeof data);
             TALVO_CalypsoSam_DigestInit_Old(1, data, sizeof data);
             TALVO_CalypsoSam_DigestUpdate(data, sizeof data);
         }},
        {"DigestCloseAndAuthenticate",
         [] {
             uint8_t mac[4];
             TALVO_CalypsoSam_DigestClose(mac);
             TALVO_CalypsoSam_DigestAuthenticate(mac);
         }},
        {"Apgen",
         [] {
             uint8_t data[64];
             uint8_t len = sizeof data;
             uint8_t uid[4];
             TALVO_Calypso_APGEN(0, 1, 1, 0xFF, data, &len, uid);
             EXPECT_LE(len, sizeof data);
         }},
        {"AttribAndDisc",
         [] {
             const uint8_t uid[4] = {1, 2, 3, 4};
             TALVO_Calypso_ATTRIB(0x0A, 0x0A, uid);
             TALVO_Calypso_DISC(0x0A, 0x0A);
         }},
        {"ComRAndComRa",
         [] {
             const uint8_t apdu[5] = {0x94, 0xB2, 0x01, 0x44, 0x1D};
             const uint8_t uid[4] = {1, 2, 3, 4};
             uint8_t resp[64];
             uint8_t len = sizeof resp;
             TALVO_Calypso_COM_R(0x0A, 0x0A, apdu, sizeof apdu, resp, &len);
             EXPECT_LE(len, sizeof resp);
             len = sizeof resp;
             TALVO_Calypso_COM_RA(0x0A, 0x0A, uid, apdu, sizeof apdu, resp, &len);
             EXPECT_LE(len, sizeof resp);
         }},
        {"ConnectOnEachChannel",
         [] {
             uint8_t serial[8];
             for (const uint8_t channel : kChannels) {
                 TALVO_Calypso_Select(channel);
                 TALVO_Calypso_Connect(serial);
                 TALVO_Calypso_Disconnect();
             }
         }},
        {"ExchangeOnEachChannel",
         [] {
             uint8_t ans[64];
             for (const uint8_t channel : kChannels) {
                 TALVO_Calypso_Select(channel);
                 exchange_into(ans, TALVO_Calypso_Exchange);
             }
         }},
        {"SessionOnEachChannel",
         [] {
             uint8_t ans[64];
             for (const uint8_t channel : kChannels) {
                 TALVO_Calypso_Select(channel);
                 open_session();
                 exchange_into(ans, TALVO_Calypso_Exchange);
                 const uint8_t mac[4] = {};
                 uint8_t card_mac[4];
                 TALVO_Calypso_CloseSecureSession(mac, card_mac);
             }
         }},
    };
    return all;
}

class AnswerBounds : public LibraryTest {};

TEST_F(AnswerBounds, EveryLengthUpToTheCapacityAndBeyond)
{
    std::vector<unsigned> lengths;
    for (unsigned n = 0; n <= 257; ++n)  // 256: the largest capacity the library offers
        lengths.push_back(n);
    lengths.push_back(65535);

    for (const unsigned n : lengths) {
        // Tracing reads every byte of a frame; on where a capacity is reached.
        const bool traced = n < 3 || n >= 250 || n % 32 <= 1 || n % 40 <= 1;
        if (traced)
            start_trace();
        else
            TALVO_Calypso_SetTraceFile(nullptr);
        fake::answer_unscripted([n](const fake::Call &call) { return reply(call, n); });
        for (const Row &row : rows()) {
            SCOPED_TRACE(std::string(row.name) + " with answers of " + std::to_string(n));
            row.run();
        }
    }
    TALVO_Calypso_SetTraceFile(nullptr);
    fake::answer_unscripted(nullptr);
}

}  // namespace
