// What every backend does with a card's activation, as rows that each
// backend's tests run: driver_tcl_test on the simulated reader,
// pcsc_reader_test through pcscd. A backend adds rows of its own for what
// only it does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "talvolink.h"

namespace backend_contract {

using Bytes = std::vector<uint8_t>;
using Id = std::array<uint8_t, 12>;

inline const Bytes kOpenSession = {0x94, 0x8A, 0x01, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44};
inline const Bytes kCloseSession = {0x94, 0x8E, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};

// Deselect, halt, a new selection, field off, a reader reset and closing the
// reader each end the card's activation: the session opened before is gone,
// and a close finds none (6985). Without the interruption the close reaches
// the open session (6988: the SAM signature is wrong).
struct InterruptRow {
    const char *name;
    // The step, on the card activated as `id`, with `reader` the name the
    // reader was opened by.
    std::function<void(const Id &id, const char *reader)> let_go;
    uint16_t close_sw;
};

inline void PrintTo(const InterruptRow &row, std::ostream *os)
{
    *os << row.name;
}

inline std::string row_name(const ::testing::TestParamInfo<InterruptRow> &info)
{
    return info.param.name;
}

// The rows every backend passes, then the backend's own.
inline std::vector<InterruptRow> interrupt_rows(std::initializer_list<InterruptRow> own = {})
{
    std::vector<InterruptRow> rows = {
        {"NothingBetween", [](const Id &, const char *) {}, 0x6988},
        {"SelectAgain",
         [](const Id &, const char *) {
             Id again{};
             TALVO_B_SelectAny(0, again.data());
         },
         0x6985},
        {"Deselect", [](const Id &, const char *) { TALVO_Tcl_Deselect(0xFF); }, 0x6985},
        {"Halt", [](const Id &id, const char *) { TALVO_TclB_Halt(id.data()); }, 0x6985},
        {"FieldOff", [](const Id &, const char *) { TALVO_ControlRF(0); }, 0x6985},
        {"ConfigReset", [](const Id &, const char *) { TALVO_SetConfig(1); }, 0x6985},
        {"ReaderClosed",
         [](const Id &, const char *reader) {
             TALVOLINK_Close();
             TALVOLINK_Open(reader);
         },
         0x6985},
    };
    rows.insert(rows.end(), own.begin(), own.end());
    return rows;
}

// An APDU over T=CL: its status, and on success the answer's status word.
struct TclAnswer {
    int16_t status = 0;
    Bytes sw;
};

inline TclAnswer tcl_sw(const Bytes &apdu)
{
    std::array<uint8_t, 258> ans{};
    uint16_t len = ans.size();
    TclAnswer a;
    a.status =
        TALVO_Tcl_Exchange(0xFF, apdu.data(), static_cast<uint16_t>(apdu.size()), ans.data(), &len);
    if (a.status == 0 && len >= 2 && len <= ans.size())
        a.sw.assign(ans.begin() + len - 2, ans.begin() + len);
    return a;
}

// The library's activation: reader set back, type B, selection, ATTRIB.
inline Id activate()
{
    Id id{};
    EXPECT_EQ(TALVO_SetConfig(1), 0);
    EXPECT_EQ(TALVO_SetConfig(2), 0);
    EXPECT_EQ(TALVO_B_SelectAny(0, id.data()), 0);
    EXPECT_EQ(TALVO_TclB_Attrib(id.data(), 0xFF), 0);
    return id;
}

// On the reader opened as `reader`: a session opened on the activated card,
// the row's step, then a close. A step that ends the activation is followed
// by an activation again, without any step that would itself end anything.
inline void check_interrupt(const InterruptRow &row, const char *reader)
{
    const Id id = activate();
    const TclAnswer open = tcl_sw(kOpenSession);
    ASSERT_EQ(open.status, 0);
    ASSERT_EQ(open.sw, (Bytes{0x90, 0x00}));
    row.let_go(id, reader);
    if (row.close_sw == 0x6985) {
        ASSERT_EQ(TALVO_SetConfig(2), 0);
        Id again{};
        ASSERT_EQ(TALVO_B_SelectAny(0, again.data()), 0);
        ASSERT_EQ(TALVO_TclB_Attrib(again.data(), 0xFF), 0);
    }
    const TclAnswer close = tcl_sw(kCloseSession);
    ASSERT_EQ(close.status, 0);
    EXPECT_EQ(close.sw, (Bytes{static_cast<uint8_t>(row.close_sw >> 8),
                               static_cast<uint8_t>(row.close_sw & 0xFF)}));
}

}  // namespace backend_contract
