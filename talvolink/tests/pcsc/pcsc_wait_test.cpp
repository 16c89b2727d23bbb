// The course of a PC/SC wait for a card or for none (follow_card) over
// scripted reader states, as SCardGetStatusChange gives them one after the
// other: each row says where the wait ends, what it returns and the card it
// then knows as seen, and the test checks that each call starts from the
// state learnt before. The event count is the state's upper 16 bits.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "backends/pcsc/pcsc_wait.h"

namespace {

using talvolink::pcsc::follow_card;
using talvolink::pcsc::learnt;
using talvolink::pcsc::ReaderState;
using talvolink::pcsc::SeenCard;

constexpr LONG kOk = static_cast<LONG>(SCARD_S_SUCCESS);
constexpr LONG kTimeout = static_cast<LONG>(SCARD_E_TIMEOUT);
constexpr LONG kGone = static_cast<LONG>(SCARD_E_READER_UNAVAILABLE);
constexpr LONG kCancelled = static_cast<LONG>(SCARD_E_CANCELLED);

// A reader state with event count n.
constexpr DWORD empty(DWORD n)
{
    return n << 16 | SCARD_STATE_EMPTY;
}
constexpr DWORD card(DWORD n)
{
    return n << 16 | SCARD_STATE_PRESENT;
}
constexpr DWORD changed(DWORD state)
{
    return state | SCARD_STATE_CHANGED;
}

struct Step {
    LONG rv;
    DWORD event_state;
};

struct Row {
    const char *what;
    bool present;
    SeenCard seen;
    std::vector<Step> steps;  // what each call gives; the wait ends at the last
    LONG ends;
    SeenCard seen_after;
};

const Row kRows[] = {
    {"a card there, waited for", true, {}, {{kOk, card(4)}}, kOk, 4},
    {"a card comes", true, {}, {{kOk, empty(3)}, {kOk, changed(card(4))}}, kOk, 4},
    {"a card comes, the count wraps",
     true,
     {},
     {{kOk, empty(0xFFFF)}, {kOk, changed(card(0))}},
     kOk,
     0},
    {"no card there, none waited for", false, {}, {{kOk, empty(2)}}, kOk, {}},
    {"the card seen leaves", false, 4, {{kOk, card(4)}, {kOk, changed(empty(5))}}, kOk, {}},
    {"the card seen went, another came before the wait", false, 4, {{kOk, card(6)}}, kOk, {}},
    {"another card in its place during the wait (two events between looks)",
     false,
     4,
     {{kOk, card(4)}, {kOk, changed(card(6))}},
     kOk,
     {}},
    {"none seen: the card there at the start, swapped during the wait",
     false,
     {},
     {{kOk, card(8)}, {kOk, changed(card(10))}},
     kOk,
     {}},
    {"none seen: the card there at the start leaves",
     false,
     {},
     {{kOk, card(8)}, {kOk, changed(empty(9))}},
     kOk,
     {}},
    {"the card seen stays until the time is up",
     false,
     4,
     {{kOk, card(4)}, {kTimeout, card(4)}},
     kTimeout,
     4},
    {"a change that is no card event (the card powered) keeps the wait",
     false,
     4,
     {{kOk, card(4)}, {kOk, changed(card(4) | SCARD_STATE_INUSE)}, {kTimeout, 0}},
     kTimeout,
     4},
    {"no card comes in time", true, {}, {{kOk, empty(2)}, {kTimeout, empty(2)}}, kTimeout, {}},
    {"the reader unplugged",
     false,
     4,
     {{kOk, card(4)}, {kOk, changed(SCARD_STATE_UNAVAILABLE)}},
     kGone,
     4},
    {"the reader unknown at once", true, {}, {{kOk, SCARD_STATE_UNKNOWN}}, kGone, {}},
    {"cancelled", false, 4, {{kOk, card(4)}, {kCancelled, card(4)}}, kCancelled, 4},
    {"the first look fails", true, 3, {{kCancelled, 0}}, kCancelled, 3},
};

TEST(PcscWait, EachRowEndsWhereItSays)
{
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.what);
        std::size_t calls = 0;
        DWORD before = 0;
        bool ordered = true;
        const auto next = [&](ReaderState &state, bool first) -> LONG {
            if (calls >= row.steps.size()) {
                ADD_FAILURE() << "a call past the script";
                return kCancelled;
            }
            if (first != (calls == 0))
                ordered = false;
            if (!first && state.dwCurrentState != learnt(before))
                ordered = false;
            const Step &step = row.steps[calls++];
            state.dwEventState = step.event_state;
            before = step.event_state;
            return step.rv;
        };
        ReaderState state{};
        SeenCard seen = row.seen;
        EXPECT_EQ(follow_card(next, state, row.present, seen), row.ends);
        EXPECT_EQ(calls, row.steps.size()) << "the wait ends at the last step";
        EXPECT_TRUE(ordered) << "each call starts from the state learnt before";
        EXPECT_EQ(seen, row.seen_after);
    }
}

}  // namespace
