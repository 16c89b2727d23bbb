// The longest command is a fact of each channel, in its row of the channel
// table: B-prime refuses, unsent, what one COM_R frame cannot carry; T=CL and
// a contact slot hand the driver the longest APDU it takes.
#include "library_test.h"
#include "talvolink.h"

namespace {

struct LimitCase {
    const char *name;
    uint8_t channel;
    std::size_t length;
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.name;
}

const Bytes kOk = {0x90, 0x00};

// What the driver is to see for a command of the row's length, and the
// answer it gives.
fake::Call expected_call(const LimitCase &c, const Bytes &cmd, unsigned capacity)
{
    if (c.channel == TALVO_CHANNEL_TCL)
        return fake::tcl_exchange(TALVOLINK_CID_ONE_CARD, cmd, capacity);
    if (c.channel == TALVO_CHANNEL_BPRIME)  // address 0xAA, COM_R with counter 1, length
        return fake::b_exchange(cat({{0xAA, 0x02, static_cast<uint8_t>(cmd.size() + 1)},
                                     cmd,
                                     {0xCC, 0xCC}}),
                                254);
    return fake::card_exchange(c.channel, cmd, capacity);
}

Bytes answer_for(const LimitCase &c)
{
    if (c.channel == TALVO_CHANNEL_BPRIME)
        return {0xAA, 0x42, 0x03, 0x90, 0x00, 0x5A, 0xA5};
    return kOk;
}

class LongestCommand : public LibraryTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LongestCommand, IsSent)
{
    const LimitCase &c = GetParam();
    ASSERT_EQ(TALVO_Calypso_Select(c.channel), 0);
    const Bytes cmd(c.length, 0x5A);
    uint8_t ans[64];
    fake::expect(expected_call(c, cmd, sizeof ans), {0, answer_for(c)});
    uint16_t ans_len = sizeof ans;
    EXPECT_EQ(TALVO_Calypso_Exchange(cmd.data(), static_cast<uint16_t>(cmd.size()), ans, &ans_len),
              0);
    EXPECT_EQ(Bytes(ans, ans + ans_len), kOk);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);
}

INSTANTIATE_TEST_SUITE_P(Channels, LongestCommand,
                         ::testing::Values(LimitCase{"Tcl", TALVO_CHANNEL_TCL, TALVOLINK_MAX_APDU},
                                           LimitCase{"Contact", 2, TALVOLINK_MAX_APDU},
                                           LimitCase{"Bprime", TALVO_CHANNEL_BPRIME, 249}),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
