// The library with the real driver and the shipped card images of each
// revision (docs/cards/), on each channel: a validation as a transit
// terminal runs it, the session buffer's limit, a session cut at every APDU,
// wrong signatures, and an unratified close seen by the next open.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "saved_card_image.h"
#include "talvo_calypso.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace {

using talvo_test::image_path;
using talvo_test::saved_image_without_counter;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kDebitKey = 3;  // KIF 30, KVC 79 in every shipped image
constexpr uint8_t kDebitKif = 0x30;
constexpr uint8_t kKvc = 0x79;
constexpr uint8_t kSfiEnvironment = 0x07;
constexpr uint8_t kSfiEventLog = 0x08;
constexpr uint8_t kSfiCounters = 0x19;
constexpr uint8_t kRecordSize = 29;

struct Revision {
    const char *name;
    const char *image;  // in docs/cards
    uint8_t cla;        // of the card's data commands
    // The open: P1 + 0x80 in revision 2's 2.4 form, P2 + 1 in revision 3's.
    uint8_t open_p1_flag;
    uint8_t open_p2_flag;
    std::size_t open_header;  // open answer bytes before the record, ratified
    int changes;              // 29-byte appends that fit the session buffer
    bool fci;                 // answers the selection with its FCI
};

constexpr Revision kRev1{"Rev1", "revision1.json", 0x94, 0x00, 0x00, 4, 3, false};
constexpr Revision kRev2{"Rev2", "revision2.json", 0x94, 0x80, 0x00, 5, 6, true};
// Buffer indicator 0A: 430 bytes, 35 a change (29 data bytes + 6).
constexpr Revision kRev3{"Rev3", "revision3.json", 0x00, 0x00, 0x01, 8, 12, true};

struct Channel {
    const char *name;
    uint8_t channel;  // for TALVO_Calypso_Select
    uint8_t place;    // of the simulated card
    uint8_t slot;
};

constexpr Channel kTcl{"Tcl", TALVO_CHANNEL_TCL, TALVOSIM_CARD_TCL, 0};
constexpr Channel kBprime{"Bprime", TALVO_CHANNEL_BPRIME, TALVOSIM_CARD_BPRIME, 0};
constexpr Channel kContact{"Contact", 2, TALVOSIM_CARD_CONTACT, 2};

struct Case {
    Revision rev;
    Channel channel;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.rev.name << c.channel.name;
}

Bytes peek(uint8_t sfi, uint8_t record)
{
    std::array<uint8_t, TALVOSIM_RECORD_SIZE> r{};
    EXPECT_EQ(TALVOSIM_PeekRecord(sfi, record, r.data()), 0);
    return Bytes(r.begin(), r.end());
}

uint32_t first_counter()
{
    const Bytes r = peek(kSfiCounters, 1);
    return static_cast<uint32_t>(r[0] << 16 | r[1] << 8 | r[2]);
}

Bytes event(uint8_t first)
{
    Bytes e(kRecordSize, 0xE0);
    e[0] = first;
    return e;
}

