#include "sam/sam_commands.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/state.h"
#include "core/status_word.h"
#include "core/trace.h"
#include "sam/sam_channel.h"

namespace talvo::sam {
namespace {

// What the SAM's status words other than 0x9000 give, one list per command;
// a word not listed gives TALVO_E_REFUSED.
constexpr SwMapping kSelectDiversifierWords[] = {
    {calypso::kSwWrongLength, status::TALVO_E_LENGTH},
    {calypso::kSwConditions, status::TALVO_E_SAM_CONDITIONS},
};
constexpr SwMapping kDigestInitWords[] = {
    {calypso::kSwSamParameters, status::TALVO_E_PARAMETERS},
    {calypso::kSwWrongLength, status::TALVO_E_LENGTH},
    {calypso::kSwCounterExhausted, status::TALVO_E_NOT_ALLOWED},
    {calypso::kSwConditions, status::TALVO_E_SAM_CONDITIONS},
    {calypso::kSwBadParameters, status::TALVO_E_PARAMETERS},
    {calypso::kSwRecordNotFound, status::TALVO_E_NOT_SUPPORTED},
};
// DIGEST UPDATE and DIGEST CLOSE
constexpr SwMapping kDigestWords[] = {
    {calypso::kSwWrongLength, status::TALVO_E_LENGTH},
    {calypso::kSwConditions, status::TALVO_E_CLOSE_CONDITIONS},
};
constexpr SwMapping kDigestAuthenticateWords[] = {
    {calypso::kSwWrongLength, status::TALVO_E_LENGTH},
    {calypso::kSwConditions, status::TALVO_E_CLOSE_CONDITIONS},
    {calypso::kSwWrongSignature, status::TALVO_E_SECURITY},
};

struct Command {
    const char *label;  // names the command in its failure texts
    std::span<const SwMapping> status_words;
};

constexpr Command kSelectDiversifier{"TALVO_CalypsoSam_SelectDiversifier_Atr",
                                     kSelectDiversifierWords};
constexpr Command kGetChallenge{"TALVO_CalypsoSam_GetChallenge", {}};
constexpr Command kDigestInit{"TALVO_CalypsoSam_DigestInit", kDigestInitWords};
constexpr Command kDigestInitOld{"TALVO_CalypsoSam_DigestInit_Old", kDigestInitWords};
constexpr Command kDigestUpdate{"TALVO_CalypsoSam_DigestUpdate", kDigestWords};
constexpr Command kDigestClose{"TALVO_CalypsoSam_DigestClose", kDigestWords};
constexpr Command kDigestAuthenticate{"TALVO_CalypsoSam_DigestAuthenticate",
                                      kDigestAuthenticateWords};

constexpr std::size_t kP2 = 3;
constexpr std::size_t kP3 = 4;

// CLA INS P1 P2 P3
constexpr Header kSelectDiversifierApdu{calypso::kSamClass, calypso::kInsSelectDiversifier, 0x00,
                                        0x00, 0x08};
constexpr Header kGetChallengeApdu{calypso::kSamClass, calypso::kInsGetChallenge, 0x00, 0x00, 0x04};
// P3: key bytes + data
constexpr Header kDigestInitApdu{calypso::kSamClass, calypso::kInsDigestInit, 0x00, 0xFF, 0x00};
// P2: key number; P3: data
constexpr Header kDigestInitOldApdu{calypso::kSamClass, calypso::kInsDigestInit, 0x00, 0x00, 0x00};
constexpr Header kDigestCloseApdu{calypso::kSamClass, calypso::kInsDigestClose, 0x00, 0x00, 0x04};
constexpr Header kDigestAuthenticateApdu{calypso::kSamClass, calypso::kInsDigestAuthenticate, 0x00,
                                         0x00, 0x04};

constexpr std::size_t kKeyBytes = 2;  // key identifier and version of DigestInit

// Each command's buffer holds its APDU, then the answer; its size is the
// answer capacity.
constexpr std::size_t kSmallBuffer = 64;
constexpr std::size_t kUpdateBuffer = 128;
constexpr std::size_t kInitBuffer = 256;

static_assert(kDigestInitMaxData == kInitBuffer - kHeaderSize - kKeyBytes);
static_assert(kDigestInitOldMaxData == kInitBuffer - kHeaderSize);
static_assert(kDigestUpdateMaxData == kUpdateBuffer - kHeaderSize);
static_assert(kHeaderSize + kDiversifierSize <= kSmallBuffer);

// Sends the APDU and judges the answer. On 0 the SAM answered 0x9000 and the
// answer (status word included) is in the buffer, ans_len bytes long; the
// exchange never reports more than the capacity. Inlined: each command then
// reaches the driver from its own call frame.
template <std::size_t Size>
[[gnu::always_inline]] inline Status transmit(const Command &command, Apdu<Size> &apdu,
                                              uint16_t &ans_len)
{
    const Status s = exchange(std::span(apdu.buffer).first(apdu.length), apdu.buffer, ans_len);
    if (s != status::TALVO_OK) {
        Calypso_Trace("%s:TALVO_CalypsoSam_Exchange:rc=%d", command.label, s);
        return s;
    }
    if (ans_len < 2) {
        Calypso_Trace("%s:card answer is too short (%d)", command.label, ans_len);
        return status::TALVO_E_TOO_SHORT;
    }
    // The exchange has taken it from this answer.
    const uint16_t sw = last_status_word();
    if (sw != kSwSuccess) {
        Calypso_Trace("%s:SW=%04X", command.label, sw);
        return map_status_word(command.status_words, sw);
    }
    return status::TALVO_OK;
}

template <std::size_t Size>
[[gnu::always_inline]] inline Status send(const Command &command, Apdu<Size> &apdu)
{
    uint16_t ans_len = 0;
    return transmit(command, apdu, ans_len);
}

// A command without data whose answer carries a result of 4 bytes: on 0 the
// result is in out. `what` names it in the failure text. The answer data
// must be the result alone, or with longer_answer at least the result (the
// bytes after it are ignored).
Status fetch_result(const Command &command, const Header &header, const char *what,
                    bool longer_answer, std::span<uint8_t, kResultSize> out)
{
    Apdu<kSmallBuffer> apdu(header);
    uint16_t ans_len = 0;
    const Status s = transmit(command, apdu, ans_len);
    if (s != status::TALVO_OK)
        return s;
    constexpr std::size_t kWithResult = kResultSize + 2;
    if (longer_answer ? ans_len < kWithResult : ans_len != kWithResult) {
        Calypso_Trace("%s:bad length for %s (%d)", command.label, what, ans_len - 2);
        return status::TALVO_E_CONTENT;
    }
    std::copy_n(apdu.buffer.begin(), kResultSize, out.begin());
    return status::TALVO_OK;
}

Status refuse_too_long(const Command &command, std::size_t data_len)
{
    Calypso_Trace("%s:data too long (%d)", command.label, static_cast<int>(data_len));
    return status::TALVO_E_LENGTH;
}

}  // namespace

Status select_diversifier(std::span<const uint8_t, kDiversifierSize> diversifier)
{
    Calypso_Trace("SAM : Select Diversifier\n");
    Apdu<kSmallBuffer> apdu(kSelectDiversifierApdu);
    apdu.append(diversifier);
    return send(kSelectDiversifier, apdu);
}

Status get_challenge(std::span<uint8_t, kResultSize> challenge)
{
    Calypso_Trace("SAM : Get Challenge\n");
    return fetch_result(kGetChallenge, kGetChallengeApdu, "challenge", false, challenge);
}

Status digest_init(uint8_t key_id, uint8_t key_version, std::span<const uint8_t> data)
{
    Calypso_Trace("SAM : Digest init\n");
    if (data.size() > kDigestInitMaxData)
        return refuse_too_long(kDigestInit, data.size());
    Apdu<kInitBuffer> apdu(kDigestInitApdu);
    apdu.buffer[kP3] = static_cast<uint8_t>(kKeyBytes + data.size());
    apdu.append(std::array<uint8_t, kKeyBytes>{key_id, key_version});
    apdu.append(data);
    return send(kDigestInit, apdu);
}

Status digest_init_old(uint8_t key_number, std::span<const uint8_t> data)
{
    Calypso_Trace("SAM : Digest init\n");
    if (data.size() > kDigestInitOldMaxData)
        return refuse_too_long(kDigestInitOld, data.size());
    Apdu<kInitBuffer> apdu(kDigestInitOldApdu);
    apdu.buffer[kP2] = key_number;
    apdu.buffer[kP3] = static_cast<uint8_t>(data.size());
    apdu.append(data);
    return send(kDigestInitOld, apdu);
}

Status digest_update(std::span<const uint8_t> data)
{
    Calypso_Trace("SAM : Digest update\n");
    if (data.size() > kDigestUpdateMaxData)
        return refuse_too_long(kDigestUpdate, data.size());
    DigestUpdate update;
    update.append(data);
    return update.transmit();
}

Status DigestUpdate::send()
{
    forget_status_word();
    Calypso_Trace("SAM : Digest update\n");
    return transmit();
}

Status DigestUpdate::transmit()
{
    static_assert(sizeof apdu_.buffer == kUpdateBuffer);
    apdu_.buffer[kP3] = static_cast<uint8_t>(data_size());
    return sam::send(kDigestUpdate, apdu_);
}

Status digest_close(std::span<uint8_t, kResultSize> mac)
{
    Calypso_Trace("Digest close...\n");
    return fetch_result(kDigestClose, kDigestCloseApdu, "MAC", true, mac);
}

Status digest_authenticate(std::span<const uint8_t, kResultSize> card_mac)
{
    Apdu<kSmallBuffer> apdu(kDigestAuthenticateApdu);
    apdu.append(card_mac);
    return send(kDigestAuthenticate, apdu);
}

}  // namespace talvo::sam
