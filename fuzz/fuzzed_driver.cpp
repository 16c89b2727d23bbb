/*
 * Stands in for the reader driver by defining its C entry points, with results drawn from one
 * shared fuzz input. Entry points that only report go straight to status(); those that carry a
 * command and an answer go through exchange(), which reads the command, draws a status and on 0
 * draws the answer. No card or field state is kept, so an exchange can succeed without a power-up
 * before it. The input is consumed in call order, so the same bytes and the same calls replay the
 * same run.
 */
#include "fuzzed_driver.h"

#include <cstdlib>

#include "talvolink.h"

namespace fuzz {
namespace {

// Not owned; must be set through use_driver_input() before the first driver call, as input()
// dereferences it unchecked.
Input *g_input = nullptr;

Input &input()
{
    return *g_input;
}

// Mostly success, else one of the statuses a driver gives or any value.
int16_t status()
{
    static constexpr int16_t kStatuses[] = {
        -1,
        TALVOLINK_E_NO_READER,
        TALVOLINK_E_NOT_SUPPORTED,
        TALVOLINK_E_PARAMETER,
        TALVOLINK_E_BUFFER_TOO_SMALL,
        TALVOLINK_E_NO_CARD,
        TALVOLINK_E_NOT_ACTIVATED,
        TALVOLINK_E_CARD_GONE,
        TALVOLINK_E_MUTE,
        TALVOLINK_E_WRONG_CID,
        1,
        -1004,
        -1020,
        0x7FFF,
        -0x8000,
    };
    const uint8_t b = input().byte();
    if (b < 0xC0)
        return 0;
    // The low four bits pick the entry: 0xC0 gives -1, 0xCB gives -1004. The table has 15 entries,
    // so 0xCF falls through to a value from the input.
    const std::size_t i = b & 0x0F;
    if (i < std::size(kStatuses))
        return kStatuses[i];
    // Setting the low bit keeps the value non-zero, so this path cannot turn into a success.
    return static_cast<int16_t>(input().u16() | 1);
}

void need(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads the whole command, as a driver does before it answers.
void read_command(const uint8_t *cmd, uint16_t cmd_len)
{
    need(cmd != nullptr || cmd_len == 0);
    // volatile keeps the compiler from dropping the reads, whose only use is to touch the memory.
    volatile uint8_t sum = 0;
    for (uint16_t i = 0; i < cmd_len; ++i)
        sum = static_cast<uint8_t>(sum + cmd[i]);
}

// The answer: a reported length (one byte, or 0xFF and two more bytes), as
// many bytes as fit the capacity, and that length reported.
void answer(uint8_t *ans, uint16_t *ans_len)
{
    need(ans_len != nullptr);
    // Taken before *ans_len is overwritten. With capacity 2 and a length byte of 5, two bytes are
    // written and 5 is reported.
    const uint16_t capacity = *ans_len;
    need(ans != nullptr || capacity == 0);
    const uint8_t b = input().byte();
    const uint16_t reported = b == 0xFF ? input().u16() : b;
    if (capacity > 0)
        input().fill(std::span<uint8_t>(ans, std::min(reported, capacity)));
    *ans_len = reported;
}

int16_t exchange(const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans, uint16_t *ans_len)
{
    read_command(cmd, cmd_len);
    need(ans_len != nullptr);
    // Drawn after the command is read, so a bad command buffer shows even when the call fails. On
    // failure ans and *ans_len stay untouched.
    const int16_t s = status();
    if (s == 0)
        answer(ans, ans_len);
    return s;
}

}  // namespace

// Keeps the pointer, so the Input must outlive the driver calls that follow.
void use_driver_input(Input *in)
{
    g_input = in;
}

}  // namespace fuzz

using namespace fuzz;

extern "C" {

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_SetConfig(uint8_t)
{
    return status();
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_WriteRCRegister(uint8_t, uint8_t)
{
    return status();
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_ControlRF(uint8_t)
{
    return status();
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_SelectAny(uint8_t, uint8_t id[12])
{
    // Required even when the drawn status is a failure; the id is written on success alone.
    need(id != nullptr);
    const int16_t s = status();
    if (s == 0)
        input().fill(std::span<uint8_t>(id, TALVOLINK_TYPE_B_ID_SIZE));
    return s;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Attrib(const uint8_t id[12], uint8_t)
{
    read_command(id, TALVOLINK_TYPE_B_ID_SIZE);
    return status();
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Halt(const uint8_t id[12])
{
    read_command(id, TALVOLINK_TYPE_B_ID_SIZE);
    return status();
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Exchange(uint8_t, const uint8_t *cmd,
                                                        uint16_t cmd_len, uint8_t *ans,
                                                        uint16_t *ans_len)
{
    return exchange(cmd, cmd_len, ans, ans_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Deselect(uint8_t)
{
    return status();
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerUp_Auto(uint8_t, uint8_t *atr,
                                                             uint16_t *atr_len)
{
    // There is no command here: null with length 0 passes the check in read_command().
    return exchange(nullptr, 0, atr, atr_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_Exchange(uint8_t, const uint8_t *cmd,
                                                         uint16_t cmd_len, uint8_t *ans,
                                                         uint16_t *ans_len)
{
    return exchange(cmd, cmd_len, ans, ans_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerDown(uint8_t)
{
    return status();
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_Exchange(const uint8_t *frame, uint16_t frame_len,
                                                      uint8_t *ans, uint16_t *ans_len, uint8_t,
                                                      uint16_t)
{
    return exchange(frame, frame_len, ans, ans_len);
}

}  // extern "C"
