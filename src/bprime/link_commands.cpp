/*
 * Sets the reader up for type B and runs the APGEN, ATTRIB and DISC exchanges. Each command builds
 * its request in a local buffer and hands it to exchange(), which puts the answer in the same
 * place; length, address and code are then checked in that order before any data is used. An APGEN
 * answer that passes these checks also sets the shared frame counter to 1, the number the next
 * COM_R or COM_RA frame carries.
 */
#include "bprime/link_commands.h"

#include <algorithm>
#include <span>

#include "bprime/frame.h"
#include "core/driver.h"
#include "core/state.h"
#include "core/trace.h"

namespace talvo::bprime {
namespace {

// Command bytes of the requests and the answer codes expected back.
inline constexpr uint8_t kApgen = 0x0B;
inline constexpr uint8_t kAttrib = 0x0F;
inline constexpr uint8_t kDisc = 0x03;
inline constexpr uint8_t kApgenAnswer = 0x07;
inline constexpr uint8_t kAcknowledge = 0x01;  // the answer to ATTRIB and DISC

inline constexpr uint8_t kApgenShortForm = 0x40;  // in the parameter byte
inline constexpr uint8_t kApgenParamMask = 0x3F;
// Address byte, answer code, UID, check bytes.
inline constexpr std::size_t kApgenMinAnswer = 2 + kUidSize + kCheckBytes;
// Address byte, answer code, check bytes.
inline constexpr std::size_t kAcknowledgeLength = 2 + kCheckBytes;

inline constexpr uint8_t kRegister17 = 0x17, kRegister17Value = 0x23;
inline constexpr uint8_t kRegister1D = 0x1D, kRegister1DValue = 0xFE;
inline constexpr uint8_t kFieldOn = 1;

// Tests the answer frame to ATTRIB or DISC: exactly the address byte and the
// acknowledgement.
Status check_acknowledge(std::span<const uint8_t> frame, uint8_t address)
{
    // The exact length is tested first, so the two bytes read below exist.
    if (frame.size() != kAcknowledgeLength)
        return status::TALVO_E_BPRIME_LENGTH;
    if (frame[0] != address)
        return status::TALVO_E_BPRIME_ADDRESS;
    if (frame[1] != kAcknowledge)
        return status::TALVO_E_BPRIME_KIND;
    return status::TALVO_OK;
}

}  // namespace

Status configure_reader()
{
    TALVO_SetConfig(TALVOLINK_CONFIG_RESET);  // its status does not matter
    if (const Status s = TALVO_SetConfig(TALVOLINK_CONFIG_TYPE_B); s != 0)
        return s;
    if (const Status s = TALVO_WriteRCRegister(kRegister17, kRegister17Value); s != 0)
        return s;
    if (const Status s = TALVO_WriteRCRegister(kRegister1D, kRegister1DValue); s != 0)
        return s;
    // Reached only after the type B setting and both register writes succeeded; an earlier failure
    // returns without switching the field on here.
    return TALVO_ControlRF(kFieldOn);
}

Status apgen(uint8_t address, int32_t long_form, int32_t with_0x80, uint8_t param, uint8_t *data,
             uint8_t *data_len, uint8_t *uid)
{
    auto buffer = filled_buffer<kApgenBufferSize>();
    const auto addr = static_cast<uint8_t>(address & 0x0F);
    buffer[0] = addr;
    buffer[1] = kApgen;
    buffer[2] = static_cast<uint8_t>(param & kApgenParamMask);
    std::size_t request_len = 3;
    // The long form adds a fourth byte, the short form sets bit 6 instead: at address 0, parameter
    // 0xFF gives 00 0B 3F 80 or 00 0B 3F 00 in long form and 00 0B 7F in short form.
    if (long_form != 0)
        buffer[request_len++] = with_0x80 != 0 ? 0x80 : 0x00;
    else
        buffer[2] |= kApgenShortForm;

    const Answer answer = exchange(buffer, request_len + kCheckBytes);
    if (answer.status != 0)
        return answer.status;
    const std::span<const uint8_t> frame = answer.bytes;
    // At least 8 bytes, so the four UID bytes copied below are present in the frame.
    if (frame.size() < kApgenMinAnswer)
        return status::TALVO_E_BPRIME_LENGTH;
    if (frame[0] != addr)
        return status::TALVO_E_BPRIME_ADDRESS;
    if (frame[1] != kApgenAnswer)
        return status::TALVO_E_BPRIME_KIND;

    // The data runs from the UID to the check bytes.
    const std::span<const uint8_t> answer_data = frame.subspan(2, frame.size() - 2 - kCheckBytes);
    if (uid != nullptr)
        std::copy_n(answer_data.begin(), kUidSize, uid);
    Status result = status::TALVO_OK;
    // data_len holds the capacity on entry and the copied count on return. A 12-byte frame has 8
    // data bytes; with a capacity of 4, the first 4 are copied and the result is
    // TALVO_E_TRUNCATED.
    if (data != nullptr && data_len != nullptr && deliver(answer_data, data, data_len))
        result = status::TALVO_E_TRUNCATED;
    // A cut answer still completes the APGEN: the UID is delivered and the counter set, and only
    // the returned status differs.
    g_state.bprime_frame_counter = 1;
    return result;
}

Status attrib(uint8_t addr_low, uint8_t addr_high, std::span<const uint8_t, kUidSize> uid)
{
    auto buffer = filled_buffer<kFrameBufferSize>();
    const uint8_t addr = address_byte(addr_low, addr_high);
    buffer[0] = addr;
    buffer[1] = kAttrib;
    std::copy(uid.begin(), uid.end(), buffer.begin() + 2);

    const Answer answer = exchange(buffer, 2 + kUidSize + kCheckBytes);
    if (answer.status != 0)
        return answer.status;
    const Status s = check_acknowledge(answer.bytes, addr);
    // This status is returned only once the length test has passed, so both traced bytes are
    // there.
    if (s == status::TALVO_E_BPRIME_KIND)
        Calypso_Trace("TALVO_Calypso_ATTRIB: %02X%02X\n", answer.bytes[0], answer.bytes[1]);
    return s;
}

Status disc(uint8_t addr_low, uint8_t addr_high)
{
    auto buffer = filled_buffer<kFrameBufferSize>();
    const uint8_t addr = address_byte(addr_low, addr_high);
    buffer[0] = addr;
    buffer[1] = kDisc;
    const Answer answer = exchange(buffer, 2 + kCheckBytes);
    if (answer.status != 0)
        return answer.status;
    // The frame counter is left as it was, whatever the outcome; apgen() is what restarts it at 1.
    return check_acknowledge(answer.bytes, addr);
}

Status wait()
{
    return status::TALVO_E_NOT_AVAILABLE;
}

}  // namespace talvo::bprime
