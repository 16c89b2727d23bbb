// What talvosim-vpcd serves: the simulator's virtual card, as a contactless
// card in a PC/SC reader, and its virtual SAM, as a contact card. Each is
// "power, ATR, APDU in, answer out".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cardsim/card/virtual_card.h"
#include "cardsim/image/card_image.h"
#include "cardsim/sam/virtual_sam.h"

namespace vpcd {

class Device {
public:
    virtual std::span<const uint8_t> atr() const = 0;
    // Power off, on or a reset: whatever the device had in progress is lost.
    virtual void interrupt() = 0;
    virtual std::size_t process(std::span<const uint8_t> cmd, std::span<uint8_t> ans) = 0;
    // The APDUs that reached the device (a reader's own request does not).
    virtual std::size_t commands() const = 0;

protected:
    ~Device() = default;
};

// The virtual card as a PC/SC contactless reader presents a type B card:
// the ATR a reader builds for it (3B 88 80 01, then the ATQB's application
// data and protocol info, then TCK; a revision 1 card's own 20-byte ATR,
// 3B 8F 80 01 80 5A ..., which holds its startup information and serial
// number), and the reader's own answer to the UID request FF CA 00 00 00
// (the card's 4-byte UID).
class ServedCard final : public Device {
public:
    std::span<const uint8_t> atr() const override;
    void interrupt() override { card_.interrupt(); }
    std::size_t process(std::span<const uint8_t> cmd, std::span<uint8_t> ans) override;
    std::size_t commands() const override { return commands_; }
    void load(const talvolink::sim::CardImage &image) { card_.load(image); }
    const talvolink::sim::CardImage &image() const { return card_.image(); }

private:
    talvolink::sim::VirtualCard card_;
    std::size_t commands_ = 0;
};

class ServedSam final : public Device {
public:
    std::span<const uint8_t> atr() const override { return sam_.atr(); }
    void interrupt() override { sam_.interrupt(); }
    std::size_t process(std::span<const uint8_t> cmd, std::span<uint8_t> ans) override
    {
        ++commands_;
        return sam_.process(cmd, ans);
    }
    std::size_t commands() const override { return commands_; }
    void load(const talvolink::sim::SamImage &image) { sam_.load(image); }

private:
    talvolink::sim::VirtualSam sam_;
    std::size_t commands_ = 0;
};

}  // namespace vpcd
