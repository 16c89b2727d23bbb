// Buffers of length 0 given as null, through the library and the real driver
// on the simulated reader: an empty command is carried like a given empty
// one, and an answer capacity of 0 reaches the card and finds no room.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "talvo_calypso.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGetChallenge[] = {0x94, 0x84, 0x00, 0x00, 0x04};
// CLA 94, INS B2 (READ RECORD), record 1 of the environment file, Le 1D.
constexpr uint8_t kReadRecord[] = {0x94, 0xB2, 0x01, TALVOSIM_SFI_ENVIRONMENT << 3 | 4, 0x1D};

// The transport calls that reached the reader, and their statuses.
std::vector<int16_t> g_reached;

void TALVOLINK_CALL watch(uint32_t, const char *, int16_t status, void *)
{
    g_reached.push_back(status);
}

class EmptyBuffers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TALVOSIM_Reset(), 0);
        ASSERT_EQ(TALVOLINK_Open("sim"), 0);
        ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0), 0);
        ASSERT_EQ(TALVO_Calypso_Select(TALVO_CHANNEL_TCL), 0);
    }
    void TearDown() override
    {
        TALVOLINK_WatchCalls(nullptr, nullptr);
        TALVOLINK_Close();
    }

    static void watch_calls()
    {
        g_reached.clear();
        TALVOLINK_WatchCalls(&watch, nullptr);
    }

    static void connect_sam()
    {
        std::array<uint8_t, 64> atr{};
        uint16_t atr_len = atr.size();
        ASSERT_EQ(TALVO_CalypsoSam_Connect(atr.data(), &atr_len), 0);
    }

    static void connect_card()
    {
        std::array<uint8_t, 8> serial{};
        ASSERT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
    }
};

// An answer of capacity 0: the exchange reaches the card, whose answer does
// not fit; neither the library nor the driver refuses the null buffer.
TEST_F(EmptyBuffers, NullAnswerOfCapacityZeroReachesTheCard)
{
    connect_sam();
    connect_card();
    watch_calls();

    uint16_t len = 0;
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(kGetChallenge, sizeof kGetChallenge, nullptr, &len),
              TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);

    EXPECT_EQ(TALVO_Calypso_Exchange(kReadRecord, sizeof kReadRecord, nullptr, &len),
              TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 0);

    EXPECT_EQ(g_reached,
              (std::vector<int16_t>{TALVOLINK_E_BUFFER_TOO_SMALL, TALVOLINK_E_BUFFER_TOO_SMALL}));
}

// An empty command given as null is carried as any empty command: the card
// and the SAM answer it with their status word for a wrong length.
TEST_F(EmptyBuffers, NullEmptyCommandIsCarried)
{
    connect_sam();
    connect_card();
    watch_calls();

    std::array<uint8_t, 16> ans{};
    uint16_t len = ans.size();
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(nullptr, 0, ans.data(), &len), 0);
    EXPECT_EQ(Bytes(ans.begin(), ans.begin() + len), (Bytes{0x67, 0x00}));
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x6700);

    len = ans.size();
    EXPECT_EQ(TALVO_Calypso_Exchange(nullptr, 0, ans.data(), &len), 0);
    EXPECT_EQ(Bytes(ans.begin(), ans.begin() + len), (Bytes{0x67, 0x00}));
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6700);

    // Both null: the command is carried, its answer finds no room.
    len = 0;
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(nullptr, 0, nullptr, &len), TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(TALVO_Calypso_Exchange(nullptr, 0, nullptr, &len), TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 0);

    EXPECT_EQ(g_reached, (std::vector<int16_t>{0, 0, TALVOLINK_E_BUFFER_TOO_SMALL,
                                               TALVOLINK_E_BUFFER_TOO_SMALL}));
}

// The SAM's answer to reset into a capacity of 0: the power-up reaches the
// slot and finds no room (the SAM stays unpowered); a buffer then powers it.
TEST_F(EmptyBuffers, NullAnswerToResetOfCapacityZero)
{
    watch_calls();
    uint16_t len = 0;
    EXPECT_EQ(TALVO_CalypsoSam_Connect(nullptr, &len), TALVOLINK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(g_reached, (std::vector<int16_t>{TALVOLINK_E_BUFFER_TOO_SMALL}));

    std::array<uint8_t, 4> ans{};
    len = ans.size();
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(kGetChallenge, sizeof kGetChallenge, ans.data(), &len),
              TALVOLINK_E_NOT_ACTIVATED);

    connect_sam();
    std::array<uint8_t, 8> challenge{};
    len = challenge.size();
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(kGetChallenge, sizeof kGetChallenge, challenge.data(),
                                        &len),
              0);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x9000);
}

}  // namespace
