#include "dump_image.h"

#include <algorithm>

#if defined(TALVO_TOOL_CARD_IMAGES)
#include "cardsim/image/card_image.h"
#endif

namespace cli {

#if defined(TALVO_TOOL_CARD_IMAGES)

namespace {

namespace sim = talvolink::sim;
using namespace dump;

// Narrower than what the dump can read: a binary file of 4097 bytes may be dumped whole and still
// be refused here.
constexpr std::size_t kMaxBinary = 4096;

// Gives the index into FileDef::access for an operation. Matching by name keeps the two enums
// independent, so their enumerators need not have the same order or values.
std::size_t operation_slot(Operation operation)
{
    switch (operation) {
    case Operation::read:
        return static_cast<std::size_t>(sim::Operation::read);
    case Operation::update:
        return static_cast<std::size_t>(sim::Operation::update);
    case Operation::append:
        return static_cast<std::size_t>(sim::Operation::append);
    case Operation::increase:
        return static_cast<std::size_t>(sim::Operation::increase);
    case Operation::decrease:
        return static_cast<std::size_t>(sim::Operation::decrease);
    }
    return 0;
}

// Fills def from one dumped file, or returns why an image cannot hold it. The offset is left to
// the caller, which knows where the previous file ended. On an error def may be partly filled, so
// the caller has to drop the image.
std::string file_of(const FileDump &dumped, sim::FileDef &def)
{
    const FileInfo &f = dumped.info;
    const std::string name = file_name(f);
    // Only a file whose contents were read goes on; every other state returns its reason.
    switch (dumped.state) {
    case ReadState::read:
        break;
    case ReadState::never:
        return name + " cannot be read (read never): an image of the card could not be "
                      "loaded back";
    case ReadState::refused:
    case ReadState::no_session:
    case ReadState::no_parameters:
        return name + " was not read";
    case ReadState::unknown_type:
        return name + " is of a type an image does not hold";
    }
    if (f.sfi == 0 || f.sfi > kMaxSfi)
        return name + " has no SFI: an image holds files with SFIs 01 to 1E";
    // A binary file is measured by record_size alone, its record count not being checked; a record
    // file needs both numbers within the limits and above zero.
    const bool binary = f.type == static_cast<uint8_t>(EfType::binary);
    if (binary ? f.record_size == 0 || f.record_size > kMaxBinary
               : f.record_size == 0 || f.record_size > sim::kMaxRecordSize || f.records == 0 ||
                     f.records > sim::kMaxRecords)
        return name + " is of a size an image does not hold";
    def.sfi = f.sfi;
    def.lid = f.lid;
    // The type number is carried over unchanged, so both enums have to number the file types
    // alike.
    def.type = static_cast<sim::FileType>(f.type);
    def.record_size = f.record_size;
    def.records = f.records;
    // Access rights are kept per group on the card but per operation in the image, so each
    // operation looks up its group's access and key bytes. The key set goes along only in session
    // mode; the other modes store 0.
    for (const OperationGroup &g : operations_of(f.type)) {
        const Rule rule = rule_of(f.access[g.group], f.key_bytes[g.group]);
        sim::Access &access = def.access[operation_slot(g.operation)];
        switch (rule.mode) {
        case Rule::Mode::always:
            access = {sim::Access::Mode::always, 0};
            break;
        case Rule::Mode::session:
            access = {sim::Access::Mode::session, rule.keys};
            break;
        case Rule::Mode::never:
            access = {sim::Access::Mode::never, 0};
            break;
        case Rule::Mode::pin:
            access = {sim::Access::Mode::pin, 0};
            break;
        case Rule::Mode::unknown:
            return name + ": " + operation_name(g.operation) + " access not understood (" +
                   rule_text(rule) + ")";
        }
    }
    return {};
}

}  // namespace

bool card_images_built()
{
    return true;
}

std::string card_image_of(const CardDump &card, sim::CardImage &out)
{
    // A revision 1 card's answer to reset holds startup bytes 1-6; byte 0,
    // the buffer size indicator, means nothing to it (its buffer is 3
    // changes): 03 says so.
    constexpr uint8_t kRevision1Buffer = 0x03;
    const bool from_atr = !card.has_fci && card.revision == 1 && !card.atr.empty();
    if (!card.has_fci && !from_atr)
        return "the card gives no FCI: its startup information is not known";
    if (!card.df)
        return "the card does not give its keys (SELECT FILE of the current DF)";
    if (!card.transaction_counter)
        return "the card does not give its transaction counter";
    // A PIN (application type bit 01) is not something a card gives.
    if (card.revision != 1 && (card.fci.startup[2] & kAppTypePin) != 0)
        return "the card has a PIN (application type bit 01), which it does not give: an image "
               "needs it";
    if (card.files.empty())
        return "the card gives no files";
    if (card.files.size() > sim::kMaxFiles)
        return "the card has " + std::to_string(card.files.size()) +
               " files, more than an image holds (" + std::to_string(sim::kMaxFiles) + ")";

    sim::CardImage image;
    image.revision = static_cast<sim::Revision>(card.revision);
    image.serial = card.serial;
    if (card.fci.aid.size() > image.aid.size())
        return "the AID is longer than an image holds";
    std::ranges::copy(card.fci.aid, image.aid.begin());
    image.aid_size = static_cast<uint8_t>(card.fci.aid.size());
    image.startup = card.fci.startup;
    if (from_atr)
        image.startup[0] = kRevision1Buffer;
    image.transaction_counter = *card.transaction_counter;
    image.data.invalidated = card.invalidated;
    for (std::size_t k = 0; k < sim::kKeyIndexes; ++k)
        image.keys[k] = {card.df->kif[k], card.df->kvc[k]};

    std::size_t offset = 0;
    for (const FileDump &dumped : card.files) {
        sim::FileDef &def = image.files[image.file_count];
        if (std::string error = file_of(dumped, def); !error.empty())
            return error;
        if (dumped.contents.size() != def.size())
            return file_name(dumped.info) + " was not read whole";
        if (image.data.bytes.size() - offset < def.size())
            return "the files hold more than an image does (" +
                   std::to_string(image.data.bytes.size()) + " bytes)";
        def.offset = static_cast<uint16_t>(offset);
        std::ranges::copy(dumped.contents,
                          image.data.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        offset += def.size();
        ++image.file_count;
    }
    // A card cannot tell its SAM: the default one, which the image leaves
    // out.
    image.sam = sim::default_card_image().sam;
    out = image;
    return {};
}

std::string write_card_image(const CardDump &card, const std::string &path)
{
    sim::CardImage image;
    if (std::string error = card_image_of(card, image); !error.empty())
        return error;
    std::string error;
    if (!sim::save_card_image(path.c_str(), image, error))
        return error;
    return {};
}

#else

bool card_images_built()
{
    return false;
}

std::string write_card_image(const dump::CardDump &, const std::string &)
{
    return "this build has no card images (the simulated reader was left out)";
}

#endif

}  // namespace cli
