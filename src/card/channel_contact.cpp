// The contact channel: the card in a contact slot of the reader. No failure
// of this channel powers the card down.
#include <algorithm>
#include <array>

#include "card/application.h"
#include "card/channel.h"
#include "core/driver.h"
#include "core/trace.h"

namespace talvo::card {
namespace {

constexpr uint16_t kBufferSize = 64;  // the answer to reset, then the FCI

Status connect(uint8_t slot, uint8_t *serial)
{
    std::array<uint8_t, kBufferSize> buffer{};
    uint16_t len = kBufferSize;
    Status s = TALVO_Card_PowerUp_Auto(slot, buffer.data(), &len);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_Card_PowerUp_Auto:rc=%d", s);
        return s;
    }

    len = kBufferSize;
    s = TALVO_Card_Exchange(slot, kSelectApplication, sizeof kSelectApplication, buffer.data(),
                            &len);
    if (s != 0) {
        Calypso_Trace("TALVO_Calypso_Connect:TALVO_Card_Exchange:rc=%d", s);
        return s;
    }
    // Only the bytes in the buffer, whatever length the driver reported.
    return take_application_answer(std::span<const uint8_t>(buffer).first(
                                       std::min(len, kBufferSize)),
                                   serial);
}

Status release(uint8_t slot)
{
    const Status s = TALVO_Card_PowerDown(slot);
    if (s != 0)
        Calypso_Trace("TALVO_Calypso_Disconnect:TALVO_Card_PowerDown:rc=%d", s);
    return s;
}

Status transmit(uint8_t slot, std::span<const uint8_t> command, std::span<uint8_t> answer,
                uint16_t &received)
{
    const Status s =
        TALVO_Card_Exchange(slot, command.data(), static_cast<uint16_t>(command.size()),
                            answer.data(), &received);
    if (s != 0)
        Calypso_Trace("TALVO_Calypso_Exchange:TALVO_Card_Exchange:rc=%d", s);
    return s;
}

}  // namespace

const Channel kContactChannel = {&connect, &release, &transmit, kAnyLength, "a contact slot"};

}  // namespace talvo::card
