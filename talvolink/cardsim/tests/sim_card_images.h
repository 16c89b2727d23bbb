// Small card images of each revision, built in code, and a terminal that
// computes a session's signatures itself by the simulator's key scheme.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cardsim/card/virtual_card.h"
#include "cardsim/crypto/sim_keys.h"
#include "cardsim/crypto/sim_mac.h"
#include "cardsim/image/card_image.h"
#include "sim_support.h"

namespace images {

using talvolink::sim::Access;
using talvolink::sim::CardData;
using talvolink::sim::CardImage;
using talvolink::sim::FileDef;
using talvolink::sim::FileType;
using talvolink::sim::Operation;
using talvolink::sim::Revision;

constexpr Access kAlways{Access::Mode::always, 0};
constexpr Access kSession{Access::Mode::session, 0};
constexpr Access kNever{Access::Mode::never, 0};
constexpr Access session_keys(uint8_t keys)
{
    return Access{Access::Mode::session, keys};
}

// A file after the image's last one; every operation `change`, reads always.
inline FileDef &add_file(CardImage &image, uint8_t sfi, uint16_t lid, FileType type,
                         uint16_t record_size, uint8_t records, Access change)
{
    uint16_t offset = 0;
    for (const FileDef &f : image.file_defs())
        offset = std::max<uint16_t>(offset, static_cast<uint16_t>(f.offset + f.size()));
    FileDef &f = image.files[image.file_count++];
    f.sfi = sfi;
    f.lid = lid;
    f.type = type;
    f.record_size = record_size;
    f.records = records;
    f.access.fill(change);
    f.access[static_cast<std::size_t>(Operation::read)] = kAlways;
    f.offset = offset;
    // Contents: byte i of the file is (sfi + i) mod 256.
    const std::span<uint8_t> bytes = image.contents(f, image.data);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(sfi + i);
    return f;
}

inline void set_access(CardImage &image, uint8_t sfi, Operation op, Access rule)
{
    for (FileDef &f : std::span(image.files).first(image.file_count))
        if (f.sfi == sfi)
            f.access[static_cast<std::size_t>(op)] = rule;
}

// Revision 3: serial 00 00 00 00 11 22 33 44, AID "1TIC.ICA1", startup
// 0A 3C 20 05 14 10 01 (430-byte buffer, ratification on deselect), keys
// 21/79, 27/79, 30/79. Files: 07 linear 2001 (1 x 29, update session), 08
// cyclic 2010 (3 x 29, session), 0A linear 2030 (2 x 29, changes always),
// 19 counters 2069 (9 counters, session), 1B counters 2079 (3 counters,
// always), 1A binary 2070 (300 bytes, always), 1C simulated counter 2080
// (always), 1D linear 2090 (1 x 250, always).
inline CardImage revision3()
{
    CardImage image = talvolink::sim::default_card_image();
    image.revision = Revision::r3;
    image.serial = {0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44};
    constexpr std::array<uint8_t, 9> kAid = {'1', 'T', 'I', 'C', '.', 'I', 'C', 'A', '1'};
    image.aid = {};
    std::ranges::copy(kAid, image.aid.begin());
    image.aid_size = kAid.size();
    image.startup = {0x0A, 0x3C, 0x20, 0x05, 0x14, 0x10, 0x01};
    image.transaction_counter = 1000;
    image.keys = {{{0x21, 0x79}, {0x27, 0x79}, {0x30, 0x79}}};
    image.file_count = 0;
    image.data = CardData{};
    add_file(image, 0x07, 0x2001, FileType::linear, 29, 1, kSession);
    add_file(image, 0x08, 0x2010, FileType::cyclic, 29, 3, kSession);
    add_file(image, 0x0A, 0x2030, FileType::linear, 29, 2, kAlways);
    add_file(image, 0x19, 0x2069, FileType::counters, 27, 1, kSession);
    add_file(image, 0x1B, 0x2079, FileType::counters, 9, 1, kAlways);
    add_file(image, 0x1A, 0x2070, FileType::binary, 300, 1, kAlways);
    add_file(image, 0x1C, 0x2080, FileType::simulated_counter, 29, 1, kAlways);
    add_file(image, 0x1D, 0x2090, FileType::linear, 250, 1, kAlways);
    return image;
}

// Revision 1: no AID, serial 00 00 00 00 0A 0B 0C 0D, startup 03 08 03 04
// 00 02 00, keys 30/79 under all three indexes, files 07 linear (1 x 29,
// session), 08 cyclic (3 x 29, session), 19 counters (29 bytes, session).
inline CardImage revision1()
{
    CardImage image = talvolink::sim::default_card_image();
    image.revision = Revision::r1;
    image.serial = {0x00, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0x0C, 0x0D};
    image.aid = {};
    image.aid_size = 0;
    image.startup = {0x03, 0x08, 0x03, 0x04, 0x00, 0x02, 0x00};
    image.transaction_counter = 50;
    image.file_count = 0;
    image.data = CardData{};
    add_file(image, 0x07, 0x2001, FileType::linear, 29, 1, kSession);
    add_file(image, 0x08, 0x2010, FileType::cyclic, 29, 3, kSession);
    add_file(image, 0x19, 0x2069, FileType::counters, 29, 1, kSession);
    return image;
}

inline Bytes serial_of(const CardImage &image)
{
    return Bytes(image.serial.begin(), image.serial.end());
}

// A file's committed bytes.
inline Bytes contents(const talvolink::sim::VirtualCard &card, uint8_t sfi)
{
    const CardImage &image = card.image();
    const FileDef *f = image.find_sfi(sfi);
    if (f == nullptr)
        return {};
    const auto bytes = image.contents(*f, image.data);
    return Bytes(bytes.begin(), bytes.end());
}

inline bool same_data(const CardData &a, const CardData &b)
{
    return a.invalidated == b.invalidated && std::ranges::equal(a.bytes, b.bytes);
}

// The terminal's side of a session, computed by the simulator's scheme: the
// card key of the session's KIF/KVC, the session key from both challenges,
// the signatures over the open answer data and every exchange after it.
class Host {
public:
    explicit Host(talvolink::sim::VirtualCard &card) : card_(card) {}

