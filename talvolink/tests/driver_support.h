// What the driver tests share: a fresh simulator behind an open "sim" reader,
// and calls that check the caller's buffer is never written past its capacity.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "backends/sim/crc_b.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace driver_test {

using Bytes = std::vector<uint8_t>;
using Id = std::array<uint8_t, 12>;

inline Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline constexpr uint8_t kGuard = 0xA5;
inline constexpr std::size_t kGuardSize = 16;

// An answer as a call left it: status, the bytes it reported, and whether
// anything was written past the capacity or the buffer was touched on failure.
struct Answer {
    int16_t status = 0;
    Bytes bytes;
    uint16_t len_after = 0;
    bool overrun = false;
    bool touched = false;
};

// Runs call(buffer, &len) with a buffer of `capacity` bytes followed by guard
// bytes; every byte starts as kGuard.
template <typename Call>
Answer with_buffer(uint16_t capacity, Call call)
{
    Bytes buffer(capacity + kGuardSize, kGuard);
    uint16_t len = capacity;
    Answer a;
    a.status = call(buffer.data(), &len);
    a.len_after = len;
    a.overrun = !std::all_of(buffer.begin() + capacity, buffer.end(),
                             [](uint8_t b) { return b == kGuard; });
    a.touched = !std::all_of(buffer.begin(), buffer.begin() + capacity,
                             [](uint8_t b) { return b == kGuard; });
    if (a.status == 0)
        a.bytes.assign(buffer.begin(), buffer.begin() + std::min<uint16_t>(len, capacity));
    return a;
}

inline Answer tcl(const Bytes &cmd, uint16_t capacity = 300, uint8_t cid = 0xFF)
{
    return with_buffer(capacity, [&](uint8_t *ans, uint16_t *len) {
        return TALVO_Tcl_Exchange(cid, cmd.data(), static_cast<uint16_t>(cmd.size()), ans, len);
    });
}

inline Answer contact(uint8_t slot, const Bytes &cmd, uint16_t capacity = 300)
{
    return with_buffer(capacity, [&](uint8_t *ans, uint16_t *len) {
        return TALVO_Card_Exchange(slot, cmd.data(), static_cast<uint16_t>(cmd.size()), ans, len);
    });
}

inline Answer power_up(uint8_t slot, uint16_t capacity = 64)
{
    return with_buffer(capacity, [&](uint8_t *atr, uint16_t *len) {
        return TALVO_Card_PowerUp_Auto(slot, atr, len);
    });
}

// A B-prime request as the library hands it over: the bytes, then two check
// positions holding `fill`, counted in the length.
inline Answer bframe(const Bytes &request, uint16_t capacity = 254, uint8_t fill = 0xCC)
{
    const Bytes frame = cat(request, {fill, fill});
    return with_buffer(capacity, [&](uint8_t *ans, uint16_t *len) {
        return TALVO_B_Exchange(frame.data(), static_cast<uint16_t>(frame.size()), ans, len, 1,
                                0x8000);
    });
}

// The frame's last two bytes are the CRC_B of the rest, LSB first.
inline bool crc_ok(const Bytes &frame)
{
    if (frame.size() < 2)
        return false;
    const auto body = std::span(frame).first(frame.size() - 2);
    const auto check = talvolink::sim::crc_b_bytes(body);
    return frame[frame.size() - 2] == check[0] && frame[frame.size() - 1] == check[1];
}

inline Bytes sw(const Bytes &answer)
{
    return answer.size() < 2 ? Bytes{} : Bytes(answer.end() - 2, answer.end());
}

inline Bytes card_serial()
{
    Bytes serial(8);
    EXPECT_EQ(TALVOSIM_CardSerial(serial.data()), 0);
    return serial;
}

inline Bytes card_uid()
{
    const Bytes serial = card_serial();
    return Bytes(serial.end() - 4, serial.end());
}

// APDUs of the virtual card and SAM used across the tests.
inline const Bytes kSelectApplication = {0x94, 0xA4, 0x04, 0x00, 0x08, '1', 'T',
                                         'I',  'C',  '.',  'I',  'C',  'A', 0x00};
inline const Bytes kSelectMasterFile = {0x94, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
inline const Bytes kReadEnvironment = {0x94, 0xB2, 0x01, 0x3C, 0x1D};  // SFI 07, record 1
inline const Bytes kOpenSession = {0x94, 0x8A, 0x01, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44};
inline const Bytes kCloseSession = {0x94, 0x8E, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
inline const Bytes kSamGetChallenge = {0x94, 0x84, 0x00, 0x00, 0x04};

// A fresh simulator behind the open "sim" reader; closed and reset afterwards.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TALVOSIM_Reset(), 0);
        ASSERT_EQ(TALVOLINK_Open("sim"), 0);
    }
    void TearDown() override
    {
        TALVOLINK_Close();
        TALVOLINK_FailCall(0, 0);
        TALVOLINK_WatchCalls(nullptr, nullptr);
        TALVOSIM_Reset();
    }

    // The library's T=CL connection up to the activation.
    static Id activate_tcl()
    {
        Id id{};
        TALVO_SetConfig(1);
        EXPECT_EQ(TALVO_SetConfig(2), 0);
        EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
        EXPECT_EQ(TALVO_TclB_Attrib(id.data(), 0xFF), 0);
        return id;
    }

    // The library's B-prime reader set-up, then APGEN.
    static void configure_bprime()
    {
        TALVO_SetConfig(1);
        EXPECT_EQ(TALVO_SetConfig(2), 0);
        EXPECT_EQ(TALVO_WriteRCRegister(0x17, 0x23), 0);
        EXPECT_EQ(TALVO_WriteRCRegister(0x1D, 0xFE), 0);
        EXPECT_EQ(TALVO_ControlRF(1), 0);
    }
};

}  // namespace driver_test
