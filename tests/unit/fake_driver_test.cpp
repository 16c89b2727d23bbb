// The scripted driver keeps the driver's argument contract, so that no unit
// test passes on a call the real driver would refuse.
#include "argument_cases.h"
#include "library_test.h"

namespace {

class FakeDriver : public LibraryTest {};

// The same cases as the driver's own test: refused with the driver's status,
// recorded as refused, and never answered by the script or its responder.
TEST_F(FakeDriver, RefusesExactlyWhatTheDriverRefuses)
{
    std::size_t answered = 0;
    fake::answer_unscripted([&answered](const fake::Call &) {
        ++answered;
        return fake::Reply{};
    });
    for (const argument_cases::Case &c : argument_cases::cases()) {
        const std::size_t calls_before = fake::calls().size();
        const std::size_t answered_before = answered;
        const int16_t s = c.call();
        ASSERT_EQ(fake::calls().size(), calls_before + 1) << c.name;
        EXPECT_EQ(fake::calls().back().refused, c.refused) << c.name;
        EXPECT_EQ(s, c.refused ? TALVOLINK_E_PARAMETER : 0) << c.name;
        EXPECT_EQ(answered, answered_before + (c.refused ? 0 : 1)) << c.name;
    }
}

// A refused call takes no step of the script: the expected call still comes.
TEST_F(FakeDriver, RefusedCallLeavesTheScriptAsItWas)
{
    const Bytes cmd = {0x94, 0x84, 0x00, 0x00, 0x04};
    fake::expect(fake::card_exchange(1, cmd, 8), {0, {0x90, 0x00}});
    uint8_t ans[8] = {};
    uint16_t len = sizeof ans;
    EXPECT_EQ(TALVO_Card_Exchange(1, nullptr, 5, ans, &len), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(len, sizeof ans);
    EXPECT_EQ(fake::pending(), 1u);
    EXPECT_EQ(
        fake::describe(fake::calls().back()),
        "TALVO_Card_Exchange(1) bytes [] capacity 8 (refused: arguments the driver does not take)");

    EXPECT_EQ(TALVO_Card_Exchange(1, cmd.data(), 5, ans, &len), 0);
    EXPECT_EQ(len, 2);
}

}  // namespace
