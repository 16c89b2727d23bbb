// The validator's kind of session through the library on its own card
// images (docs/cards/validator), revisions 2 and 3, trips and stored value:
// open, the reads, DECREASE or SV DEBIT with and without a trailing Le, the
// event appended, close, and the SAM's check of the card's signature. The
// library feeds the digest; the card and the SAM must agree on it either
// way. What the card lost is what the session's answers said.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "saved_card_image.h"
#include "talvo_calypso.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCla = 0x94;
constexpr uint8_t kOpenP1 = 1 << 3 | 3;  // record 1, the debit key
constexpr uint8_t kOpenP2 = 0x07 << 3;   // SFI 07, the form every revision takes
constexpr uint8_t kDebitKif = 0x30;
constexpr uint8_t kKvc = 0x79;
constexpr uint8_t kSfiCounters = 0x19;
constexpr uint8_t kSfiEvents = 0x08;
constexpr std::size_t kBalanceAt = 8;  // in the SV GET answer

struct Case {
    const char *name;
    const char *image;  // in docs/cards/validator
    int revision;
    bool stored_value;
    bool le;  // a trailing Le on the case-4 command
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

uint16_t sw_of(const Bytes &answer)
{
    return answer.size() < 2
               ? 0
               : static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer[answer.size() - 1]);
}

uint32_t be(const uint8_t *p, std::size_t n)
{
    uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

class ValidationWithLe : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TALVOSIM_Reset(), 0);
        const std::string image = talvo_test::image_path("validator/") + GetParam().image;
        ASSERT_EQ(TALVOSIM_LoadCardImage(image.c_str()), 0);
        ASSERT_EQ(TALVOLINK_Open("sim"), 0);
        uint8_t atr[64];
        uint16_t atr_len = sizeof atr;
        ASSERT_EQ(TALVO_CalypsoSam_Connect(atr, &atr_len), 0);
        ASSERT_GE(atr_len, 16);
        sam_serial.assign(atr + atr_len - 7, atr + atr_len - 3);  // before 82 90 00
        ASSERT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
        ASSERT_EQ(TALVO_CalypsoSam_SelectDiversifier(serial.data()), 0);
    }
    void TearDown() override { TALVOLINK_Close(); }

    // One card APDU through the library: fed to the digest in a session.
    Bytes card(const Bytes &apdu)
    {
        uint8_t ans[258];
        uint16_t len = sizeof ans;
        EXPECT_EQ(TALVO_Calypso_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()), ans,
                                         &len),
                  0);
        return Bytes(ans, ans + len);
    }

    Bytes sam(const Bytes &apdu)
    {
        uint8_t ans[258];
        uint16_t len = sizeof ans;
        EXPECT_EQ(TALVO_CalypsoSam_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()), ans,
                                            &len),
                  0);
        return Bytes(ans, ans + len);
    }

    uint8_t sv_cla() const { return GetParam().revision == 3 ? 0x00 : 0xFA; }

    Bytes sv_get() { return card({sv_cla(), 0x7C, 0x00, 0x09, 0x1E}); }

    // SV PREPARE DEBIT with the SV GET's answer (status word included), then
    // the SV DEBIT it signs, with Le 00 when asked.
    Bytes sv_debit(const Bytes &got, uint16_t fare)
    {
        const auto amount = static_cast<uint16_t>(-fare);
        const Bytes partial = {0xBA,
                               0x00,
                               0x00,
                               0x14,
                               0x00,
                               static_cast<uint8_t>(amount >> 8),
                               static_cast<uint8_t>(amount),
                               0x24,
                               0x51,
                               0x04,
                               0xB0,
                               got[0]};
        const Bytes data = cat({{0x7C, 0x00, 0x09, 0x1E}, got, partial});
        const Bytes prepared =
            sam(cat({{0x94, 0x54, 0x01, 0xFF, static_cast<uint8_t>(data.size())}, data}));
        EXPECT_EQ(sw_of(prepared), 0x9000);
        if (prepared.size() != 13)
            return {};
        Bytes cmd = {sv_cla(), 0xBA, prepared[0], prepared[1], 0x14, prepared[2]};
        cmd.insert(cmd.end(), partial.begin() + 5, partial.end());
        cmd.insert(cmd.end(), sam_serial.begin(), sam_serial.end());
        cmd.insert(cmd.end(), prepared.begin() + 3, prepared.begin() + 11);
        if (GetParam().le)
            cmd.push_back(0x00);
        return cmd;
    }

    std::array<uint8_t, 8> serial{};
    Bytes sam_serial;
};

