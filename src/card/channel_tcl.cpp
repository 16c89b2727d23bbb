// The T=CL channel: ISO/IEC 14443-B with the driver's T=CL functions.
#include <algorithm>
#include <array>

#include "card/application.h"
#include "card/channel.h"
#include "core/driver.h"
#include "core/state.h"
#include "core/status_word.h"
#include "core/trace.h"

namespace talvo::card {
namespace {

constexpr uint16_t kAnswerSize = 128;

// A revision 1 card has no application to select and no FCI: its selection
// is refused. A PC/SC reader presents it with its own ATR, and the driver's
// identification record says so (talvolink.h): byte 0 00 (no ATQB), the
// serial number's last 4 bytes from that ATR as the PUPI, the ATR's
// historical bytes (80 5A: card issuer's data) from byte 5.
bool presented_as_revision1(std::span<const uint8_t, TALVOLINK_TYPE_B_ID_SIZE> id)
{
    return id[0] == 0x00 && id[5] == 0x80 && id[6] == 0x5A;
}

Status connect(uint8_t, uint8_t *serial)
{
    static_cast<void>(TALVO_SetConfig(TALVOLINK_CONFIG_RESET));
    Status s = TALVO_SetConfig(TALVOLINK_CONFIG_TYPE_B);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_SetConfig(B):rc=%d", s);
        return s;
    }

    std::array<uint8_t, TALVOLINK_TYPE_B_ID_SIZE> id{};
    s = TALVO_B_SelectAny(TALVOLINK_AFI_ANY, id.data());
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_B_SelectAny:rc=%d", s);
        return s;
    }

    s = TALVO_TclB_Attrib(id.data(), TALVOLINK_CID_ONE_CARD);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_TclB_Attrib:rc=%d", s);
        static_cast<void>(TALVO_TclB_Halt(id.data()));
        return s;
    }

    std::array<uint8_t, kAnswerSize> answer{};
    uint16_t len = kAnswerSize;
    s = TALVO_Tcl_Exchange(TALVOLINK_CID_ONE_CARD, kSelectApplication, sizeof kSelectApplication,
                           answer.data(), &len);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_Tcl_Exchange:rc=%d", s);
        static_cast<void>(TALVO_Tcl_Deselect(TALVOLINK_CID_ONE_CARD));
        return s;
    }

    // Only the bytes in the buffer, whatever length the driver reported.
    const auto received = std::span<const uint8_t>(answer).first(std::min(len, kAnswerSize));
    if (presented_as_revision1(id) && received.size() >= 2 && status_word(received) != kSwSuccess) {
        g_state.card_sw = status_word(received);
        if (serial != nullptr) {
            std::fill_n(serial, 4, uint8_t{0});
            std::copy_n(id.begin() + 1, 4, serial + 4);
        }
        return status::TALVO_OK;
    }
    s = take_application_answer(received, serial);
    // A refused or empty selection releases the card; a too-short answer
    // leaves it activated until the next Disconnect.
    if (s == status::TALVO_E_REFUSED || s == status::TALVO_E_CONTENT)
        static_cast<void>(TALVO_Tcl_Deselect(TALVOLINK_CID_ONE_CARD));
    return s;
}

Status release(uint8_t)
{
    const Status s = TALVO_Tcl_Deselect(TALVOLINK_CID_ONE_CARD);
    if (s != 0)
        Calypso_Trace("TALVO_Calypso_Disconnect:TALVO_Tcl_Deselect:rc=%d", s);
    return s;
}

Status transmit(uint8_t, std::span<const uint8_t> command, std::span<uint8_t> answer,
                uint16_t &received)
{
    // received goes to the driver as its length argument, which connect fills with the buffer's
    // capacity before its own exchange. The caller therefore sets received to the answer's
    // capacity before calling, and answer.size() is not consulted here.
    const Status s =
        TALVO_Tcl_Exchange(TALVOLINK_CID_ONE_CARD, command.data(),
                           static_cast<uint16_t>(command.size()), answer.data(), &received);
    if (s != 0)
        Calypso_Trace("TALVO_Calypso_Exchange:TALVO_Tcl_Exchange:rc=%d", s);
    return s;
}

}  // namespace

// kAnyLength is 65535, so a command within the limit loses nothing in transmit's cast to uint16_t.
const Channel kTclChannel = {&connect, &release, &transmit, kAnyLength, "T=CL"};

}  // namespace talvo::card
