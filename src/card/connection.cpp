#include "card/connection.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "bprime/data_frames.h"
#include "bprime/link_commands.h"
#include "card/fci.h"
#include "core/driver.h"
#include "core/state.h"
#include "core/status_word.h"
#include "core/trace.h"

namespace talvo::card {
namespace {

// CLA 94, INS A4 (SELECT), P1 04 (by DF name), P2 00, Lc 08,
// DF name "1TIC.ICA", Le 00.
constexpr std::array<uint8_t, 14> kSelectApplication = {
    0x94, 0xA4, 0x04, 0x00, 0x08, 0x31, 0x54, 0x49, 0x43, 0x2E, 0x49, 0x43, 0x41, 0x00};

// CLA 94, INS A4 (SELECT), P1 00, P2 00, Lc 02, file identifier 3F00 (the
// master file); no Le.
constexpr std::array<uint8_t, 7> kSelectMasterFile = {0x94, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};

constexpr auto kSelectApplicationLen = static_cast<uint16_t>(kSelectApplication.size());
constexpr auto kSelectMasterFileLen = static_cast<uint8_t>(kSelectMasterFile.size());

constexpr uint16_t kTclAnswerSize = 128;
constexpr uint16_t kContactBufferSize = 64;  // answer to reset, then the FCI
constexpr uint8_t kBprimeAnswerSize = 64;   // B-prime counts in one byte
constexpr std::size_t kUidSize = 4;
constexpr std::size_t kSerialSize = 8;

// APGEN as the connection sends it: address 0, long form, fourth byte 0x80,
// parameter 0xFF, so the request is 00 0B 3F 80.
constexpr uint8_t kApgenAddress = 0x00;
constexpr int32_t kApgenLongForm = 1;
constexpr int32_t kApgenWith0x80 = 1;
constexpr uint8_t kApgenParam = 0xFF;
// The one APGEN status that is worth a second attempt.
constexpr Status kApgenRetry = -1;
constexpr uint8_t kMasterFileAnswerMin = 6;

// Judges the answer to SELECT APPLICATION (T=CL and contact) and delivers the
// serial number. TALVO_E_TOO_SHORT leaves card_sw as it was; the other
// outcomes have set it from the answer.
Status take_application_answer(std::span<const uint8_t> answer, uint8_t *serial)
{
    const auto n = static_cast<uint16_t>(answer.size());
    if (n < 2) {
        Calypso_Trace("TALVO_Calypso_Connect:SelectApplication:card answer is too short (%d)", n);
        return status::TALVO_E_TOO_SHORT;
    }
    const uint16_t sw = status_word(answer.data(), n);
    g_state.card_sw = sw;
    if (sw != kSwSuccess) {
        Calypso_Trace("TALVO_Calypso_Connect:SelectApplication:SW=%04X", sw);
        return status::TALVO_E_REFUSED;
    }
    if (Calypso_FciFindSerial(answer.data(), static_cast<uint16_t>(n - 2), serial) == 0) {
        Calypso_Trace("TALVO_Calypso_Connect:UID not found in FCI");
        return status::TALVO_E_CONTENT;
    }
    return status::TALVO_OK;
}

// The answer bytes actually in the buffer, whatever length the driver reported.
template <std::size_t N>
std::span<const uint8_t> received(const std::array<uint8_t, N> &buffer, std::size_t len)
{
    return std::span<const uint8_t>(buffer).first(std::min(len, N));
}

Status connect_tcl(uint8_t *serial)
{
    static_cast<void>(TALVO_SetConfig(driver::kConfigReset));
    Status s = TALVO_SetConfig(driver::kConfigTypeB);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_SetConfig(B):rc=%d", s);
        return s;
    }

    std::array<uint8_t, driver::kTypeBIdSize> id{};
    s = TALVO_B_SelectAny(driver::kSelectAnyAfi, id.data());
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_B_SelectAny:rc=%d", s);
        return s;
    }

    s = TALVO_TclB_Attrib(id.data(), driver::kTclCid);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_TclB_Attrib:rc=%d", s);
        static_cast<void>(TALVO_TclB_Halt(id.data()));
        return s;
    }

    std::array<uint8_t, kTclAnswerSize> answer{};
    uint16_t len = kTclAnswerSize;
    s = TALVO_Tcl_Exchange(driver::kTclCid, kSelectApplication.data(), kSelectApplicationLen,
                           answer.data(), &len);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_Tcl_Exchange:rc=%d", s);
        static_cast<void>(TALVO_Tcl_Deselect(driver::kTclCid));
        return s;
    }

    s = take_application_answer(received(answer, len), serial);
    // A refused or empty selection releases the card; a too-short answer
    // leaves it activated until the next Disconnect.
    if (s == status::TALVO_E_REFUSED || s == status::TALVO_E_CONTENT)
        static_cast<void>(TALVO_Tcl_Deselect(driver::kTclCid));
    return s;
}