TEST_P(ValidationWithLe, TheSamAuthenticatesTheCard)
{
    const Case &c = GetParam();
    uint8_t challenge[4];
    ASSERT_EQ(TALVO_CalypsoSam_GetChallenge(challenge), 0);
    uint8_t open[62];
    uint16_t open_len = 0;
    ASSERT_EQ(TALVO_Calypso_OpenSecureSession(kOpenP1, kOpenP2, challenge, open, &open_len), 0);
    ASSERT_EQ(TALVO_CalypsoSam_DigestInit(kDebitKif, kKvc, open, open_len), 0);

    const Bytes contract = card({kCla, 0xB2, 0x01, 0x09 << 3 | 4, 0x1D});
    ASSERT_EQ(sw_of(contract), 0x9000);
    ASSERT_EQ(sw_of(card({kCla, 0xB2, 0x01, kSfiEvents << 3 | 4, 0x1D})), 0x9000);

    uint32_t before = 0;
    uint32_t after = 0;
    if (c.stored_value) {
        const Bytes got = sv_get();
        ASSERT_EQ(sw_of(got), 0x9000);
        ASSERT_EQ(got.size(), 0x1Eu + 2);
        before = be(got.data() + kBalanceAt, 3);
        const auto fare = static_cast<uint16_t>(be(contract.data() + 3, 2));
        ASSERT_GT(fare, 0);
        const Bytes debit = sv_debit(got, fare);
        ASSERT_FALSE(debit.empty());
        EXPECT_EQ(card(debit), (Bytes{0x62, 0x00}));  // its signature comes with the close
        after = before - fare;
    } else {
        const Bytes trips = card({kCla, 0xB2, 0x01, kSfiCounters << 3 | 4, 0x03});
        ASSERT_EQ(sw_of(trips), 0x9000);
        before = be(trips.data(), 3);
        Bytes decrease = {kCla, 0x30, 0x01, kSfiCounters << 3, 0x03, 0x00, 0x00, 0x01};
        if (c.le)
            decrease.push_back(0x00);
        const Bytes decreased = card(decrease);
        after = before - 1;
        // Revision 3 answers the new value; revision 2 postpones it.
        if (c.revision == 3) {
            EXPECT_EQ(decreased,
                      (Bytes{static_cast<uint8_t>(after >> 16), static_cast<uint8_t>(after >> 8),
                             static_cast<uint8_t>(after), 0x90, 0x00}));
        } else {
            EXPECT_EQ(decreased, (Bytes{0x62, 0x00}));
        }
    }
    const Bytes event(29, 0xE5);
    EXPECT_EQ(card(cat({{kCla, 0xE2, 0x00, kSfiEvents << 3, 0x1D}, event})), (Bytes{0x90, 0x00}));

    uint8_t sam_mac[4];
    uint8_t card_mac[4];
    ASSERT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
    ASSERT_EQ(TALVO_Calypso_CloseSecureSession(sam_mac, card_mac), 0);
    EXPECT_EQ(TALVO_CalypsoSam_DigestAuthenticate(card_mac), 0);
    if (c.stored_value) {
        EXPECT_EQ(sw_of(sam({0x80, 0x58, 0x00, 0x00, 0x00})), 0x9000);  // SV CHECK, unchecked
    }

    // What the card holds now: the event, and exactly the fare or one trip less.
    std::array<uint8_t, TALVOSIM_RECORD_SIZE> record{};
    ASSERT_EQ(TALVOSIM_PeekRecord(kSfiEvents, 1, record.data()), 0);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 29), event);
    if (c.stored_value) {
        const Bytes got = sv_get();
        ASSERT_EQ(sw_of(got), 0x9000);
        EXPECT_EQ(be(got.data() + kBalanceAt, 3), after);
    } else {
        ASSERT_EQ(TALVOSIM_PeekRecord(kSfiCounters, 1, record.data()), 0);
        EXPECT_EQ(be(record.data(), 3), after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, ValidationWithLe,
    ::testing::Values(Case{"TripsRev2", "trips.json", 2, false, false},
                      Case{"TripsRev2WithLe", "trips.json", 2, false, true},
                      Case{"TripsRev3", "revision3.json", 3, false, false},
                      Case{"TripsRev3WithLe", "revision3.json", 3, false, true},
                      Case{"StoredValueRev2", "stored-value.json", 2, true, false},
                      Case{"StoredValueRev2WithLe", "stored-value.json", 2, true, true},
                      Case{"StoredValueRev3", "stored-value-rev3.json", 3, true, false},
                      Case{"StoredValueRev3WithLe", "stored-value-rev3.json", 3, true, true}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
