// The driver's argument contract: what the transport functions refuse with
// TALVOLINK_E_PARAMETER before a call reaches a reader. The C API
// (driver.cpp) applies these checks, and so does every stand-in for the
// driver (the tests' scripted driver), so that none takes what the driver
// refuses.
//
// Buffers: a pointer may be null exactly when its length (or the capacity
// an in/out length holds) is 0; an in/out length itself is always needed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "talvolink.h"

namespace talvolink::arguments {

// The longest short APDU: header, Lc, 255 data bytes, Le.
inline constexpr std::size_t kMaxApdu = TALVOLINK_MAX_APDU;
// A raw type B frame: at least two bytes and the two check bytes; at most
// the B-prime maximum of 3 + 254 data bytes and the check bytes.
inline constexpr std::size_t kMinFrame = 4;
inline constexpr std::size_t kMaxFrame = 259;
// The RF front end's registers: 0x00..kMaxRegister.
inline constexpr uint8_t kMaxRegister = 0x3F;
// T=CL card identifiers: 0..kMaxCid, or the one card.
inline constexpr uint8_t kMaxCid = 14;
inline constexpr uint8_t kOnlyCard = TALVOLINK_CID_ONE_CARD;

inline constexpr int16_t kAccepted = 0;
inline constexpr int16_t kRefused = TALVOLINK_E_PARAMETER;

constexpr int16_t verdict(bool sound)
{
    return sound ? kAccepted : kRefused;
}

// A buffer of len bytes.
constexpr bool buffer_given(const void *buffer, std::size_t len)
{
    return buffer != nullptr || len == 0;
}

// An answer buffer and the in/out length that holds its capacity.
constexpr bool answer_given(const void *ans, const uint16_t *ans_len)
{
    return ans_len != nullptr && buffer_given(ans, *ans_len);
}

// TALVO_WriteRCRegister.
constexpr int16_t check_register(uint8_t reg)
{
    return verdict(reg <= kMaxRegister);
}

// TALVO_B_SelectAny, TALVO_TclB_Halt: the 12-byte identification record.
constexpr int16_t check_type_b_id(const uint8_t *id)
{
    return verdict(id != nullptr);
}

// TALVO_TclB_Attrib.
constexpr int16_t check_attrib(const uint8_t *id, uint8_t cid)
{
    return verdict(id != nullptr && (cid <= kMaxCid || cid == kOnlyCard));
}

// TALVO_Tcl_Exchange, TALVO_Card_Exchange. An empty command is passed on:
// the card judges it.
constexpr int16_t check_apdu(const uint8_t *cmd, uint16_t cmd_len, const uint8_t *ans,
                             const uint16_t *ans_len)
{
    return verdict(buffer_given(cmd, cmd_len) && cmd_len <= kMaxApdu && answer_given(ans, ans_len));
}

// TALVO_Card_PowerUp_Auto: the answer to reset.
constexpr int16_t check_atr(const uint8_t *atr, const uint16_t *atr_len)
{
    return verdict(answer_given(atr, atr_len));
}

// TALVO_B_Exchange.
constexpr int16_t check_frame(const uint8_t *frame, uint16_t frame_len, const uint8_t *ans,
                              const uint16_t *ans_len)
{
    return verdict(frame != nullptr && frame_len >= kMinFrame && frame_len <= kMaxFrame &&
                   answer_given(ans, ans_len));
}

// TALVOLINK_ListReaders: count holds the capacity of readers.
constexpr int16_t check_reader_list(const char *backend, const talvolink_reader_info *readers,
                                    const uint16_t *count)
{
    return verdict(backend != nullptr && answer_given(readers, count));
}

// TALVOLINK_Open.
constexpr int16_t check_reader_name(const char *reader)
{
    return verdict(reader != nullptr);
}

}  // namespace talvolink::arguments
