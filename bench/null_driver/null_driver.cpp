/*
 * Picks fixed answers by the instruction byte of each command and hands them back through deliver,
 * so a call costs little more than a switch and a copy. T=CL and contact exchanges pass the APDU
 * straight to card_answer or sam_answer, while TALVO_B_Exchange strips the check bytes and lets
 * bprime_answer unwrap the frame and wrap the reply. Radio exchanges also add to g_traffic through
 * on_air, and TALVOBENCH_RfTraffic reads it. Apart from that counter no state is kept, so the
 * calls may come in any order.
 */
#include "null_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace {

using Bytes = std::span<const uint8_t>;

constexpr uint8_t kSamSlot = 1;

// Answers with their status word 90 00.
constexpr uint8_t kFci[] = {0x6F, 0x22, 0x84, 0x08, '1',  'T',  'I',  'C',  '.',  'I',
                            'C',  'A',  0xA5, 0x16, 0xBF, 0x0C, 0x13, 0xC7, 0x08, 0x00,
                            0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9, 0x53, 0x07, 0x0A,
                            0x3C, 0x13, 0x05, 0x10, 0x01, 0x01, 0x90, 0x00};
constexpr uint8_t kMasterFile[] = {0x85, 0x17, 0x00, 0x01, 0x90, 0x00};
// Ratification, challenge, a 29-byte record.
constexpr uint8_t kOpenSession[] = {0xE2, 0x0B, 0x7A, 0xC1, 0x09, 0x01, 0x93, 0x94, 0x95,
                                    0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E,
                                    0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                    0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0x90, 0x00};
constexpr uint8_t kRecord[] = {0x01, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA,
                               0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5,
                               0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0x90, 0x00};
constexpr uint8_t kFourBytes[] = {0x8E, 0x51, 0xF8, 0x03, 0x90, 0x00};  // a challenge or signature
constexpr uint8_t kSuccess[] = {0x90, 0x00};
constexpr uint8_t kAtr[] = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x5A, 0x0A, 0x01, 0x03, 0x20, 0x03, 0x11};
// 50, PUPI, application data, protocol info.
constexpr uint8_t kTypeBId[12] = {0x50, 0xC4, 0x7E, 0x15, 0xA9, 0x00,
                                  0x00, 0x00, 0x01, 0x00, 0x71, 0x71};
constexpr uint8_t kUid[] = {0xC4, 0x7E, 0x15, 0xA9};

// A command of fewer than two bytes has no instruction and is taken as 0, which ends in the
// default 90 00. The returned view points at static arrays, so it stays valid after the return.
Bytes card_answer(Bytes cmd)
{
    switch (cmd.size() > 1 ? cmd[1] : 0) {
    case 0xA4:  // SELECT: the application by name, else a file
        return cmd.size() > 2 && cmd[2] == 0x04 ? Bytes(kFci) : Bytes(kMasterFile);
    case 0x8A:
        return kOpenSession;
    case 0x8E:
        return kFourBytes;
    case 0xB2:
        return kRecord;
    default:
        return kSuccess;
    }
}

Bytes sam_answer(Bytes cmd)
{
    switch (cmd.size() > 1 ? cmd[1] : 0) {
    case 0x84:  // GET CHALLENGE
    case 0x8E:  // DIGEST CLOSE
        return kFourBytes;
    default:
        return kSuccess;
    }
}

// Never set back to zero: a caller takes a reading before and after a call and subtracts.
RfTraffic g_traffic{};

void on_air(std::size_t sent, std::size_t received)
{
    // A command and its answer count as two frames, whatever their length.
    g_traffic.frames += 2;
    g_traffic.bytes += sent + received;
}

int16_t deliver(Bytes answer, uint8_t *out, uint16_t *out_len)
{
    // out_len holds the caller's room on entry and the answer's length on return; when the room is
    // too small, neither out nor out_len is changed.
    if (answer.size() > *out_len)
        return TALVOLINK_E_BUFFER_TOO_SMALL;
    std::copy(answer.begin(), answer.end(), out);
    *out_len = static_cast<uint16_t>(answer.size());
    return 0;
}

// B-prime: the link commands are acknowledged, a data frame is answered
// with the card's answer to its APDU under the same frame number.
constexpr std::size_t kCheckBytes = 2;
constexpr std::size_t kHeader = 3;  // address, control, length

