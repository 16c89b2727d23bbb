#include "card_steps.h"

#include <cstdio>

#include "hex.h"
#include "status_text.h"
#include "talvo_calypso.h"

namespace cli {
namespace {

constexpr uint8_t kKeyIndex = 0x03;  // the debit key of the open command

std::string sw_text(uint16_t sw)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", sw);
    return text;
}

}  // namespace

bool step_ok(int16_t status, const std::string &what)
{
    if (status == 0)
        return true;
    if (SessionSteps::told > 0 || ExpectedFailure::active)
        std::printf("   %s: failed: %s\n", what.c_str(), describe_status(status).c_str());
    if (!ExpectedFailure::active)
        std::fprintf(stderr, "talvo-calypso: %s: %s\n", what.c_str(), describe_status(status).c_str());
    return false;
}

Bytes record_apdu(const RecordAction &a)
{
    const auto p2 = static_cast<uint8_t>(a.sfi << 3 | 0x04);
    switch (a.kind) {
    case RecordAction::Kind::Read:
        return {0x94, 0xB2, a.record, p2, kRecordSize};
    case RecordAction::Kind::Update: {
        Bytes apdu = {0x94, 0xDC, a.record, p2, kRecordSize};
        apdu.insert(apdu.end(), a.data.begin(), a.data.end());
        return apdu;
    }
    case RecordAction::Kind::Append: {
        Bytes apdu = {0x94, 0xE2, 0x00, static_cast<uint8_t>(a.sfi << 3), kRecordSize};
        apdu.insert(apdu.end(), a.data.begin(), a.data.end());
        return apdu;
    }
    }
    return {};
}

bool exchange_apdu(const Bytes &apdu, Answer &answer)
{
    std::array<uint8_t, 258> ans{};
    uint16_t ans_len = ans.size();
    const int16_t s = TALVO_Calypso_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()),
                                             ans.data(), &ans_len);
    if (!step_ok(s, "card exchange"))
        return false;
    answer.sw = TALVO_Calypso_SW();
    answer.data.assign(ans.begin(), ans.begin() + (ans_len >= 2 ? ans_len - 2 : 0));
    return true;
}

bool SessionSteps::sam_up()
{
    std::array<uint8_t, 64> atr{};
    uint16_t atr_len = atr.size();
    if (!step_ok(TALVO_CalypsoSam_Connect(atr.data(), &atr_len), "SAM power-up"))
        return false;
    sam_powered_ = true;
    std::printf("1. SAM powered up, answer to reset %s\n",
                to_hex(std::span(atr.data(), atr_len)).c_str());
    return true;
}

bool SessionSteps::card_up()
{
    if (!step_ok(TALVO_Calypso_Connect(serial_.data()), "card connection"))
        return false;
    card_connected_ = true;
    std::printf("2. Card connected, serial number %s\n",
                to_hex(serial_).c_str());
    return true;
}

bool SessionSteps::sam_diversified()
{
    if (!step_ok(TALVO_CalypsoSam_SelectDiversifier(serial_.data()), "SAM diversifier") ||
        !step_ok(TALVO_CalypsoSam_GetChallenge(challenge_.data()), "SAM challenge"))
        return false;
    std::printf("3. SAM diversified with the serial number, SAM challenge %s\n",
                to_hex(challenge_).c_str());
    return true;
}

bool SessionSteps::open(uint8_t sfi, uint8_t record)
{
    std::array<uint8_t, 62> data{};
    uint16_t len = 0;
    const auto p1 = static_cast<uint8_t>(record << 3 | kKeyIndex);
    const auto p2 = static_cast<uint8_t>(sfi << 3);
    if (!step_ok(TALVO_Calypso_OpenSecureSession(p1, p2, challenge_.data(), data.data(), &len),
                 "open secure session"))
        return false;
    const std::span answer(data.data(), len);
    std::printf("4. Secure session opened: card challenge %s, last session %s\n",
                to_hex(answer.first(std::min<std::size_t>(4, len))).c_str(),
                (len == 6 || len == 7 || len == 35 || len == 36) ? "NOT ratified" : "ratified");
    if (len >= kRecordSize)
        std::printf("   record %u of file %02X read in the open: %s\n", record, sfi,
                    to_hex(answer.last(kRecordSize)).c_str());
    if (!step_ok(TALVO_CalypsoSam_DigestInit(key_id_, key_version_, data.data(), len),
                 "SAM digest init"))
        return false;
    std::printf("5. SAM digest started with the open answer (key %02X, version %02X)\n", key_id_,
                key_version_);
    return true;
}

bool SessionSteps::run(const RecordAction &action, Answer &answer)
{
    if (!exchange_apdu(record_apdu(action), answer))
        return false;
    const char *verb = action.kind == RecordAction::Kind::Read     ? "read"
                       : action.kind == RecordAction::Kind::Update ? "updated"
                                                                    : "appended";
    if (action.kind == RecordAction::Kind::Append)
        std::printf("6. Record appended to file %02X: SW %s\n", action.sfi, sw_text(answer.sw).c_str());
    else
        std::printf("6. Record %u of file %02X %s: SW %s%s%s\n", action.record, action.sfi, verb,
                    sw_text(answer.sw).c_str(), answer.data.empty() ? "" : ", ",
                    to_hex(answer.data).c_str());
    if (answer.sw != 0x9000) {
        std::fprintf(stderr, "talvo-calypso: the card refused the command: SW %s\n",
                     sw_text(answer.sw).c_str());
        return false;
    }
    return true;
}

bool SessionSteps::close()
{
    std::array<uint8_t, 4> sam_mac{};
    std::array<uint8_t, 4> card_mac{};
    if (!step_ok(TALVO_CalypsoSam_DigestClose(sam_mac.data()), "SAM digest close") ||
        !step_ok(TALVO_Calypso_CloseSecureSession(sam_mac.data(), card_mac.data()),
                 "close secure session") ||
        !step_ok(TALVO_CalypsoSam_DigestAuthenticate(card_mac.data()), "SAM check of the card signature"))
        return false;
    std::printf("7. Session closed: SAM signature %s, card signature %s, checked by the SAM\n",
                to_hex(sam_mac).c_str(), to_hex(card_mac).c_str());
    return true;
}

void SessionSteps::release()
{
    if (!card_connected_ && !sam_powered_)
        return;
    const int16_t card = card_connected_ ? TALVO_Calypso_Disconnect() : 0;
    const int16_t sam = sam_powered_ ? TALVO_CalypsoSam_Disconnect() : 0;
    card_connected_ = false;
    sam_powered_ = false;
    const std::string card_note = card == 0 ? "" : " (" + describe_status(card) + ")";
    const std::string sam_note = sam == 0 ? "" : " (" + describe_status(sam) + ")";
    std::printf("8. Card released%s, SAM powered down%s\n", card_note.c_str(), sam_note.c_str());
}

}  // namespace cli
