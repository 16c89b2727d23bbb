#include "bprime/data_frames.h"

#include <algorithm>
#include <span>

#include "bprime/frame.h"
#include "core/state.h"

namespace talvo::bprime {
namespace {

// Control bytes: the frame counter sits in bits 3 to 1.
inline constexpr uint8_t kComRControl = 0x00;
inline constexpr uint8_t kComRaControl = 0xC0;
inline constexpr uint8_t kAnswerControl = 0x40;
inline constexpr uint8_t kCounterModulus = 8;

inline constexpr std::size_t kHeaderSize = 3;  // address, control and length bytes
// Address and control bytes, check bytes: anything shorter is refused.
inline constexpr std::size_t kMinAnswer = 2 + kCheckBytes;
// Room for a status word: shorter answers count as an empty response.
inline constexpr std::size_t kMinResponse = kHeaderSize + 2 + kCheckBytes;
static_assert(kComRMaxApdu == kFrameBufferSize - kHeaderSize - kCheckBytes);
static_assert(kComRaMaxApdu == kComRMaxApdu - kUidSize);

constexpr uint8_t control_byte(uint8_t base, uint8_t counter)
{
    return static_cast<uint8_t>(base + counter * 2);
}

// Tests the answer frame to a data frame sent with the given counter and
// delivers its response APDU; moves the frame counter on as the outcome
// requires.
Status take_answer(std::span<const uint8_t> frame, uint8_t address, uint8_t counter, uint8_t *resp,
                   uint8_t *resp_len)
{
    // A refused answer leaves everything as it was, so the request can be
    // repeated with the same number.
    if (frame.size() < kMinAnswer)
        return status::TALVO_E_BPRIME_LENGTH;
    if (frame[0] != address)
        return status::TALVO_E_BPRIME_ADDRESS;
    if (frame[1] != control_byte(kAnswerControl, counter))
        return status::TALVO_E_BPRIME_KIND;

    Status result = status::TALVO_OK;
    if (frame.size() < kMinResponse) {
        if (resp_len != nullptr)
            *resp_len = 0;
    } else if (resp != nullptr && resp_len != nullptr) {
        // The length byte counts the data and itself.
        if (frame[2] != frame.size() - kHeaderSize - 1)
            result = status::TALVO_E_BPRIME_LENGTH;
        const auto data = frame.subspan(kHeaderSize, frame.size() - kHeaderSize - kCheckBytes);
        if (deliver(data, resp, resp_len))
            result = status::TALVO_E_TRUNCATED;
    }
    if (result != status::TALVO_OK) {
        g_state.bprime_frame_counter = 0;
        return result;
    }
    g_state.bprime_frame_counter = static_cast<uint8_t>((counter + 1) % kCounterModulus);
    return status::TALVO_OK;
}

// One numbered data frame: header, APDU, then the UID for COM_RA (empty for
// COM_R). The callers have made sure that they fit the frame buffer.
Status data_frame(uint8_t addr_low, uint8_t addr_high, uint8_t control_base,
                  std::span<const uint8_t> uid, std::span<const uint8_t> apdu, uint8_t *resp,
                  uint8_t *resp_len)
{
    const std::size_t request_len = kHeaderSize + apdu.size() + uid.size() + kCheckBytes;
    const uint8_t counter = g_state.bprime_frame_counter;
    const uint8_t address = address_byte(addr_low, addr_high);
    auto buffer = filled_buffer<kFrameBufferSize>();
    buffer[0] = address;
    buffer[1] = control_byte(control_base, counter);
    buffer[2] = static_cast<uint8_t>(apdu.size() + 1);  // the UID is not counted
    const auto uid_at = std::copy(apdu.begin(), apdu.end(), buffer.begin() + kHeaderSize);
    std::copy(uid.begin(), uid.end(), uid_at);

    const Answer answer = exchange(buffer, request_len);
    if (answer.status != 0) {
        g_state.bprime_frame_counter = 0;
        return answer.status;
    }
    return take_answer(answer.bytes, address, counter, resp, resp_len);
}

}  // namespace

Status com_r(uint8_t addr_low, uint8_t addr_high, std::span<const uint8_t> apdu, uint8_t *resp,
             uint8_t *resp_len)
{
    return data_frame(addr_low, addr_high, kComRControl, {}, apdu, resp, resp_len);
}

Status com_ra(uint8_t addr_low, uint8_t addr_high, std::span<const uint8_t, kUidSize> uid,
              std::span<const uint8_t> apdu, uint8_t *resp, uint8_t *resp_len)
{
    return data_frame(addr_low, addr_high, kComRaControl, uid, apdu, resp, resp_len);
}

}  // namespace talvo::bprime
