// The virtual SAM and card together, as a terminal drives them: the SAM's
// stored value and PIN commands giving what the card takes.
#include <gtest/gtest.h>

#include <cstdint>

#include "cardsim/card/virtual_card.h"
#include "cardsim/sam/virtual_sam.h"
#include "sim_card_images.h"
#include "sim_support.h"

namespace {

using images::CardImage;
using talvolink::sim::VirtualCard;
using talvolink::sim::VirtualSam;

const Bytes kOk = {0x90, 0x00};
const Bytes kPin = {0x31, 0x32, 0x33, 0x34};     // "1234"
const Bytes kNewPin = {0x35, 0x36, 0x37, 0x38};  // "5678"
const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};

Bytes word(uint16_t sw)
{
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

Bytes data_of(const Bytes &answer)
{
    return Bytes(answer.begin(), answer.end() - 2);
}

// The revision 3 test image (keys 21/79, 27/79, 30/79, all held by the
// built-in SAM) with a PIN: application type 21, PIN "1234", 3 attempts.
CardImage pin_image()
{
    CardImage image = images::revision3();
    image.startup[2] = 0x21;
    std::copy(kPin.begin(), kPin.end(), image.data.pin.code.begin());
    image.data.pin.attempts = 3;
    return image;
}

class SamAndPinCard : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(card_.load(pin_image()));
        const auto &serial = card_.serial();
        ASSERT_EQ(run(sam_,
                      cat({{0x80, 0x14, 0x00, 0x00, 0x08}, Bytes(serial.begin(), serial.end())})),
                  kOk);
    }

    // Card GET CHALLENGE, SAM GIVE RANDOM, then CARD CIPHER PIN with this
    // P1 and data: the block, 9000 dropped.
    Bytes cipher(uint8_t p1, const Bytes &data)
    {
        const Bytes challenge = run(card_, kGetChallenge);
        EXPECT_EQ(challenge.size(), 10u);
        EXPECT_EQ(run(sam_, cat({{0x80, 0x86, 0x00, 0x00, 0x08}, data_of(challenge)})), kOk);
        const Bytes block =
            run(sam_, cat({{0x80, 0x12, p1, 0xFF, static_cast<uint8_t>(data.size())}, data}));
        EXPECT_EQ(sw(block), 0x9000);
        return data_of(block);
    }
    // The key index's KIF and KVC, as the card's FCP gives them.
    Bytes key(std::size_t index) const
    {
        const auto &ref = card_.image().keys[index - 1];
        return {ref.kif, ref.kvc};
    }

    VirtualCard card_;
    VirtualSam sam_;
};

TEST_F(SamAndPinCard, CipheredVerifyPin)
{
    const Bytes block = cipher(0x80, cat({key(3), kPin}));
    ASSERT_EQ(block.size(), 8u);
    EXPECT_EQ(run(card_, cat({{0x00, 0x20, 0x00, 0x00, 0x08}, block})), kOk);
    // A wrong PIN ciphered the same way counts as one.
    const Bytes wrong = cipher(0x80, cat({key(3), kNewPin}));
    EXPECT_EQ(run(card_, cat({{0x00, 0x20, 0x00, 0x00, 0x08}, wrong})), word(0x63C2));
}

TEST_F(SamAndPinCard, CipheredChangePinThenVerifyTheNewOne)
{
    const Bytes block = cipher(0x40, cat({key(1), Bytes(4, 0x00), kNewPin}));
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(run(card_, cat({{0x00, 0xD8, 0x00, 0xFF, 0x10}, block})), kOk);
    card_.deselect();
    EXPECT_EQ(run(card_, cat({{0x00, 0x20, 0x00, 0x00, 0x04}, kNewPin})), kOk);
    const Bytes ciphered = cipher(0x80, cat({key(3), kNewPin}));
    EXPECT_EQ(run(card_, cat({{0x00, 0x20, 0x00, 0x00, 0x08}, ciphered})), kOk);
}

}  // namespace
