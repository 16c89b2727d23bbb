// Contact slots of the simulated reader: the SAM in slot 1, the card where it
// is placed, and the statuses of slots that are empty, unpowered or left.
#include <functional>

#include "driver_support.h"

namespace driver_test {
namespace {

class ContactTest : public SimTest {};

TEST_F(ContactTest, SamInSlotOneAnswersAfterPowerUp)
{
    // The SAM is present from the start, so the status is about missing power and not about an
    // empty slot.
    EXPECT_EQ(contact(1, kSamGetChallenge).status, TALVOLINK_E_NOT_ACTIVATED);
    const Answer atr = power_up(1);
    ASSERT_EQ(atr.status, 0);
    ASSERT_GE(atr.bytes.size(), 2u);
    EXPECT_EQ(atr.bytes[0], 0x3B);
    EXPECT_EQ(atr.len_after, atr.bytes.size());

    const Answer challenge = contact(1, kSamGetChallenge);
    ASSERT_EQ(challenge.status, 0);
    // Four challenge bytes and the status word.
    EXPECT_EQ(challenge.bytes.size(), 6u);
    EXPECT_EQ(sw(challenge.bytes), (Bytes{0x90, 0x00}));

    EXPECT_EQ(TALVO_Card_PowerDown(1), 0);
    EXPECT_EQ(contact(1, kSamGetChallenge).status, TALVOLINK_E_NOT_ACTIVATED);
    EXPECT_EQ(TALVO_Card_PowerDown(1), 0) << "powering down an unpowered card";
}

TEST_F(ContactTest, CardInASlotAnswersWithItsOwnAtr)
{
    // This also leaves the SAM powered, which the exchange with slot 1 further down relies on.
    const Bytes sam_atr = power_up(1).bytes;
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 3), 0);
    // Placing the card in slot 3 must not make it appear in slot 2 as well.
    EXPECT_EQ(power_up(2).status, TALVOLINK_E_NO_CARD);
    const Answer atr = power_up(3);
    ASSERT_EQ(atr.status, 0);
    EXPECT_NE(atr.bytes, sam_atr);

    const Answer select = contact(3, kSelectApplication, 64);
    ASSERT_EQ(select.status, 0);
    EXPECT_EQ(sw(select.bytes), (Bytes{0x90, 0x00}));
    // No new power-up of slot 1 comes before this: powering and using slot 3 leaves the SAM's
    // state alone.
    EXPECT_EQ(sw(contact(1, kSamGetChallenge).bytes), (Bytes{0x90, 0x00}))
        << "the SAM is still there";
    EXPECT_EQ(TALVO_Card_PowerDown(3), 0);
}

TEST_F(ContactTest, PlacingTheCardTakesOnlyTheFreeSlots)
{
    // Slot 1 belongs to the SAM, 0 is no slot, and the number after the last is out of range. The
    // last slot itself is accepted, which fixes the upper limit from both sides.
    EXPECT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 1), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 0), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, TALVOSIM_SLOTS + 1), TALVOLINK_E_PARAMETER);
    // A place value that is refused, with slot 0, which other tests pass along with the
    // contactless places.
    EXPECT_EQ(TALVOSIM_PlaceCard(4, 0), TALVOLINK_E_PARAMETER);
    EXPECT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, TALVOSIM_SLOTS), 0);
    EXPECT_EQ(power_up(TALVOSIM_SLOTS).status, 0);
}

// The statuses expected of three calls made in a row on one slot: power-up, exchange, power-down.
// The later two depend on how the first ended.
struct SlotRow {
    const char *name;
    std::function<void()> before;
    uint8_t slot;
    int16_t power_up;
    int16_t exchange;  // after that power-up
    int16_t power_down;
};

void PrintTo(const SlotRow &row, std::ostream *os)
{
    *os << row.name;
}

class SlotStatus : public SimTest, public ::testing::WithParamInterface<SlotRow> {};

TEST_P(SlotStatus, EachCallAnswersItsStatus)
{
    const SlotRow &row = GetParam();
    row.before();
    const Answer up = power_up(row.slot);
    EXPECT_EQ(up.status, row.power_up);
    // A successful power-up writes the ATR, so an untouched buffer can be demanded of the failing
    // ones alone.
    if (up.status != 0) {
        EXPECT_FALSE(up.touched);
    }
    EXPECT_EQ(contact(row.slot, kSelectApplication).status, row.exchange);
    EXPECT_EQ(TALVO_Card_PowerDown(row.slot), row.power_down);
}

// Here the card moves before the slot is powered, so a slot it left counts as empty, with
// TALVOLINK_E_NO_CARD. Leaving a powered slot gives TALVOLINK_E_CARD_GONE, which the next test
// covers.
const SlotRow kSlots[] = {
    {"SlotZero", [] {}, 0, TALVOLINK_E_BAD_SLOT, TALVOLINK_E_BAD_SLOT, TALVOLINK_E_BAD_SLOT},
    {"SlotBeyond", [] {}, TALVOSIM_SLOTS + 1, TALVOLINK_E_BAD_SLOT, TALVOLINK_E_BAD_SLOT,
     TALVOLINK_E_BAD_SLOT},
    {"EmptySlot", [] {}, 2, TALVOLINK_E_NO_CARD, TALVOLINK_E_NO_CARD, TALVOLINK_E_NO_CARD},
    {"CardInField", [] {}, 3, TALVOLINK_E_NO_CARD, TALVOLINK_E_NO_CARD, TALVOLINK_E_NO_CARD},
    {"CardInSlot", [] { TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2); }, 2, 0, 0, 0},
    {"CardMovedAway", [] { TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 3); }, 2, TALVOLINK_E_NO_CARD,
     TALVOLINK_E_NO_CARD, TALVOLINK_E_NO_CARD},
};

INSTANTIATE_TEST_SUITE_P(Slots, SlotStatus, ::testing::ValuesIn(kSlots),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(ContactTest, CardLeavingAPoweredSlotIsGone)
{
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2), 0);
    ASSERT_EQ(power_up(2).status, 0);
    // Moving the card to the contactless place takes it out of slot 2 while that slot is powered.
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_TCL, 0), 0);
    EXPECT_EQ(contact(2, kReadEnvironment).status, TALVOLINK_E_CARD_GONE);
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2), 0);
    EXPECT_EQ(contact(2, kReadEnvironment).status, TALVOLINK_E_CARD_GONE)
        << "put back, it still needs a power-up";
    // A new power-up is what clears the card-gone state; the card's return alone does not.
    ASSERT_EQ(power_up(2).status, 0);
    EXPECT_EQ(contact(2, kReadEnvironment).status, 0);
}

TEST_F(ContactTest, PowerDownAndPowerUpInterruptTheCard)
{
    ASSERT_EQ(TALVOSIM_PlaceCard(TALVOSIM_CARD_CONTACT, 2), 0);
    // The first pass powers down and up, the second powers up a card that is still powered. Both
    // must reset the card.
    for (const bool down_first : {true, false}) {
        ASSERT_EQ(power_up(2).status, 0);
        ASSERT_EQ(sw(contact(2, kOpenSession).bytes), (Bytes{0x90, 0x00}));
        if (down_first) {
            ASSERT_EQ(TALVO_Card_PowerDown(2), 0);
        }
        ASSERT_EQ(power_up(2).status, 0);
        // 69 85 means that no session is open. Had the session survived, the close would have been
        // judged by its signature.
        EXPECT_EQ(sw(contact(2, kCloseSession).bytes), (Bytes{0x69, 0x85})) << down_first;
    }
}

}  // namespace
}  // namespace driver_test
