// B-prime frames as the scripted driver sees them.
#pragma once

#include <gtest/gtest.h>

#include "library_test.h"

// A request: the bytes written, then the two check positions that still hold
// the frame buffer's fill byte.
inline Bytes request(const Bytes &head)
{
    return cat({head, {0xCC, 0xCC}});
}
// An answer frame as the driver delivers it, check bytes at the end.
inline Bytes answer(const Bytes &head)
{
    return cat({head, {0x5A, 0xA5}});
}

// A COM_R with an empty APDU whose frame shows the frame counter; the answer
// is a good one, so the counter moves on.
inline void expect_com_r_with_counter(uint8_t counter)
{
    const auto control = static_cast<uint8_t>(counter * 2);
    fake::expect(fake::b_exchange(request({0xAA, control, 0x01}), 254),
                 {0, answer({0xAA, static_cast<uint8_t>(0x40 + control), 0x03, 0x90, 0x00})});
    uint8_t resp[8];
    uint8_t resp_len = sizeof resp;
    EXPECT_EQ(TALVO_Calypso_COM_R(0x0A, 0x0A, nullptr, 0, resp, &resp_len), 0)
        << "frame counter " << int(counter);
}
