// Stored value through the library and the simulated reader, on each
// channel: a reload outside a session and a debit inside one, each checked
// by the SAM (SV CHECK), an undebit, a debit cut at every APDU, a second SV
// operation in one session, and wrong SV signatures both ways.
//
// The session of a debit runs by hand through the public API (open and
// close as plain exchanges, every APDU fed to the SAM's digest), as an
// application does that needs the close answer whole: the card postpones
// its SV signature to it, ahead of its session signature.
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

using talvo_test::image_path;
using talvo_test::saved_image_without_counter;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSamCla = 0x94;
constexpr uint8_t kDebitKey = 3;  // KIF 30, KVC 79 in the shipped images
constexpr uint8_t kDebitKif = 0x30;
constexpr uint8_t kKvc = 0x79;
constexpr uint8_t kSvGetForReload = 0x07;
constexpr uint8_t kSvGetForDebit = 0x09;
constexpr uint8_t kInsReload = 0xB8;
constexpr uint8_t kInsDebit = 0xBA;
constexpr uint8_t kInsUndebit = 0xBC;
constexpr uint8_t kSfiReloadLog = 0x14;
constexpr uint8_t kSfiDebitLog = 0x15;
constexpr std::array<uint8_t, 2> kDate = {0x24, 0x51};
constexpr std::array<uint8_t, 2> kTime = {0x04, 0xB0};

struct Card {
    const char *name;
    const char *image;  // in docs/cards
    uint8_t cla;        // of the session commands
    uint8_t sv_cla;     // of the SV commands
    uint8_t open_p2_flag;
};

constexpr Card kRev2{"Rev2", "stored-value-rev2.json", 0x94, 0xFA, 0x00};
constexpr Card kRev3{"Rev3", "stored-value.json", 0x00, 0x00, 0x01};

struct Channel {
    const char *name;
    uint8_t channel;
    uint8_t place;
    uint8_t slot;
};

constexpr Channel kTcl{"Tcl", TALVO_CHANNEL_TCL, TALVOSIM_CARD_TCL, 0};
constexpr Channel kBprime{"Bprime", TALVO_CHANNEL_BPRIME, TALVOSIM_CARD_BPRIME, 0};
constexpr Channel kContact{"Contact", 2, TALVOSIM_CARD_CONTACT, 2};

struct Case {
    Card card;
    Channel channel;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.card.name << c.channel.name;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

template <std::size_t N>
Bytes bytes(const std::array<uint8_t, N> &a)
{
    return Bytes(a.begin(), a.end());
}

uint16_t sw_of(const Bytes &answer)
{
    return answer.size() < 2
               ? 0
               : static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer[answer.size() - 1]);
}

int32_t signed24(const uint8_t *p)
{
    const int32_t v = p[0] << 16 | p[1] << 8 | p[2];
    return (v & 0x800000) != 0 ? v - 0x1000000 : v;
}

// The compatibility SV GET answers: KVC, SV TNum, SignatureLo, 2 challenge
// bytes, then the balance.
constexpr std::size_t kBalanceAt = 8;
constexpr std::size_t kTnumAt = 1;

