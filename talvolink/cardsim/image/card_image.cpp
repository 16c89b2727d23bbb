/*
 * Answers lookups in a card image and builds the built-in card. A lookup by SFI or LID gives a
 * pointer into the image's own file table, and contents() turns that definition into its slice of
 * a CardData, so one definition serves both the committed data and a session's copy.
 * default_card_image() fills the table from kDefaultFiles, packs the files one after another and
 * writes their pattern through contents(), which needs each file's offset and sizes set first.
 */
#include "cardsim/image/card_image.h"

#include <algorithm>
#include <array>

#include "talvolink_sim.h"

namespace talvolink::sim {
namespace {

constexpr Access kAlways{Access::Mode::always, 0};
// Key bits 0: a session under any of the three key indexes will do.
constexpr Access kSession{Access::Mode::session, 0};

struct DefaultFile {
    uint8_t sfi;
    uint16_t lid;
    FileType type;
    uint8_t records;
};

constexpr auto kDefaultFiles = std::to_array<DefaultFile>({
    {TALVOSIM_SFI_ENVIRONMENT, 0x2001, FileType::linear, 1},
    {TALVOSIM_SFI_EVENT_LOG, 0x2010, FileType::cyclic, 3},
    {TALVOSIM_SFI_CONTRACTS, 0x2020, FileType::linear, 4},
    {TALVOSIM_SFI_COUNTERS, 0x2069, FileType::counters, 1},
});

}  // namespace

const FileDef *CardImage::find_sfi(uint8_t sfi) const
{
    const auto defs = file_defs();
    const auto it = std::ranges::find(defs, sfi, &FileDef::sfi);
    // SFI 0 gives null even if an entry holds 0, the value a FileDef starts with. The pointer is
    // into this image's files, so it must not outlive the image.
    return sfi != 0 && it != defs.end() ? &*it : nullptr;
}

const FileDef *CardImage::find_lid(uint16_t lid) const
{
    const auto defs = file_defs();
    const auto it = std::ranges::find(defs, lid, &FileDef::lid);
    return it != defs.end() ? &*it : nullptr;
}

std::span<uint8_t> CardImage::contents(const FileDef &file, CardData &in) const
{
    // A view, not a copy: writes go straight into the given data. subspan does not check its
    // range, so offset plus size must stay within kFileBytes.
    return std::span(in.bytes).subspan(file.offset, file.size());
}

std::span<const uint8_t> CardImage::contents(const FileDef &file, const CardData &in) const
{
    return std::span(in.bytes).subspan(file.offset, file.size());
}

CardImage default_card_image()
{
    CardImage image;
    image.revision = Revision::r2;
    image.serial = {0x00, 0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9};
    constexpr std::array<uint8_t, 8> kAid = {'1', 'T', 'I', 'C', '.', 'I', 'C', 'A'};
    std::ranges::copy(kAid, image.aid.begin());
    image.aid_size = kAid.size();
    // Application type 04: revision 2, ratification command required.
    image.startup = {0x0A, 0x3C, 0x04, 0x05, 0x14, 0x10, 0x01};
    image.transaction_counter = 0x0F4240;
    image.keys.fill(KeyRef{TALVOSIM_KEY_ID, TALVOSIM_KEY_VERSION});

    uint16_t offset = 0;
    for (const DefaultFile &d : kDefaultFiles) {
        FileDef &f = image.files[image.file_count++];
        f.sfi = d.sfi;
        f.lid = d.lid;
        f.type = d.type;
        f.record_size = TALVOSIM_RECORD_SIZE;
        f.records = d.records;
        f.access.fill(kSession);
        f.access[static_cast<std::size_t>(Operation::read)] = kAlways;
        f.offset = offset;
        // With 29-byte records the four files start at 0, 29, 116 and 232, and the last ends at
        // 261.
        offset = static_cast<uint16_t>(offset + f.size());

        const std::span<uint8_t> bytes = image.contents(f, image.data);
        for (uint8_t r = 1; r <= f.records; ++r) {
            const std::span<uint8_t> rec = bytes.subspan((r - 1u) * f.record_size, f.record_size);
            rec[0] = f.sfi;
            rec[1] = r;
            // The cast keeps the low 8 bits: in file 19 (25 in decimal), record 1, byte 2 is 25 *
            // 16 + 1 + 2 = 403, stored as 147.
            for (std::size_t i = 2; i < rec.size(); ++i)
                rec[i] = static_cast<uint8_t>(f.sfi * 16 + r + i);
            // A counters record's bytes past its last whole counter are not
            // reachable: zero.
            if (f.type == FileType::counters)
                std::ranges::fill(rec.subspan(rec.size() / 3 * 3), uint8_t{0});
        }
    }

    image.sam.serial = {0x12, 0x34, 0x56, 0x78};
    // Key number 1 is the default card's key; the others are the usual
    // personalization (21) and load (27) keys of the shipped images.
    image.sam.keys[0] = KeyRef{TALVOSIM_KEY_ID, TALVOSIM_KEY_VERSION};
    image.sam.keys[1] = KeyRef{0x21, 0x79};
    image.sam.keys[2] = KeyRef{0x27, 0x79};
    image.sam.key_count = 3;
    return image;
}

}  // namespace talvolink::sim