class CardRevision : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TALVOSIM_Reset(), 0);
        ASSERT_EQ(TALVOSIM_LoadCardImage(image_path(rev().image).c_str()), 0);
        ASSERT_EQ(TALVOLINK_Open("sim"), 0);
        place();
    }
    void TearDown() override { TALVOLINK_Close(); }

    const Revision &rev() const { return GetParam().rev; }

    void place()
    {
        const Channel &c = GetParam().channel;
        ASSERT_EQ(TALVOSIM_PlaceCard(c.place, c.slot), 0);
        ASSERT_EQ(TALVO_Calypso_Select(c.channel), 0);
    }

    // Connects card and SAM.
    bool connect()
    {
        uint8_t atr[64];
        uint16_t atr_len = sizeof atr;
        EXPECT_EQ(TALVO_CalypsoSam_Connect(atr, &atr_len), 0);
        const int16_t s = TALVO_Calypso_Connect(serial.data());
        EXPECT_EQ(s, 0);
        EXPECT_EQ(TALVO_CalypsoSam_SelectDiversifier(serial.data()), 0);
        return s == 0;
    }

    // Opens with the debit key, reading the environment record; returns the
    // status and the open answer data.
    int16_t open(Bytes &data)
    {
        uint8_t challenge[4];
        EXPECT_EQ(TALVO_CalypsoSam_GetChallenge(challenge), 0);
        uint8_t buf[62];
        uint16_t len = 0;
        const auto p1 = static_cast<uint8_t>(rev().open_p1_flag | 1 << 3 | kDebitKey);
        const auto p2 = static_cast<uint8_t>(rev().open_p2_flag | kSfiEnvironment << 3);
        const int16_t s = TALVO_Calypso_OpenSecureSession(p1, p2, challenge, buf, &len);
        if (s != 0)
            return s;
        data.assign(buf, buf + len);
        EXPECT_EQ(TALVO_CalypsoSam_DigestInit(kDebitKif, kKvc, buf, len), 0);
        return 0;
    }

    // One card command: the exchange's status, the answer's status word in sw.
    int16_t command(Bytes apdu, uint16_t &sw, Bytes *data = nullptr)
    {
        apdu[0] = rev().cla;
        uint8_t ans[258];
        uint16_t ans_len = sizeof ans;
        const int16_t s =
            TALVO_Calypso_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()), ans, &ans_len);
        sw = TALVO_Calypso_SW();
        if (data != nullptr && s == 0 && ans_len >= 2)
            data->assign(ans, ans + ans_len - 2);
        return s;
    }

    uint16_t sw_of(const Bytes &apdu, Bytes *data = nullptr)
    {
        uint16_t sw = 0;
        EXPECT_EQ(command(apdu, sw, data), 0);
        return sw;
    }

    static Bytes append(const Bytes &record)
    {
        Bytes apdu = {0x00, 0xE2, 0x00, kSfiEventLog << 3, kRecordSize};
        apdu.insert(apdu.end(), record.begin(), record.end());
        return apdu;
    }

    // The validation after the connection, stopping at the first failure;
    // each step's status goes into `statuses`.
    void validate(std::vector<int16_t> &statuses, int16_t *authenticate = nullptr)
    {
        Bytes data;
        uint16_t sw = 0;
        auto step = [&](int16_t s) {
            statuses.push_back(s);
            return s == 0;
        };
        if (!step(open(data)))
            return;
        if (!step(command({0, 0xB2, 0x01, kSfiEventLog << 3 | 4, kRecordSize}, sw)))
            return;
        if (!step(command({0, 0xB2, 0x01, kSfiCounters << 3 | 4, 0x03}, sw)))
            return;
        Bytes decrease = {0, 0x30, 0x01, kSfiCounters << 3, 0x03, 0x00, 0x00, 0x01};
        if (rev().open_p2_flag != 0)
            decrease.push_back(0x00);  // case 4 on revision 3
        if (!step(command(decrease, sw)))
            return;
        if (!step(command(append(event(0xA1)), sw)))
            return;
        uint8_t sam_mac[4];
        uint8_t card_mac[4];
        EXPECT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
        if (!step(TALVO_Calypso_CloseSecureSession(sam_mac, card_mac)))
            return;
        const int16_t a = TALVO_CalypsoSam_DigestAuthenticate(card_mac);
        if (authenticate != nullptr)
            *authenticate = a;
        else
            EXPECT_EQ(a, 0) << "SAM status word " << std::hex << TALVO_CalypsoSam_SW();
        step(command({0, 0xB2, 0x00, 0x00, 0x00}, sw));  // ratification: any answer
    }

    std::array<uint8_t, 8> serial{};
};

TEST_P(CardRevision, ValidationDecreasesTheCounterAndLogsTheEvent)
{
    ASSERT_TRUE(connect());
    const uint32_t trips = first_counter();
    const Bytes newest = peek(kSfiEventLog, 1);
    const Bytes environment = peek(kSfiEnvironment, 1);

    Bytes data;
    ASSERT_EQ(open(data), 0);
    ASSERT_EQ(data.size(), rev().open_header + kRecordSize);
    EXPECT_EQ(Bytes(data.begin() + static_cast<std::ptrdiff_t>(rev().open_header), data.end()),
              environment);
    if (rev().open_p1_flag != 0) {
        EXPECT_EQ(data[0], kKvc);  // 2.4 form: the KVC first
    }
    if (rev().open_p2_flag != 0) {
        EXPECT_EQ(Bytes(data.begin() + 4, data.begin() + 8),
                  (Bytes{0x00, kDebitKif, kKvc, kRecordSize}));
    }
    TALVO_Calypso_Disconnect();

    // The whole validation, from a new connection.
    ASSERT_TRUE(connect());
    std::vector<int16_t> statuses;
    validate(statuses);
    EXPECT_EQ(statuses, std::vector<int16_t>(7, 0));
    EXPECT_EQ(first_counter(), trips - 2 + 1);  // the first open read only; one decrease
    EXPECT_EQ(peek(kSfiEventLog, 1), event(0xA1));
    EXPECT_EQ(peek(kSfiEventLog, 2), newest);
}

TEST_P(CardRevision, SessionBufferTakesItsSizeAndRefusesOneChangeMore)
{
    ASSERT_TRUE(connect());
    Bytes data;
    ASSERT_EQ(open(data), 0);
    for (int i = 1; i <= rev().changes; ++i)
        EXPECT_EQ(sw_of(append(event(static_cast<uint8_t>(i)))), 0x9000) << "change " << i;
    EXPECT_EQ(sw_of(append(event(0xFF))), 0x6400);
    uint8_t sam_mac[4];
    uint8_t card_mac[4];
    ASSERT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
    ASSERT_EQ(TALVO_Calypso_CloseSecureSession(sam_mac, card_mac), 0);
    EXPECT_EQ(TALVO_CalypsoSam_DigestAuthenticate(card_mac), 0);
    EXPECT_EQ(peek(kSfiEventLog, 1), event(static_cast<uint8_t>(rev().changes)));
}