class StoredValue : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TALVOSIM_Reset(), 0);
        ASSERT_EQ(TALVOSIM_LoadCardImage(image_path(card().image).c_str()), 0);
        ASSERT_EQ(TALVOLINK_Open("sim"), 0);
        place();
        connect();
    }
    void TearDown() override { TALVOLINK_Close(); }

    const Card &card() const { return GetParam().card; }

    void place()
    {
        const Channel &c = GetParam().channel;
        ASSERT_EQ(TALVOSIM_PlaceCard(c.place, c.slot), 0);
        ASSERT_EQ(TALVO_Calypso_Select(c.channel), 0);
    }

    void connect()
    {
        uint8_t atr[64];
        uint16_t atr_len = sizeof atr;
        ASSERT_EQ(TALVO_CalypsoSam_Connect(atr, &atr_len), 0);
        ASSERT_GE(atr_len, 16);
        sam_serial.assign(atr + atr_len - 7, atr + atr_len - 3);  // before 82 90 00
        ASSERT_EQ(TALVO_Calypso_Connect(serial.data()), 0);
        ASSERT_EQ(TALVO_CalypsoSam_SelectDiversifier(serial.data()), 0);
    }

    // One card APDU; the answer with its status word (empty when the
    // exchange failed). In a session by hand, both go to the SAM's digest.
    Bytes card_apdu(const Bytes &apdu)
    {
        uint8_t ans[258];
        uint16_t len = sizeof ans;
        last_status =
            TALVO_Calypso_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()), ans, &len);
        if (last_status != 0)
            return {};
        Bytes answer(ans, ans + len);
        if (digesting) {
            EXPECT_EQ(TALVO_CalypsoSam_DigestUpdate(apdu.data(),
                                                    static_cast<uint16_t>(apdu.size())),
                      0);
            EXPECT_EQ(TALVO_CalypsoSam_DigestUpdate(answer.data(),
                                                    static_cast<uint16_t>(answer.size())),
                      0);
        }
        return answer;
    }

    Bytes sam_apdu(const Bytes &apdu)
    {
        uint8_t ans[258];
        uint16_t len = sizeof ans;
        EXPECT_EQ(TALVO_CalypsoSam_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()), ans,
                                            &len),
                  0);
        return Bytes(ans, ans + len);
    }

    Bytes sv_get(uint8_t p2)
    {
        get_header = {0x7C, 0x00, p2, static_cast<uint8_t>(p2 == kSvGetForReload ? 0x21 : 0x1E)};
        get_answer = card_apdu(cat({{card().sv_cla}, get_header}));
        return get_answer;
    }

    int32_t balance() const { return signed24(get_answer.data() + kBalanceAt); }
    uint16_t sv_tnum() const
    {
        return static_cast<uint16_t>(get_answer[kTnumAt] << 8 | get_answer[kTnumAt + 1]);
    }

    // The SV command for an amount, built from the SAM's SV PREPARE: its
    // answer gives P1, P2, data byte 0, the SAM's TNum and SignatureHi.
    Bytes sv_command(uint8_t ins, int32_t amount, bool le)
    {
        const uint8_t kvc = get_answer[0];
        Bytes partial;
        uint8_t prepare_ins = 0;
        if (ins == kInsReload) {
            prepare_ins = 0x56;
            partial = cat({{ins, 0x00, 0x00, 0x17, 0x00},
                           bytes(kDate),
                           {0x00, kvc, 0x00},
                           {static_cast<uint8_t>(amount >> 16), static_cast<uint8_t>(amount >> 8),
                            static_cast<uint8_t>(amount)},
                           bytes(kTime)});
        } else {
            prepare_ins = ins == kInsDebit ? 0x54 : 0x5C;
            const auto sent = static_cast<uint16_t>(ins == kInsDebit ? -amount : amount);
            partial = cat({{ins, 0x00, 0x00, 0x14, 0x00},
                           {static_cast<uint8_t>(sent >> 8), static_cast<uint8_t>(sent)},
                           bytes(kDate),
                           bytes(kTime),
                           {kvc}});
        }
        const Bytes data = cat({get_header, get_answer, partial});
        const Bytes prepared = sam_apdu(
            cat({{kSamCla, prepare_ins, 0x01, 0xFF, static_cast<uint8_t>(data.size())}, data}));
        EXPECT_EQ(sw_of(prepared), 0x9000);
        EXPECT_EQ(prepared.size(), 11u + 2u);
        if (prepared.size() != 13)
            return {};
        // c0 c1 become P1 P2, c2 the first data byte; then the partial's
        // fields, the SAM's serial number and TNum, SignatureHi.
        Bytes cmd = {card().sv_cla, ins, prepared[0], prepared[1], partial[3], prepared[2]};
        cmd.insert(cmd.end(), partial.begin() + 5, partial.end());
        cmd.insert(cmd.end(), sam_serial.begin(), sam_serial.end());
        cmd.insert(cmd.end(), prepared.begin() + 3, prepared.begin() + 11);
        if (le)
            cmd.push_back(0x03);
        return cmd;
    }

    uint16_t sv_check(const Bytes &signature)
    {
        return sw_of(sam_apdu(
            cat({{kSamCla, 0x58, 0x00, 0x00, static_cast<uint8_t>(signature.size())}, signature})));
    }

    // Opens a session by hand with the debit key; false on a failure.
    bool open_by_hand()
    {
        uint8_t challenge[4];
        if (TALVO_CalypsoSam_GetChallenge(challenge) != 0)
            return false;
        const Bytes open = cat({{card().cla, 0x8A, 1 << 3 | kDebitKey,
                                 static_cast<uint8_t>(0x07 << 3 | card().open_p2_flag), 0x04},
                                Bytes(challenge, challenge + 4)});
        const Bytes answer = card_apdu(open);
        if (sw_of(answer) != 0x9000)
            return false;
        EXPECT_EQ(TALVO_CalypsoSam_DigestInit(kDebitKif, kKvc, answer.data(),
                                              static_cast<uint16_t>(answer.size() - 2)),
                  0);
        digesting = true;
        return true;
    }

    // Closes by hand (ratified now); the close answer's data, empty on a
    // failure.
    Bytes close_by_hand()
    {
        digesting = false;
        uint8_t sam_mac[4];
        EXPECT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
        const Bytes answer =
            card_apdu(cat({{card().cla, 0x8E, 0x80, 0x00, 0x04}, Bytes(sam_mac, sam_mac + 4)}));
        if (sw_of(answer) != 0x9000 || answer.size() < 6)
            return {};
        const Bytes data(answer.begin(), answer.end() - 2);
        EXPECT_EQ(TALVO_CalypsoSam_DigestAuthenticate(data.data() + data.size() - 4), 0);
        return data;
    }

    // The debit of the validator: in a session, the SV signature postponed
    // to the close and checked by the SAM. Stops at the first failure.
    void debit_in_session(int32_t amount, std::vector<uint16_t> &steps)
    {
        if (!open_by_hand()) {
            steps.push_back(0);
            return;
        }
        steps.push_back(0x9000);
        const Bytes got = sv_get(kSvGetForDebit);
        steps.push_back(sw_of(got));
        if (steps.back() != 0x9000)
            return;
        const Bytes cmd = sv_command(kInsDebit, amount, false);
        steps.push_back(sw_of(card_apdu(cmd)));
        if (steps.back() != 0x6200)
            return;
        const Bytes closed = close_by_hand();
        steps.push_back(closed.empty() ? 0 : 0x9000);
        if (closed.empty())
            return;
        // The postponed entry: its length byte (itself included), then the
        // SV signature.
        EXPECT_EQ(closed.size(), 4u + 4u);
        EXPECT_EQ(closed[0], 0x04);
        steps.push_back(sv_check(Bytes(closed.begin() + 1, closed.begin() + 4)));
    }

    std::array<uint8_t, 8> serial{};
    Bytes sam_serial;
    Bytes get_header;
    Bytes get_answer;
    bool digesting = false;
    int16_t last_status = 0;
};

