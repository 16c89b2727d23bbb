#include "card/secure_session.h"

#include <array>
#include <cstring>

#include "calypso/instructions.h"
#include "card/exchange.h"
#include "card/ratification.h"
#include "core/state.h"
#include "core/status_word.h"
#include "core/trace.h"

namespace talvo::card {
namespace {

// The command is built in it, the answer received into it; so at most 62
// data bytes and the status word come back.
constexpr uint16_t kSessionBufferSize = 64;
using SessionBuffer = std::array<uint8_t, kSessionBufferSize>;

constexpr std::size_t kValueSize = kSignatureSize;
constexpr std::size_t kCommandSize = 5 + kValueSize;

// Offsets in a command header: CLA INS P1 P2 P3.
constexpr std::size_t kP1 = 2;
constexpr std::size_t kP2 = 3;
constexpr std::size_t kLe = 4;  // P3 of GET RESPONSE

using Header = std::array<uint8_t, 5>;
// P1, P2 set per call.
constexpr Header kOpenHeader = {calypso::kClassCalypso, calypso::kInsOpenSession, 0x00, 0x00, 0x04};
constexpr Header kCloseHeader = {calypso::kClassCalypso, calypso::kInsCloseSession, 0x00, 0x00,
                                 0x04};
// Le set per call.
constexpr Header kGetResponse = {calypso::kClassIso, calypso::kInsGetResponse, 0x00, 0x00, 0x00};
// 6C xx alone: ask again with Le xx.
constexpr uint8_t kSwMoreData = calypso::sw1(calypso::kSwWrongLe);

// A card may answer 6C xx to GET RESPONSE again and again; after this many
// the last answer is judged as the final one.
constexpr int kMaxGetResponses = 4;

constexpr SwMapping kOpenTable[] = {
    {calypso::kSwBufferFull, status::TALVO_E_OPEN_EXECUTION},
    {calypso::kSwWrongLength, status::TALVO_E_LENGTH},
    {calypso::kSwConditions, status::TALVO_E_OPEN_CONDITIONS},
    {calypso::kSwNotSupported, status::TALVO_E_NOT_SUPPORTED},
    {calypso::kSwFileNotFound, status::TALVO_E_PARAMETERS},
    {calypso::kSwRecordNotFound, status::TALVO_E_PARAMETERS},
    {calypso::kSwWrongParameters, status::TALVO_E_PARAMETERS},
};

constexpr SwMapping kCloseTable[] = {
    {calypso::kSwWrongLength, status::TALVO_E_LENGTH},
    {calypso::kSwSecurity, status::TALVO_E_SECURITY},
    {calypso::kSwConditions, status::TALVO_E_CLOSE_CONDITIONS},
    {calypso::kSwWrongParameters, status::TALVO_E_PARAMETERS},
};

Status send_command(SessionBuffer &buf, std::span<const uint8_t, 5> header,
                    std::span<const uint8_t, kValueSize> value, uint16_t &len)
{
    std::memcpy(buf.data(), header.data(), header.size());
    std::memcpy(buf.data() + header.size(), value.data(), kValueSize);
    return exchange(std::span(buf).first<kCommandSize>(), buf, len);
}

// While the card answers 6C xx alone, asks for the answer with GET RESPONSE:
// Le 00 first, then the last byte of the previous answer.
Status get_response_loop(SessionBuffer &buf, uint16_t &len, const char *function)
{
    uint8_t le = 0x00;
    for (int round = 0; round < kMaxGetResponses && len == 2 && buf[0] == kSwMoreData; ++round) {
        std::memcpy(buf.data(), kGetResponse.data(), kGetResponse.size());
        buf[kLe] = le;
        const Status s = exchange(std::span(buf).first<kGetResponse.size()>(), buf, len);
        if (s != 0) {
            Calypso_Trace("%s:TALVO_Calypso_Exchange(GET RESP):rc=%d", function, s);
            return s;
        }
        le = len > 0 ? buf[len - 1] : 0x00;
    }
    return status::TALVO_OK;
}

// Sends one of the two commands (its header, then a 4-byte value), asks for
// the answer while the card answers 6C xx, and judges the final answer in
// the order both functions do. On 0 the buffer holds data_len bytes of
// answer data, at least 4; `what` names those 4 in the failure text.
Status run_command(SessionBuffer &buf, const Header &header,
                   std::span<const uint8_t, kValueSize> value, const char *function,
                   std::span<const SwMapping> table, const char *what, int &data_len)
{
    uint16_t len = 0;
    Status s = send_command(buf, header, value, len);
    if (s != 0) {
        Calypso_Trace("%s:TALVO_Calypso_Exchange(%02X %02X %02X %02X %02X):rc=%d", function,
                      header[0], header[1], header[2], header[3], header[4], s);
        return s;
    }
    if ((s = get_response_loop(buf, len, function)) != 0)
        return s;
    if (len < 2) {
        Calypso_Trace("%s:card answer is too short (%d)", function, len);
        return status::TALVO_E_TOO_SHORT;
    }
    // The exchange has taken it from this answer.
    const uint16_t sw = g_state.card_sw;
    if (sw != kSwSuccess) {
        Calypso_Trace("%s:SW=%04X", function, sw);
        return map_status_word(table, sw);
    }
    data_len = len - 2;
    if (data_len < static_cast<int>(kValueSize)) {
        Calypso_Trace("%s:bad length for %s (%d)", function, what, data_len);
        return status::TALVO_E_CONTENT;
    }
    return status::TALVO_OK;
}

}  // namespace

Status open_secure_session(uint8_t p1, uint8_t p2,
                           std::span<const uint8_t, kSignatureSize> challenge, uint8_t *answer,
                           uint16_t *answer_len)
{
    static constexpr const char kName[] = "TALVO_Calypso_OpenSecureSession";
    Calypso_Trace("Card: Open secure session\n");

    SessionBuffer buf{};
    Header header = kOpenHeader;
    header[kP1] = p1;
    header[kP2] = p2;
    int n = 0;
    if (const Status s = run_command(buf, header, challenge, kName, kOpenTable, "challenge", n);
        s != 0)
        return s;
    switch (ratification(n)) {
    case Ratification::ratified:
        Calypso_Trace("%s:OK, last session ratified (%d)", kName, n);
        break;
    case Ratification::not_ratified:
        Calypso_Trace("%s:OK, last session NOT ratified (%d)", kName, n);
        break;
    case Ratification::unhandled:
        Calypso_Trace("%s:OK, unhandled length (%d)", kName, n);
        break;
    }

    if (answer_len != nullptr)
        *answer_len = static_cast<uint16_t>(n);
    if (answer != nullptr)
        std::memcpy(answer, buf.data(), static_cast<std::size_t>(n));
    g_state.session_open = 1;
    return status::TALVO_OK;
}

Status close_secure_session(std::span<const uint8_t, kSignatureSize> mac,
                            std::span<uint8_t, kSignatureSize> card_mac)
{
    static constexpr const char kName[] = "TALVO_Calypso_CloseSecureSession";

    SessionBuffer buf{};
    int n = 0;
    if (const Status s = run_command(buf, kCloseHeader, mac, kName, kCloseTable, "MAC", n); s != 0)
        return s;
    // Postponed data (a revision 1/2 card's counter values, a stored-value
    // signature) come first: the card's signature is the last 4 bytes.
    std::memcpy(card_mac.data(), buf.data() + (n - static_cast<int>(kValueSize)), kValueSize);
    return status::TALVO_OK;
}

}  // namespace talvo::card
