#include "sam/sam_commands.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>

#include "core/null_pointer.h"
#include "core/state.h"
#include "core/status_word.h"
#include "core/trace.h"
#include "sam/sam_channel.h"

namespace talvo::sam {
namespace {

// What the SAM's status words other than 0x9000 give, one list per command;
// a word not listed gives TALVO_E_REFUSED.
constexpr SwMapping kSelectDiversifierWords[] = {
    {0x6700, status::TALVO_E_LENGTH},
    {0x6985, status::TALVO_E_SAM_CONDITIONS},
};
constexpr SwMapping kDigestInitWords[] = {
    {0x6600, status::TALVO_E_PARAMETERS},     {0x6700, status::TALVO_E_LENGTH},
    {0x6900, status::TALVO_E_NOT_ALLOWED},    {0x6985, status::TALVO_E_SAM_CONDITIONS},
    {0x6A00, status::TALVO_E_PARAMETERS},     {0x6A83, status::TALVO_E_NOT_SUPPORTED},
};
constexpr SwMapping kDigestWords[] = {  // DIGEST UPDATE and DIGEST CLOSE
    {0x6700, status::TALVO_E_LENGTH},
    {0x6985, status::TALVO_E_CLOSE_CONDITIONS},
};
constexpr SwMapping kDigestAuthenticateWords[] = {
    {0x6700, status::TALVO_E_LENGTH},
    {0x6985, status::TALVO_E_CLOSE_CONDITIONS},
    {0x6988, status::TALVO_E_SECURITY},
};

struct Command {
    const char *function;  // the exported function
    const char *label;     // names the command in its failure texts
    std::span<const SwMapping> status_words;
};

constexpr Command kSelectDiversifier{"TALVO_CalypsoSam_SelectDiversifier",
                                     "TALVO_CalypsoSam_SelectDiversifier_Atr",
                                     kSelectDiversifierWords};
constexpr Command kGetChallenge{"TALVO_CalypsoSam_GetChallenge", "TALVO_CalypsoSam_GetChallenge",
                                {}};
constexpr Command kDigestInit{"TALVO_CalypsoSam_DigestInit", "TALVO_CalypsoSam_DigestInit",
                              kDigestInitWords};
constexpr Command kDigestInitOld{"TALVO_CalypsoSam_DigestInit_Old",
                                 "TALVO_CalypsoSam_DigestInit_Old", kDigestInitWords};
constexpr Command kDigestUpdate{"TALVO_CalypsoSam_DigestUpdate", "TALVO_CalypsoSam_DigestUpdate",
                                kDigestWords};
constexpr Command kDigestClose{"TALVO_CalypsoSam_DigestClose", "TALVO_CalypsoSam_DigestClose",
                               kDigestWords};
constexpr Command kDigestAuthenticate{"TALVO_CalypsoSam_DigestAuthenticate",
                                      "TALVO_CalypsoSam_DigestAuthenticate",
                                      kDigestAuthenticateWords};

constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kP2 = 3;
constexpr std::size_t kP3 = 4;
using Header = std::array<uint8_t, kHeaderSize>;

// CLA INS P1 P2 P3
constexpr Header kSelectDiversifierApdu{0x94, 0x14, 0x00, 0x00, 0x08};
constexpr Header kGetChallengeApdu{0x94, 0x84, 0x00, 0x00, 0x04};
constexpr Header kDigestInitApdu{0x94, 0x8A, 0x00, 0xFF, 0x00};     // P3: key bytes + data
constexpr Header kDigestInitOldApdu{0x94, 0x8A, 0x00, 0x00, 0x00};  // P2: key number; P3: data
constexpr Header kDigestUpdateApdu{0x94, 0x8C, 0x00, 0x00, 0x00};   // P3: data
constexpr Header kDigestCloseApdu{0x94, 0x8E, 0x00, 0x00, 0x04};
constexpr Header kDigestAuthenticateApdu{0x94, 0x82, 0x00, 0x00, 0x04};

constexpr std::size_t kDiversifierSize = 8;
constexpr std::size_t kResultSize = 4;  // challenge, SAM signature, card signature
constexpr std::size_t kKeyBytes = 2;    // key identifier and version of DigestInit

// Each command's buffer holds its APDU, then the answer; its size is the
// answer capacity.
constexpr std::size_t kSmallBuffer = 64;
constexpr std::size_t kUpdateBuffer = 128;
constexpr std::size_t kInitBuffer = 256;

static_assert(kDigestInitMaxData == kInitBuffer - kHeaderSize - kKeyBytes);
static_assert(kDigestInitOldMaxData == kInitBuffer - kHeaderSize);
static_assert(kDigestUpdateMaxData == kUpdateBuffer - kHeaderSize);
static_assert(kHeaderSize + kDiversifierSize <= kSmallBuffer);

// Writes the parts one behind the other from the buffer's start and returns
// the length. The caller has made sure that they fit.
uint16_t fill(std::span<uint8_t> buffer, std::initializer_list<std::span<const uint8_t>> parts)
{
    std::size_t length = 0;
    for (std::span<const uint8_t> part : parts) {
        std::copy(part.begin(), part.end(), buffer.subspan(length, part.size()).begin());
        length += part.size();
    }
    return static_cast<uint16_t>(length);
}

// Sends the APDU held in the buffer's first cmd_len bytes, the whole buffer
// being the answer capacity, and judges the answer. On 0 the SAM answered
// 0x9000 and the answer (status word included) is in the buffer, ans_len
// bytes long; the exchange never reports more than the capacity.
Status transmit(const Command &command, std::span<uint8_t> buffer, uint16_t cmd_len,
                uint16_t &ans_len)
{
    ans_len = static_cast<uint16_t>(buffer.size());
    const Status s = exchange(buffer.data(), cmd_len, buffer.data(), &ans_len);
    if (s != status::TALVO_OK) {
        Calypso_Trace("%s:TALVO_CalypsoSam_Exchange:rc=%d", command.label, s);
        return s;
    }
    if (ans_len < 2) {
        Calypso_Trace("%s:card answer is too short (%d)", command.label, ans_len);
        return status::TALVO_E_TOO_SHORT;
    }
    const uint16_t sw = status_word(buffer.data(), ans_len);
    g_state.sam_sw = sw;
    if (sw != kSwSuccess) {
        Calypso_Trace("%s:SW=%04X", command.label, sw);
        return map_status_word(command.status_words, sw);
    }
    return status::TALVO_OK;
}

// The start of every command: no status word until this command's answer
// gives one (so none after a refusal), then the refusal of a needed pointer
// that is null.
Status start(const Command &command, std::initializer_list<Argument> arguments)
{
    g_state.sam_sw = kSwNone;
    return refuse_null(command.function, arguments);
}

Status refuse_too_long(const Command &command, uint16_t data_len)
{
    Calypso_Trace("%s:data too long (%d)", command.label, data_len);
    return status::TALVO_E_LENGTH;
}

Status send(const Command &command, std::span<uint8_t> buffer,
            std::initializer_list<std::span<const uint8_t>> parts)
{
    uint16_t ans_len = 0;
    return transmit(command, buffer, fill(buffer, parts), ans_len);
}

}  // namespace

Status select_diversifier(const uint8_t *diversifier)
{
    if (const Status s = start(kSelectDiversifier, {{diversifier, "diversifier"}});
        s != 0)
        return s;
    Calypso_Trace("SAM : Select Diversifier\n");
    std::array<uint8_t, kSmallBuffer> buffer{};
    return send(kSelectDiversifier, buffer,
                {kSelectDiversifierApdu, std::span(diversifier, kDiversifierSize)});
}

Status get_challenge(uint8_t *challenge)
{
    if (const Status s = start(kGetChallenge, {{challenge, "challenge"}}); s != 0)
        return s;
    Calypso_Trace("SAM : Get Challenge\n");
    std::array<uint8_t, kSmallBuffer> buffer{};
    uint16_t ans_len = 0;
    const Status s = transmit(kGetChallenge, buffer, fill(buffer, {kGetChallengeApdu}), ans_len);
    if (s != status::TALVO_OK)
        return s;
    if (ans_len != kResultSize + 2) {
        Calypso_Trace("TALVO_CalypsoSam_GetChallenge:bad length for challenge (%d)", ans_len - 2);
        return status::TALVO_E_CONTENT;
    }
    std::copy_n(buffer.begin(), kResultSize, challenge);
    return status::TALVO_OK;
}

Status digest_init(uint8_t key_id, uint8_t key_version, const uint8_t *data, uint16_t data_len)
{
    if (const Status s = start(kDigestInit, {{data, "data", data_len > 0}}); s != 0)
        return s;
    Calypso_Trace("SAM : Digest init\n");
    if (data_len > kDigestInitMaxData)
        return refuse_too_long(kDigestInit, data_len);
    std::array<uint8_t, kInitBuffer> buffer{};
    Header header = kDigestInitApdu;
    header[kP3] = static_cast<uint8_t>(kKeyBytes + data_len);
    const std::array<uint8_t, kKeyBytes> key{key_id, key_version};
    return send(kDigestInit, buffer, {header, key, std::span(data, data_len)});
}

Status digest_init_old(uint8_t key_number, const uint8_t *data, uint16_t data_len)
{
    if (const Status s = start(kDigestInitOld, {{data, "data", data_len > 0}});
        s != 0)
        return s;
    Calypso_Trace("SAM : Digest init\n");
    if (data_len > kDigestInitOldMaxData)
        return refuse_too_long(kDigestInitOld, data_len);
    std::array<uint8_t, kInitBuffer> buffer{};
    Header header = kDigestInitOldApdu;
    header[kP2] = key_number;
    header[kP3] = static_cast<uint8_t>(data_len);
    return send(kDigestInitOld, buffer, {header, std::span(data, data_len)});
}

Status digest_update(const uint8_t *data, uint16_t data_len)
{
    if (const Status s = start(kDigestUpdate, {{data, "data", data_len > 0}});
        s != 0)
        return s;
    Calypso_Trace("SAM : Digest update\n");
    if (data_len > kDigestUpdateMaxData)
        return refuse_too_long(kDigestUpdate, data_len);
    std::array<uint8_t, kUpdateBuffer> buffer{};
    Header header = kDigestUpdateApdu;
    header[kP3] = static_cast<uint8_t>(data_len);
    return send(kDigestUpdate, buffer, {header, std::span(data, data_len)});
}

Status digest_close(uint8_t *mac)
{
    if (const Status s = start(kDigestClose, {{mac, "mac"}}); s != 0)
        return s;
    Calypso_Trace("Digest close...\n");
    std::array<uint8_t, kSmallBuffer> buffer{};
    uint16_t ans_len = 0;
    const Status s = transmit(kDigestClose, buffer, fill(buffer, {kDigestCloseApdu}), ans_len);
    if (s != status::TALVO_OK)
        return s;
    // Bytes beyond the fourth are ignored.
    if (ans_len < kResultSize + 2) {
        Calypso_Trace("TALVO_CalypsoSam_DigestClose:bad length for MAC (%d)", ans_len - 2);
        return status::TALVO_E_CONTENT;
    }
    std::copy_n(buffer.begin(), kResultSize, mac);
    return status::TALVO_OK;
}

Status digest_authenticate(const uint8_t *card_mac)
{
    if (const Status s = start(kDigestAuthenticate, {{card_mac, "card_mac"}});
        s != 0)
        return s;
    std::array<uint8_t, kSmallBuffer> buffer{};
    return send(kDigestAuthenticate, buffer,
                {kDigestAuthenticateApdu, std::span(card_mac, kResultSize)});
}

}  // namespace talvo::sam