int16_t bprime_answer(Bytes frame, uint8_t *ans, uint16_t *ans_len)
{
    // Roomy enough for the longest case: the 38 bytes of kFci with 3 header and 2 check bytes make
    // 43.
    std::array<uint8_t, 256> answer{};
    std::size_t n = 0;
    const uint8_t address = frame[0];
    const uint8_t control = frame[1];
    if (control == 0x0B) {  // APGEN
        answer[n++] = address;
        answer[n++] = 0x07;
        n = std::copy(std::begin(kUid), std::end(kUid), answer.begin() + n) - answer.begin();
    } else if (control == 0x0F || control == 0x03) {  // ATTRIB, DISC
        answer[n++] = address;
        answer[n++] = 0x01;
    } else {  // COM_R, COM_RA
        // The length byte counts itself, so 6 stands for a 5-byte APDU. The minimum keeps the view
        // inside the frame; a length byte of 0 wraps to a huge unsigned value, and then the rest
        // of the frame is taken.
        const std::size_t apdu_len =
            frame.size() > kHeader ? std::min<std::size_t>(frame[2] - 1u, frame.size() - kHeader)
                                   : 0;
        const Bytes response = card_answer(frame.subspan(kHeader, apdu_len));
        answer[n++] = address;
        // Keeps bits 1 to 3 of the control byte, the frame number, and sets 0x40: control 0x14 is
        // answered with 0x44.
        answer[n++] = static_cast<uint8_t>(0x40 | (control & 0x0E));
        answer[n++] = static_cast<uint8_t>(response.size() + 1);
        n = std::copy(response.begin(), response.end(), answer.begin() + n) - answer.begin();
    }
    // Counted before the check bytes are added, and frame came without them, to match what
    // RfTraffic promises.
    on_air(frame.size(), n);
    n += kCheckBytes;  // left as they are: nothing checks them
    return deliver(Bytes(answer.data(), n), ans, ans_len);
}

}  // namespace

extern "C" {

TALVOLINK_API RfTraffic TALVOBENCH_RfTraffic(void)
{
    return g_traffic;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_SetConfig(uint8_t)
{
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_WriteRCRegister(uint8_t, uint8_t)
{
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_ControlRF(uint8_t)
{
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_SelectAny(uint8_t, uint8_t id[12])
{
    std::memcpy(id, kTypeBId, sizeof kTypeBId);
    on_air(3, sizeof kTypeBId);  // REQB, ATQB
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Attrib(const uint8_t[12], uint8_t)
{
    on_air(9, 1);
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Halt(const uint8_t[12])
{
    on_air(5, 1);
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Exchange(uint8_t, const uint8_t *cmd,
                                                        uint16_t cmd_len, uint8_t *ans,
                                                        uint16_t *ans_len)
{
    const Bytes answer = card_answer(Bytes(cmd, cmd_len));
    on_air(cmd_len, answer.size());
    return deliver(answer, ans, ans_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Deselect(uint8_t)
{
    on_air(1, 1);
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerUp_Auto(uint8_t, uint8_t *atr,
                                                             uint16_t *atr_len)
{
    return deliver(kAtr, atr, atr_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_Exchange(uint8_t slot, const uint8_t *cmd,
                                                         uint16_t cmd_len, uint8_t *ans,
                                                         uint16_t *ans_len)
{
    const Bytes command(cmd, cmd_len);
    // The slot alone decides who answers: slot 1 is the SAM, and any other slot a card.
    return deliver(slot == kSamSlot ? sam_answer(command) : card_answer(command), ans, ans_len);
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerDown(uint8_t)
{
    return 0;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_Exchange(const uint8_t *frame, uint16_t frame_len,
                                                      uint8_t *ans, uint16_t *ans_len, uint8_t,
                                                      uint16_t)
{
    // At least address, control and the two check bytes, 4 in all, since bprime_answer reads
    // frame[0] and frame[1] without a test of its own.
    if (frame_len < 2 + kCheckBytes)
        return TALVOLINK_E_PARAMETER;
    return bprime_answer(Bytes(frame, frame_len - kCheckBytes), ans, ans_len);
}
}