TEST_P(StoredValue, ReloadOutsideASessionIsCheckedByTheSam)
{
    ASSERT_EQ(sw_of(sv_get(kSvGetForReload)), 0x9000);
    ASSERT_EQ(get_answer.size(), 33u + 2u);
    const int32_t before = balance();
    const uint16_t tnum = sv_tnum();
    const Bytes answer = card_apdu(sv_command(kInsReload, 500, true));
    ASSERT_EQ(sw_of(answer), 0x9000);
    ASSERT_EQ(answer.size(), 3u + 2u);
    EXPECT_EQ(sv_check(Bytes(answer.begin(), answer.begin() + 3)), 0x9000);

    ASSERT_EQ(sw_of(sv_get(kSvGetForReload)), 0x9000);
    EXPECT_EQ(balance(), before + 500);
    EXPECT_EQ(sv_tnum(), tnum + 1);
    // The reload log's newest entry (also in the SV GET answer): the date,
    // the balance after, the amount, the SAM, the SV TNum.
    const Bytes log(get_answer.begin() + 11, get_answer.begin() + 33);
    EXPECT_EQ(Bytes(log.begin(), log.begin() + 2), bytes(kDate));
    EXPECT_EQ(signed24(log.data() + 5), before + 500);
    EXPECT_EQ(signed24(log.data() + 8), 500);
    EXPECT_EQ(Bytes(log.begin() + 13, log.begin() + 17), sam_serial);
    EXPECT_EQ(log[20] << 8 | log[21], tnum + 1);
    std::array<uint8_t, TALVOSIM_RECORD_SIZE> record{};
    ASSERT_EQ(TALVOSIM_PeekRecord(kSfiReloadLog, 1, record.data()), 0);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 22), log);
}