// No failure of this channel sends a frame to the card.
Status connect_bprime(uint8_t *serial)
{
    Status s = bprime::configure_reader();
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_ConfigureForCalypso:rc=%d", s);
        return s;
    }

    std::array<uint8_t, kBprimeAnswerSize> answer{};
    std::array<uint8_t, kUidSize> uid{};
    uint8_t count = kBprimeAnswerSize;
    s = bprime::apgen(kApgenAddress, kApgenLongForm, kApgenWith0x80, kApgenParam, answer.data(),
                      &count, uid.data());
    if (s == kApgenRetry) {
        count = kBprimeAnswerSize;
        s = bprime::apgen(kApgenAddress, kApgenLongForm, kApgenWith0x80, kApgenParam,
                          answer.data(), &count, uid.data());
    }
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=%d", s);
        return s;
    }

    count = kBprimeAnswerSize;
    s = bprime::com_ra(g_state.bprime_addr_low, g_state.bprime_addr_high, uid.data(),
                       kSelectMasterFile.data(), kSelectMasterFileLen, answer.data(),
                       &count);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_Calypso_COM_RA:rc=%d", s);
        return s;
    }
    // Only the length of the master file's answer is judged, not its status word.
    if (count < kMasterFileAnswerMin) {
        Calypso_Trace(
            "TALVO_Calypso_Connect:TALVO_Calypso_COM_RA(Select MF):card answer is too short (%d)",
            count);
        return status::TALVO_E_TOO_SHORT;
    }

    if (serial != nullptr) {
        std::memset(serial, 0, kSerialSize - kUidSize);
        std::memcpy(serial + (kSerialSize - kUidSize), uid.data(), kUidSize);
    }
    return status::TALVO_OK;
}

// No failure of this channel powers the card down.
Status connect_contact(uint8_t slot, uint8_t *serial)
{
    std::array<uint8_t, kContactBufferSize> buffer{};
    uint16_t len = kContactBufferSize;
    Status s = TALVO_Card_PowerUp_Auto(slot, buffer.data(), &len);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_Card_PowerUp_Auto:rc=%d", s);
        return s;
    }

    len = kContactBufferSize;
    s = TALVO_Card_Exchange(slot, kSelectApplication.data(), kSelectApplicationLen,
                            buffer.data(), &len);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_Card_Exchange:rc=%d", s);
        return s;
    }
    return take_application_answer(received(buffer, len), serial);
}

}  // namespace

Status select(uint8_t channel)
{
    g_state.card_slot = channel;
    Calypso_Trace("TALVO_Calypso_Select(%d)", channel);
    return status::TALVO_OK;
}

Status connect(uint8_t *serial)
{
    g_state.session_open = 0;
    const uint8_t channel = g_state.card_slot;
    if (channel == kChannelTcl)
        return connect_tcl(serial);
    if (channel == kChannelBprime)
        return connect_bprime(serial);
    return connect_contact(channel, serial);
}

Status disconnect()
{
    g_state.session_open = 0;
    const uint8_t channel = g_state.card_slot;
    Status s;
    if (channel == kChannelTcl) {
        s = TALVO_Tcl_Deselect(driver::kTclCid);
        if (s != 0)
            Calypso_Trace("TALVO_Calypso_Disconnect:TALVO_Tcl_Deselect:rc=%d", s);
    } else if (channel == kChannelBprime) {
        s = bprime::disc(g_state.bprime_addr_low, g_state.bprime_addr_high);
        if (s != 0)
            Calypso_Trace("TALVO_Calypso_Disconnect:TALVO_Calypso_DISC:rc=%d", s);
    } else {
        s = TALVO_Card_PowerDown(channel);
        if (s != 0)
            Calypso_Trace("TALVO_Calypso_Disconnect:TALVO_Card_PowerDown:rc=%d", s);
    }
    return s;
}

uint16_t last_status_word()
{
    return g_state.card_sw;
}

}  // namespace talvo::card