// The card leaves after k APDUs of the validation, for every k: until the
// close has reached it nothing has changed (but the transaction counter);
// after it, the validation counts and the next open says it was not
// ratified.
TEST_P(CardRevision, ValidationCutAtEveryApdu)
{
    constexpr int kCloseApdu = 5;  // open, 2 reads, decrease, append, close
    for (int k = 0; k <= kCloseApdu + 1; ++k) {
        SCOPED_TRACE("card gone after " + std::to_string(k) + " APDUs");
        ASSERT_EQ(TALVOSIM_LoadCardImage(image_path(rev().image).c_str()), 0);
        place();
        ASSERT_TRUE(connect());
        const std::string before = saved_image_without_counter();
        const uint32_t trips = first_counter();
        ASSERT_EQ(TALVOSIM_RemoveCardAfter(static_cast<uint16_t>(k)), 0);
        std::vector<int16_t> statuses;
        int16_t authenticate = 0;
        validate(statuses, &authenticate);
        ASSERT_FALSE(statuses.empty());
        EXPECT_NE(statuses.back(), 0);
        TALVO_Calypso_Disconnect();
        TALVO_CalypsoSam_Disconnect();

        place();
        if (k <= kCloseApdu) {
            EXPECT_EQ(saved_image_without_counter(), before);
            continue;
        }
        EXPECT_EQ(authenticate, 0);
        EXPECT_EQ(first_counter(), trips - 1);
        ASSERT_TRUE(connect());
        Bytes data;
        ASSERT_EQ(open(data), 0);
        if (rev().open_p2_flag != 0) {
            EXPECT_NE(data[4], 0x00);  // the ratification byte
        } else {
            EXPECT_EQ(data.size(), rev().open_header + 2 + kRecordSize);
        }
    }
}

TEST_P(CardRevision, WrongSignaturesAreRefusedBothWays)
{
    ASSERT_TRUE(connect());
    const std::string before = saved_image_without_counter();
    const uint8_t other_key[16] = {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A, 0x09, 0x08,
                                   0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00};
    uint8_t default_key[16] = TALVOSIM_DEFAULT_MASTER_KEY;
    ASSERT_EQ(TALVOSIM_SetMasterKey(TALVOSIM_TARGET_SAM, other_key), 0);
    std::vector<int16_t> statuses;
    validate(statuses);
    ASSERT_EQ(statuses.size(), 6u);               // the close fails
    EXPECT_EQ(statuses.back(), TALVO_E_REFUSED);  // the card's 6988
    EXPECT_EQ(TALVO_Calypso_SW(), 0x6988);
    EXPECT_EQ(saved_image_without_counter(), before);

    ASSERT_EQ(TALVOSIM_SetMasterKey(TALVOSIM_TARGET_SAM, default_key), 0);
    ASSERT_EQ(TALVOSIM_WrongCardSignature(1), 0);
    statuses.clear();
    int16_t authenticate = 0;
    validate(statuses, &authenticate);
    EXPECT_EQ(authenticate, TALVO_E_SECURITY);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x6988);
}

// Revision 1 cards have no FCI, which the library's connection reads the
// serial number from on T=CL and contact: they connect over B-prime only,
// where the serial number is the card's UID.
std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (const Revision &r : {kRev1, kRev2, kRev3})
        for (const Channel &c : {kTcl, kBprime, kContact})
            if (r.fci || c.channel == TALVO_CHANNEL_BPRIME)
                cases.push_back({r, c});
    return cases;
}

TEST(CardRevision1, HasNoFciSoTheLibraryConnectsItOverBprimeOnly)
{
    for (const Channel &c : {kTcl, kContact}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TALVOSIM_Reset(), 0);
        ASSERT_EQ(TALVOSIM_LoadCardImage(image_path(kRev1.image).c_str()), 0);
        ASSERT_EQ(TALVOLINK_Open("sim"), 0);
        ASSERT_EQ(TALVOSIM_PlaceCard(c.place, c.slot), 0);
        ASSERT_EQ(TALVO_Calypso_Select(c.channel), 0);
        uint8_t serial[8];
        EXPECT_EQ(TALVO_Calypso_Connect(serial), TALVO_E_REFUSED);
        EXPECT_EQ(TALVO_Calypso_SW(), 0x6A82);
        TALVOLINK_Close();
    }
}

INSTANTIATE_TEST_SUITE_P(Images, CardRevision, ::testing::ValuesIn(all_cases()),
                         [](const auto &row) {
                             return std::string(row.param.rev.name) + row.param.channel.name;
                         });

}  // namespace