TEST_P(StoredValue, DebitInASessionHasItsSignatureInTheCloseAnswer)
{
    ASSERT_EQ(sw_of(sv_get(kSvGetForDebit)), 0x9000);
    const int32_t before = balance();
    const uint16_t tnum = sv_tnum();
    std::vector<uint16_t> steps;
    debit_in_session(120, steps);
    EXPECT_EQ(steps, (std::vector<uint16_t>{0x9000, 0x9000, 0x6200, 0x9000, 0x9000}));

    ASSERT_EQ(sw_of(sv_get(kSvGetForDebit)), 0x9000);
    EXPECT_EQ(balance(), before - 120);
    EXPECT_EQ(sv_tnum(), tnum + 1);
    const Bytes log(get_answer.begin() + 11, get_answer.begin() + 30);
    EXPECT_EQ(static_cast<int16_t>(log[0] << 8 | log[1]), -120);
    EXPECT_EQ(signed24(log.data() + 14), before - 120);
    std::array<uint8_t, TALVOSIM_RECORD_SIZE> record{};
    ASSERT_EQ(TALVOSIM_PeekRecord(kSfiDebitLog, 1, record.data()), 0);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 19), log);
}

TEST_P(StoredValue, UndebitGivesTheAmountBack)
{
    ASSERT_EQ(sw_of(sv_get(kSvGetForDebit)), 0x9000);
    const int32_t before = balance();
    const Bytes answer = card_apdu(sv_command(kInsUndebit, 30, true));
    ASSERT_EQ(sw_of(answer), 0x9000);
    EXPECT_EQ(sv_check(Bytes(answer.begin(), answer.begin() + 3)), 0x9000);
    ASSERT_EQ(sw_of(sv_get(kSvGetForDebit)), 0x9000);
    EXPECT_EQ(balance(), before + 30);
}

// The card leaves after k APDUs of the debit, for every k up to the close:
// balance, logs and SV TNum are as before (all but the transaction counter).
TEST_P(StoredValue, DebitCutAtEveryApduChangesNothing)
{
    constexpr int kCloseApdu = 3;  // open, SV GET, SV DEBIT, close
    for (int k = 0; k <= kCloseApdu; ++k) {
        SCOPED_TRACE("card gone after " + std::to_string(k) + " APDUs");
        const std::string before = saved_image_without_counter();
        ASSERT_EQ(TALVOSIM_RemoveCardAfter(static_cast<uint16_t>(k)), 0);
        std::vector<uint16_t> steps;
        debit_in_session(120, steps);
        EXPECT_LT(steps.size(), 5u);
        digesting = false;
        TALVO_Calypso_Disconnect();
        TALVO_CalypsoSam_Disconnect();
        place();
        EXPECT_EQ(saved_image_without_counter(), before);
        connect();
    }
}

TEST_P(StoredValue, OneSvOperationPerSession)
{
    ASSERT_TRUE(open_by_hand());
    ASSERT_EQ(sw_of(sv_get(kSvGetForDebit)), 0x9000);
    ASSERT_EQ(sw_of(card_apdu(sv_command(kInsDebit, 10, false))), 0x6200);
    EXPECT_EQ(sw_of(sv_get(kSvGetForDebit)), 0x6985);
}

TEST_P(StoredValue, WrongSvSignaturesAreRefusedBothWays)
{
    ASSERT_EQ(sw_of(sv_get(kSvGetForReload)), 0x9000);
    const std::string before = saved_image_without_counter();
    Bytes cmd = sv_command(kInsReload, 500, true);
    ASSERT_FALSE(cmd.empty());
    cmd[cmd.size() - 2] ^= 0x01;  // SignatureHi's last byte
    EXPECT_EQ(sw_of(card_apdu(cmd)), 0x6988);
    EXPECT_EQ(saved_image_without_counter(), before);

    ASSERT_EQ(sw_of(sv_get(kSvGetForReload)), 0x9000);
    const Bytes answer = card_apdu(sv_command(kInsReload, 500, true));
    ASSERT_EQ(sw_of(answer), 0x9000);
    Bytes signature(answer.begin(), answer.begin() + 3);
    signature[0] ^= 0x01;
    EXPECT_EQ(sv_check(signature), 0x6988);
}

std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (const Card &card : {kRev2, kRev3})
        for (const Channel &c : {kTcl, kBprime, kContact})
            cases.push_back({card, c});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cards, StoredValue, ::testing::ValuesIn(all_cases()), [](const auto &row) {
    return std::string(row.param.card.name) + row.param.channel.name;
});

}  // namespace
