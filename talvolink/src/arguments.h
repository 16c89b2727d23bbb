// The driver's argument contract: what the transport functions refuse with
// TALVOLINK_E_PARAMETER before a call reaches a reader, the modes they take,
// and the lengths of what they carry. The C API (driver.cpp) applies these
// checks, and so does every stand-in for the driver (the tests' scripted
// driver), so that none takes what the driver refuses.
//
// Buffers: a pointer may be null exactly when its length (or the capacity
// an in/out length holds) is 0; an in/out length itself is always needed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "talvolink.h"

namespace talvolink::arguments {

// The longest short APDU: header, Lc, 255 data bytes, Le.
inline constexpr std::size_t kMaxApdu = TALVOLINK_MAX_APDU;
// The longest answer to a short APDU: 256 data bytes and the status word.
inline constexpr std::size_t kMaxApduAnswer = 258;
// A raw type B frame, sent or answered: at least two bytes and the two check
// bytes; at most the B-prime maximum, 3 bytes, 254 data bytes and the check
// bytes.
inline constexpr std::size_t kFrameCheckBytes = 2;
inline constexpr std::size_t kMaxFrameData = 254;
inline constexpr std::size_t kMinFrame = 2 + kFrameCheckBytes;
inline constexpr std::size_t kMaxFrame = 3 + kMaxFrameData + kFrameCheckBytes;
// The longest answer of any transport function.
inline constexpr std::size_t kMaxAnswer = std::max(kMaxApduAnswer, kMaxFrame);
// The identification record of a type B card.
inline constexpr std::size_t kTypeBIdSize = TALVOLINK_TYPE_B_ID_SIZE;
// The RF front end's registers: 0x00..kMaxRegister.
inline constexpr std::size_t kRegisters = 64;
inline constexpr uint8_t kMaxRegister = kRegisters - 1;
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

// The modes. A mode no reader has is the reader's answer, not a refused
// argument: the call counts as one that reached the reader (the injected
// call fault and the call watcher see it), and it gives
// TALVOLINK_E_NOT_SUPPORTED.
inline constexpr int16_t kNoSuchMode = TALVOLINK_E_NOT_SUPPORTED;

// TALVO_SetConfig: reset, or type B.
constexpr int16_t check_config(uint8_t mode)
{
    return mode == TALVOLINK_CONFIG_RESET || mode == TALVOLINK_CONFIG_TYPE_B ? kAccepted
                                                                             : kNoSuchMode;
}

// TALVO_B_Exchange: the check bytes computed by the driver, the one mode.
constexpr int16_t check_frame_mode(uint8_t mode)
{
    return mode == TALVOLINK_B_MODE_CRC ? kAccepted : kNoSuchMode;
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
