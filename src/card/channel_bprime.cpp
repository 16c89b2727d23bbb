// The B-prime channel: the library's own frames (APGEN, COM_RA, COM_R,
// DISC) at the address the state holds. No failure of the connection sends
// a frame to the card.
#include <algorithm>
#include <array>
#include <cstring>

#include "bprime/data_frames.h"
#include "bprime/frame.h"
#include "bprime/link_commands.h"
#include "calypso/instructions.h"
#include "card/channel.h"
#include "core/trace.h"

namespace talvo::card {
namespace {

// CLA 94, INS A4 (SELECT), P1 00, P2 00, Lc 02, file identifier 3F00 (the
// master file); no Le.
constexpr uint8_t kSelectMasterFile[] =
    {calypso::kClassCalypso, calypso::kInsSelect, 0x00, 0x00, 0x02, 0x3F, 0x00};

constexpr uint8_t kAnswerSize = 64;  // B-prime counts in one byte
constexpr uint16_t kMaxAnswer = 255;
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

Status connect(uint8_t, uint8_t *serial)
{
    Status s = bprime::configure_reader();
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_ConfigureForCalypso:rc=%d", s);
        return s;
    }

    std::array<uint8_t, kAnswerSize> answer{};
    std::array<uint8_t, bprime::kUidSize> uid{};
    uint8_t count = kAnswerSize;
    s = bprime::apgen(kApgenAddress, kApgenLongForm, kApgenWith0x80, kApgenParam, answer.data(),
                      &count, uid.data());
    if (s == kApgenRetry) {
        count = kAnswerSize;
        s = bprime::apgen(kApgenAddress, kApgenLongForm, kApgenWith0x80, kApgenParam, answer.data(),
                          &count, uid.data());
    }
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_Calypso_APGEN:rc=%d", s);
        return s;
    }

    count = kAnswerSize;
    s = bprime::com_ra(g_state.bprime_addr_low, g_state.bprime_addr_high, uid, kSelectMasterFile,
                       answer.data(), &count);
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
        std::memset(serial, 0, kSerialSize - bprime::kUidSize);
        std::memcpy(serial + (kSerialSize - bprime::kUidSize), uid.data(), bprime::kUidSize);
    }
    return status::TALVO_OK;
}

Status release(uint8_t)
{
    const Status s = bprime::disc(g_state.bprime_addr_low, g_state.bprime_addr_high);
    if (s != 0)
        Calypso_Trace("TALVO_Calypso_Disconnect:TALVO_Calypso_DISC:rc=%d", s);
    return s;
}

// The frame counts in one byte: a larger capacity is clamped, never cut to
// its low bits; the received length is the count COM_R left, whatever its
// status.
Status transmit(uint8_t, std::span<const uint8_t> command, std::span<uint8_t> answer,
                uint16_t &received)
{
    auto count = static_cast<uint8_t>(std::min(answer.size(), std::size_t{kMaxAnswer}));
    const Status s = bprime::com_r(g_state.bprime_addr_low, g_state.bprime_addr_high, command,
                                   answer.data(), &count);
    received = count;
    if (s != 0)
        Calypso_Trace("TALVO_Calypso_Exchange:TALVO_Calypso_COM_R:rc=%d", s);
    return s;
}

}  // namespace

const Channel kBprimeChannel = {&connect, &release, &transmit, bprime::kComRMaxApdu, "B-prime"};

}  // namespace talvo::card