    static constexpr std::array<uint8_t, 4> kSamChallenge = {0x5A, 0x5B, 0x5C, 0x5D};

    // OPEN SECURE SESSION: class, P1, P2 as given.
    Bytes open(uint8_t cla, uint8_t p1, uint8_t p2, uint8_t kif, uint8_t kvc)
    {
        const Bytes ans = run(card_, cat({{cla, 0x8A, p1, p2, 0x04},
                                          Bytes(kSamChallenge.begin(), kSamChallenge.end()),
                                          {0x00}}));
        if (sw(ans) != 0x9000)
            return ans;
        const std::optional<talvolink::sim::Mac> card_key =
            talvolink::sim::card_key(talvolink::sim::default_keys().master, card_.serial(), kif,
                                     kvc);
        // The scheme's card challenge: the first 4 bytes of the answer data,
        // whatever the layout.
        talvolink::sim::Challenge card_challenge{};
        std::copy_n(ans.begin(), 4, card_challenge.begin());
        const std::optional<talvolink::sim::Mac> key =
            talvolink::sim::session_key(*card_key, kSamChallenge, card_challenge);
        mac_.start(*key);
        mac_.feed(std::span(ans).first(ans.size() - 2));
        return ans;
    }

    // A command of the session: fed with its answer, as a terminal feeds
    // its SAM: a command of length 6 + Lc (Lc above 0) without its trailing
    // Le byte.
    Bytes exchange(const Bytes &cmd)
    {
        const Bytes ans = run(card_, cmd);
        const bool case4 = cmd.size() > 5 && cmd[4] > 0 && cmd.size() == 6u + cmd[4];
        mac_.feed(std::span(cmd).first(case4 ? cmd.size() - 1 : cmd.size()));
        mac_.feed(ans);
        return ans;
    }

    // CLOSE with P1 (00 or 80) and the SAM's signature (spoilt when asked),
    // with a trailing Le when asked;
    // true in `checked` when the card's signature, the last 4 data bytes,
    // is the expected one.
    Bytes close(uint8_t cla, uint8_t p1, bool spoil = false, bool *checked = nullptr,
                bool with_le = false)
    {
        const std::optional<talvolink::sim::SessionMac::Signatures> s = mac_.finish();
        talvolink::sim::Signature sam = s ? s->sam : talvolink::sim::Signature{};
        if (spoil)
            sam[3] ^= 0x01;
        const Bytes ans = run(card_, cat({{cla, 0x8E, p1, 0x00, 0x04},
                                          Bytes(sam.begin(), sam.end()),
                                          with_le ? Bytes{0x00} : Bytes{}}));
        if (checked != nullptr)
            *checked =
                s && ans.size() >= 6 && std::equal(s->card.begin(), s->card.end(), ans.end() - 6);
        return ans;
    }

private:
    talvolink::sim::VirtualCard &card_;
    talvolink::sim::SessionMac mac_;
};

}  // namespace images
