// dump's decoding of card answers, its tree and the card image it builds,
// without a card.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "card_dump.h"
#include "cardsim/image/card_image.h"
#include "dump_image.h"
#include "file_limit.h"
#include "hex.h"

namespace {

using cli::Bytes;
using namespace cli::dump;
namespace sim = talvolink::sim;

Bytes hex(const char *text)
{
    // The decoders under test take bytes, so each literal is spelled as hex digits, grouped freely
    // for the reader ("C1 06 2001"). A mistyped literal fails here, in value(), and not later as a
    // puzzling decoding result.
    return cli::parse_hex(text).value();
}

// An EF's FCP as the card gives it: 85 17, SFI, 04, type, size, records,
// four access bytes, four key bytes, status, 7 zero bytes, LID at 20-21
// (revisions 1/2) or 21-22 (revision 3), a zero byte.
Bytes ef_fcp(const FileInfo &f, unsigned revision)
{
    Bytes b(25, 0);
    b[0] = 0x85;
    b[1] = 0x17;
    // From here p counts as the format does, from the byte after the header 85 17, so p[n] is b[n
    // + 2].
    uint8_t *p = b.data() + 2;
    p[0] = f.sfi;
    p[1] = 0x04;
    p[2] = f.type;
    // Bytes 3-4 depend on the type. A binary file has one 16-bit size, high byte first: 256 is
    // written 01 00. The others have a one-byte record size and a record count: 29 bytes and 1
    // record are 1D 01.
    if (f.type == 0x01) {
        p[3] = static_cast<uint8_t>(f.record_size >> 8);
        p[4] = static_cast<uint8_t>(f.record_size);
    } else {
        p[3] = static_cast<uint8_t>(f.record_size);
        p[4] = f.records;
    }
    std::copy(f.access.begin(), f.access.end(), p + 5);
    std::copy(f.key_bytes.begin(), f.key_bytes.end(), p + 9);
    // For revision 3 the LID fills the last two of the 25 bytes, b[23] and b[24]. For revisions 1
    // and 2 it sits one byte earlier and the last byte stays zero.
    const std::size_t at = revision >= 3 ? 21 : 20;
    p[at] = static_cast<uint8_t>(f.lid >> 8);
    p[at + 1] = static_cast<uint8_t>(f.lid);
    return b;
}

// The key byte is a bit mask in which bit n stands for key n: 0x0A has bits 1 and 3 set and reads
// "session:1,3". A session rule with an empty mask names no key. Bit 0 belongs to no key, so 10/01
// must come out as unknown and not as a plain session.
TEST(DumpDecoding, AccessConditions)
{
    struct Row {
        uint8_t access, keys;
        const char *text;
        Rule::Mode mode;
    };
    const Row rows[] = {
        {0x00, 0x00, "always", Rule::Mode::always},
        {0x1F, 0x00, "never", Rule::Mode::never},
        {0x10, 0x00, "session", Rule::Mode::session},
        {0x10, 0x02, "session:1", Rule::Mode::session},
        {0x10, 0x0A, "session:1,3", Rule::Mode::session},
        {0x10, 0x0E, "session:1,2,3", Rule::Mode::session},
        {0x10, 0x01, "unknown 10/01", Rule::Mode::unknown},  // no key index 0
        {0x43, 0x02, "unknown 43/02", Rule::Mode::unknown},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const Rule rule = rule_of(row.access, row.keys);
        EXPECT_EQ(rule.mode, row.mode);
        EXPECT_EQ(rule_text(rule), row.text);
    }
}

// Groups: 0 read, 1 update, 2 append (cyclic) or decrease (counters), 3
// increase.
TEST(DumpDecoding, EfFcpPerRevision)
{
    // The access bytes 00 10 10 10 pair up with the key bytes 00 02 04 0A, one pair for each
    // group. Group 2 is 10/04, session with key 2, and group 3 is 10/0A, session with keys 1 and
    // 3.
    const Bytes rev2 =
        hex("85 17 19 04 09 1D 01 00 10 10 10 00 02 04 0A 00 00 00 00 00 00 00 20 69 00");
    FileInfo f;
    ASSERT_EQ(parse_ef_fcp(rev2, 2, f), "");
    EXPECT_EQ(f.sfi, 0x19);
    EXPECT_EQ(f.lid, 0x2069);
    EXPECT_EQ(f.type, 0x09);
    EXPECT_EQ(f.record_size, 29);
    EXPECT_EQ(f.records, 1);
    EXPECT_EQ(rule_text(rule_for(f, Operation::read)), "always");
    EXPECT_EQ(rule_text(rule_for(f, Operation::update)), "session:1");
    EXPECT_EQ(rule_text(rule_for(f, Operation::decrease)), "session:2");
    EXPECT_EQ(rule_text(rule_for(f, Operation::increase)), "session:1,3");
    // Append shares group 2 with decrease, whose bytes here say session:2. The answer has to
    // depend on the file type as well, or a counter file would seem to allow appending.
    EXPECT_EQ(rule_text(rule_for(f, Operation::append)), "never");  // not for counters

    // The same bytes read as revision 3 take the LID one byte later.
    ASSERT_EQ(parse_ef_fcp(rev2, 3, f), "");
    // The LID bytes end in 20 69 00. Revision 2 takes 20 69, revision 3 takes 69 00, so a wrong
    // revision gives a wrong LID without any error.
    EXPECT_EQ(f.lid, 0x6900);

    // Binary: bytes 3-4 the size.
    const Bytes binary =
        hex("85 17 1A 04 01 01 00 10 1F 1F 1F 08 00 00 00 00 00 00 00 00 00 00 00 20 70");
    // The size bytes 01 00 make 256, more than one byte could hold, so this fails if only one of
    // them is used. The read group is 10/08: bit 3, hence key 3.
    ASSERT_EQ(parse_ef_fcp(binary, 3, f), "");
    EXPECT_EQ(f.record_size, 256);
    EXPECT_EQ(f.records, 1);
    EXPECT_EQ(f.lid, 0x2070);
    EXPECT_EQ(rule_text(rule_for(f, Operation::read)), "session:3");

    EXPECT_EQ(parse_ef_fcp(hex("85 16 00"), 2, f),
              "not the 25 bytes 85 17 ... of file control parameters (3 bytes)");
    Bytes df = rev2;
    // Byte 3 of the whole answer is the file type, 04 for an EF and 02 for a DF. Everything else
    // stays valid, so only the type can cause the refusal.
    df[3] = 0x02;
    EXPECT_EQ(parse_ef_fcp(df, 2, f), "file type 02, not an EF (04)");
}

TEST(DumpDecoding, DfFcpGivesTheKeys)
{
    // KVCs at 14-16, KIFs at 17-19, DF status bit 0 at 13.
    const Bytes fcp =
        hex("85 17 00 02 00 00 00 00 00 00 00 00 00 00 00 01 79 7A 7B 21 27 30 20 00 00");
    // The KVCs come before the KIFs in the answer. All six values differ, so a swap of the two
    // groups or a shift by one byte would show.
    DfInfo df;
    ASSERT_EQ(parse_df_fcp(fcp, 2, df), "");
    EXPECT_EQ(df.lid, 0x2000);
    EXPECT_TRUE(df.invalidated);
    EXPECT_EQ(df.kif, (std::array<uint8_t, 3>{0x21, 0x27, 0x30}));
    EXPECT_EQ(df.kvc, (std::array<uint8_t, 3>{0x79, 0x7A, 0x7B}));
    Bytes ef = fcp;
    ef[3] = 0x04;
    EXPECT_EQ(parse_df_fcp(ef, 2, df), "file type 04, not a DF (02)");
}

TEST(DumpDecoding, EfList)
{
    std::vector<FileInfo> files;
    // Each entry takes 8 bytes: C1 06, the LID in two bytes, SFI, type, record size and number of
    // records. Two entries make the length 0x10.
    ASSERT_EQ(parse_ef_list(hex("C0 10 C1 06 2001 07 02 1D 01 C1 06 2010 08 04 1D 03"), files), "");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].lid, 0x2010);
    EXPECT_EQ(files[1].sfi, 0x08);
    EXPECT_EQ(files[1].type, 0x04);
    EXPECT_EQ(files[1].records, 3);
    // 32 files need a two-byte length.
    Bytes many = {0xC0, 0x82, 0x01, 0x00};
    // Entry i has LID 2000 + i and SFI i + 1. With 8 bytes each, the 32 entries come to 256 bytes,
    // the 01 00 that follows 82 in the header. The braced list is one of int because of i, hence
    // the cast.
    for (int i = 0; i < 32; ++i)
        for (const uint8_t b : {0xC1, 0x06, 0x20, i, i + 1, 0x02, 0x1D, 0x01})
            many.push_back(static_cast<uint8_t>(b));
    ASSERT_EQ(parse_ef_list(many, files), "");
    // The vector held two files before this call: 32, not 34, shows that a successful parse
    // replaces the list.
    EXPECT_EQ(files.size(), 32u);

    // The outer length 08 is right here; only the entry's own length, 05 in place of 06, is wrong.
    // Entries are numbered from 1 in the message.
    EXPECT_EQ(parse_ef_list(hex("C0 08 C1 05 2001 07 02 1D 01"), files),
              "EF list entry 1 is not C1 06 ...");
    EXPECT_EQ(parse_ef_list(hex("C0 09 C1 06 2001 07 02 1D 01"), files),
              "not an EF list (C0 ...)");  // shorter than its length
    EXPECT_EQ(files.size(), 32u);          // left as it was
}

TEST(DumpDecoding, FciAndRevision)
{
    Fci fci;
    // The lengths nest: 6F holds 35 bytes, 84 the AID, and A5 with BF0C inside it the serial
    // number (C7) and the startup information (53). A change to one value's length has to be
    // carried into every length around it.
    ASSERT_EQ(parse_fci(hex("6F23 8409 315449432E49434131 A516 BF0C13 C708 0000000011223344 "
                            "5307 0A3C2005141001"),
                        fci),
              "");
    EXPECT_EQ(packed_hex(fci.aid), "315449432E49434131");
    EXPECT_EQ(packed_hex(fci.serial), "0000000011223344");
    EXPECT_EQ(revision_of(fci.startup), 3u);
    EXPECT_EQ(class_of(3), 0x00);
    // Byte 2 of the startup information decides the revision: 0x20 gives 3, 0x04 gives 2, and 0x00
    // gives 0, for a card that is not recognised. The class byte for commands follows from it, 00
    // for revision 3 and 94 for revision 2.
    fci.startup[2] = 0x04;
    EXPECT_EQ(revision_of(fci.startup), 2u);
    EXPECT_EQ(class_of(2), 0x94);
    fci.startup[2] = 0x00;
    EXPECT_EQ(revision_of(fci.startup), 0u);

    // The outer length is correct, so the parser gets as far as looking for the serial number. The
    // next case claims 0x23 bytes and has one, and is refused as no FCI at all.
    EXPECT_EQ(parse_fci(hex("6F 0A 84 08 315449432E494341"), fci),
              "no serial number (tag C7) of 8 bytes");
    EXPECT_EQ(parse_fci(hex("6F 23 84"), fci), "not an FCI (6F ...)");
    EXPECT_EQ(parse_fci(Bytes{}, fci), "not an FCI (6F ...)");
}

// Revision 1: no FCI; the answer to reset carries startup bytes 1-6 and the
// serial number's last 4 bytes.
TEST(DumpDecoding, Revision1AnswerToReset)
{
    std::array<uint8_t, 8> serial{};
    std::array<uint8_t, 7> startup{};
    ASSERT_TRUE(
        parse_revision1_atr(hex("3B8F8001805A 0A0103200311 1A2B3C4D 829000 BC"), serial, startup));
    // The answer to reset lacks the first four serial bytes and startup byte 0. They stay zero
    // here, and the bytes that are present go to the end of each array.
    EXPECT_EQ(packed_hex(serial), "000000001A2B3C4D");
    EXPECT_EQ(packed_hex(startup), "000A0103200311");
    EXPECT_FALSE(parse_revision1_atr(hex("3B8F8001805A 0A0103200311 1A2B3C4D 829000"), serial,
                                     startup));  // 19 bytes
    EXPECT_FALSE(
        parse_revision1_atr(hex("3B888001 0000000000000000 81 71 00 F9"), serial, startup));
}

TEST(DumpDecoding, TransactionCounterOfTheOpen)
{
    struct Row {
        unsigned revision;
        const char *answer;
        uint32_t tc;  // 0: refused
    };
    // The counter is the three bytes 0F 42 40, high byte first: 1000000. The same four bytes are
    // complete for revision 1 but refused for revision 2, which needs the KVC ahead of them.
    const Row rows[] = {
        {1, "0F4240 AA", 1000000},
        {1, "0F4240 AA 0001", 1000000},  // not ratified
        {2, "79 0F4240 AA", 1000000},    // KVC first
        {2, "79 0F4240 AA 0001", 1000000},
        {3, "0F4240 AA 00 30 79 00", 1000000},
        {2, "0F4240 AA", 0},
        {3, "0F4240 AA 00 30 79 01 00", 0},  // a record read: not asked
        {1, "0F42", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer);
        uint32_t tc = 0;
        const std::string error = parse_open_answer(hex(row.answer), row.revision, tc);
        EXPECT_EQ(error.empty(), row.tc != 0) << error;
        // Zero marks a refused row, so the counter is compared only where parsing should succeed,
        // and no row can test a real counter of 0.
        if (row.tc != 0) {
            EXPECT_EQ(tc, row.tc);
        }
    }
}

TEST(DumpDecoding, CountersSkipTheBytesPastTheLast)
{
    // Eleven bytes make three counters of three bytes, high byte first. The two left over cannot
    // form a fourth and are dropped.
    EXPECT_EQ(counters_of(hex("000005 0F4240 FFFFFF AABB")),
              (std::vector<uint32_t>{5, 1000000, 0xFFFFFF}));
}

// The dump of a card as the card would answer for the image: FCPs encoded
// as above, contents as the image holds them.
CardDump dump_of(const sim::CardImage &image)
{
    CardDump card;
    card.revision = static_cast<unsigned>(image.revision);
    card.has_fci = true;
    card.serial = image.serial;
    card.fci.serial = image.serial;
    card.fci.aid.assign(image.aid.begin(), image.aid.begin() + image.aid_size);
    card.fci.startup = image.startup;
    card.transaction_counter = image.transaction_counter;
    DfInfo df;
    df.lid = 0x2000;
    for (std::size_t k = 0; k < 3; ++k) {
        df.kif[k] = image.keys[k].kif;
        df.kvc[k] = image.keys[k].kvc;
    }
    card.df = df;
    for (const sim::FileDef &def : image.file_defs()) {
        FileInfo f;
        f.sfi = def.sfi;
        f.lid = def.lid;
        f.type = static_cast<uint8_t>(def.type);
        f.record_size = def.record_size;
        f.records = def.records;
        // Groups that the file's type does not use keep 1F, never. The loop below overwrites only
        // those that operations_of names for the type.
        f.access.fill(0x1F);
        for (const OperationGroup &g : operations_of(f.type)) {
            // The cast takes the tool's and the simulator's Operation to have the same numeric
            // values. If either enum is reordered, rules end up under the wrong operation.
            const sim::Access &a = def.rule(static_cast<sim::Operation>(g.operation));
            f.access[g.group] = a.mode == sim::Access::Mode::always    ? 0x00
                                : a.mode == sim::Access::Mode::session ? 0x10
                                                                       : 0x1F;
            f.key_bytes[g.group] = a.keys;
        }
        FileDump file;
        // The file information goes through encoding and parsing, not straight into the dump, so
        // the image tests cover the FCP decoder too. EXPECT is used because ASSERT cannot return
        // from a function that has a result.
        EXPECT_EQ(parse_ef_fcp(ef_fcp(f, card.revision), card.revision, file.info), "");
        const std::span<const uint8_t> bytes = image.contents(def, image.data);
        file.contents.assign(bytes.begin(), bytes.end());
        file.state = ReadState::read;
        card.files.push_back(file);
    }
    return card;
}

TEST(DumpImage, TheDefaultCardComesBackAsItWas)
{
    const sim::CardImage original = sim::default_card_image();
    sim::CardImage image;
    ASSERT_EQ(cli::card_image_of(dump_of(original), image), "");
    EXPECT_EQ(image.revision, original.revision);
    EXPECT_EQ(image.serial, original.serial);
    EXPECT_TRUE(std::ranges::equal(image.aid_bytes(), original.aid_bytes()));
    EXPECT_EQ(image.startup, original.startup);
    EXPECT_EQ(image.transaction_counter, original.transaction_counter);
    // This must stop the test when it fails, since the loop indexes both file tables by the same
    // count.
    ASSERT_EQ(image.file_count, original.file_count);
    for (std::size_t i = 0; i < image.file_count; ++i) {
        SCOPED_TRACE(i);
        const sim::FileDef &a = image.files[i];
        const sim::FileDef &b = original.files[i];
        EXPECT_EQ(a.sfi, b.sfi);
        EXPECT_EQ(a.lid, b.lid);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.record_size, b.record_size);
        EXPECT_EQ(a.records, b.records);
        // Equal offsets mean both images lay out their files alike, which the comparison of the
        // whole data block below relies on.
        EXPECT_EQ(a.offset, b.offset);
        for (const OperationGroup &g : operations_of(static_cast<uint8_t>(a.type))) {
            const auto op = static_cast<sim::Operation>(g.operation);
            EXPECT_EQ(a.rule(op).mode, b.rule(op).mode);
            EXPECT_EQ(a.rule(op).keys, b.rule(op).keys);
        }
    }
    EXPECT_EQ(image.data.bytes, original.data.bytes);
    EXPECT_EQ(image.data.invalidated, original.data.invalidated);
    // dump_of puts nothing about the SAM into the dump, so this value can only come from what
    // card_image_of fills in itself.
    EXPECT_EQ(image.sam.serial, original.sam.serial);
}

// A revision 1 card in a contact slot: startup bytes 1-6 from its answer to
// reset, byte 0 03 (its buffer is 3 changes), no AID.
TEST(DumpImage, Revision1FromItsAnswerToReset)
{
    CardDump card = dump_of(sim::default_card_image());
    // The revision changes only after dump_of has decoded the files, so their LIDs are already
    // right and are not read again by the other layout.
    card.revision = 1;
    card.has_fci = false;
    card.fci.aid.clear();
    card.atr = hex("3B8F8001805A 0A0103200311 C47E15A9 829000 00");
    ASSERT_TRUE(parse_revision1_atr(card.atr, card.serial, card.fci.startup));
    sim::CardImage image;
    ASSERT_EQ(cli::card_image_of(card, image), "");
    EXPECT_EQ(image.revision, sim::Revision::r1);
    EXPECT_EQ(image.aid_size, 0);
    EXPECT_EQ(packed_hex(image.startup), "030A0103200311");
    // card.fci.startup still holds the parsed bytes. The refusal shows that without an FCI the
    // answer to reset itself must be there, not just a filled startup array.
    card.atr.clear();
    EXPECT_EQ(cli::card_image_of(card, image),
              "the card gives no FCI: its startup information is not known");
}

#if !defined(_WIN32)
// dump --image on a disk that fills: the image it would replace is whole,
// byte for byte, and the error says why.
TEST(DumpImage, AFullDiskLeavesTheOldImageWhole)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "talvo_tool_dump_full_disk";
    // The directory name is fixed, so remains of an aborted run are removed first; they would
    // upset the count of entries at the end.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "card.json").string();
    const std::string old_text = "{\"an old image\": true}\n";
    std::ofstream(path, std::ios::binary) << old_text;
    const CardDump card = dump_of(sim::default_card_image());
    // The old image is written before the limit applies. The new one has to be longer than 512
    // bytes for the write to fail, so a much smaller default card would defeat this test.
    const std::string error =
        file_limit::save_with_limit(512, [&] { return cli::write_card_image(card, path); });
    EXPECT_EQ(error, "cannot be written: File too large");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_text);
    // The one entry allowed is card.json itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file left";
    fs::remove_all(dir);
}
#endif

// Each part an image needs, missing, names what is missing.
TEST(DumpImage, RefusedWithTheReason)
{
    const CardDump whole = dump_of(sim::default_card_image());
    struct Row {
        const char *error;
        void (*spoil)(CardDump &);
    };
    // The indexes follow the file order of the default card: 0 is EF 2001, 1 is EF 2010, 2 is EF
    // 2020 and 3 is EF 2069. Reordering that card breaks these rows. Messages show the spoiled
    // values, so clearing the SFI of EF 2001 gives "SFI 00".
    const Row rows[] = {
        {"the card gives no FCI: its startup information is not known",
         [](CardDump &c) { c.has_fci = false; }},
        {"the card does not give its keys (SELECT FILE of the current DF)",
         [](CardDump &c) { c.df.reset(); }},
        {"the card does not give its transaction counter",
         [](CardDump &c) { c.transaction_counter.reset(); }},
        {"EF 2010 (SFI 08) cannot be read (read never): an image of the card could not be "
         "loaded back",
         [](CardDump &c) { c.files[1].state = ReadState::never; }},
        {"EF 2020 (SFI 09) was not read",
         [](CardDump &c) { c.files[2].state = ReadState::no_session; }},
        {"EF 2069 (SFI 19): increase access not understood (unknown 43/00)",
         [](CardDump &c) { c.files[3].info.access[3] = 0x43; }},
        {"EF 2001 (SFI 00) has no SFI: an image holds files with SFIs 01 to 1E",
         [](CardDump &c) { c.files[0].info.sfi = 0; }},
        {"EF 2001 (SFI 07) was not read whole",
         [](CardDump &c) { c.files[0].contents.pop_back(); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.error);
        // Each row spoils a fresh copy, so one fault cannot hide or cause the error of the next.
        CardDump card = whole;
        row.spoil(card);
        sim::CardImage image;
        EXPECT_EQ(cli::card_image_of(card, image), row.error);
    }
}

std::string repeated(const char *text, int times)
{
    std::string s;
    for (int i = 0; i < times; ++i)
        s += text;
    return s;
}

TEST(DumpTree, EachFileWithItsContents)
{
    CardDump card;
    card.revision = 3;
    card.has_fci = true;
    card.serial = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
    card.fci.aid = hex("315449432E49434131");
    card.fci.startup = {0x0A, 0x3C, 0x20, 0x05, 0x14, 0x10, 0x01};
    card.invalidated = true;
    card.transaction_counter = 7;
    card.df = DfInfo{0x2000, true, {0x21, 0x27, 0x30}, {0x79, 0x79, 0x79}};
    FileDump linear;
    linear.info = {0x07, 0x2001, 0x02, 2, 2, {0x00, 0x10, 0x1F, 0x1F}, {0, 0x02, 0, 0}};
    linear.state = ReadState::read;
    linear.contents = hex("0102 0304");
    FileDump counters;
    // A record of 7 bytes holds two counters, 5 and 0x000100 = 256, and one spare byte that the
    // tree leaves out. Groups 2 and 3 have different keys, so decrease (key 2) and increase (keys
    // 1 and 3) cannot be mixed up unnoticed.
    counters.info = {0x19, 0x2069, 0x09, 7, 1, {0x00, 0x10, 0x10, 0x10}, {0, 0, 0x04, 0x0A}};
    counters.state = ReadState::read;
    counters.contents = hex("000005 000100 00");
    FileDump binary;
    binary.info = {0x1A, 0x2070, 0x01, 40, 1, {0x10, 0x1F, 0x1F, 0x1F}, {0x08, 0, 0, 0}};
    binary.state = ReadState::read;
    // Forty bytes need two lines, as a line shows 32. The second starts at offset 0020, in hex,
    // and has the remaining 8.
    binary.contents.assign(40, 0xAB);
    FileDump hidden;
    hidden.info = {0x1D, 0x2040, 0x04, 29, 3, {0x1F, 0x10, 0x10, 0x1F}, {}};
    // A file that is never readable gets no line below it, since its own line says "read never". A
    // refused read, as in the next file, adds a line with the status word.
    hidden.state = ReadState::never;
    FileDump refused;
    refused.info = {0x1E, 0x2050, 0x02, 29, 1, {0x10, 0x10, 0x1F, 0x1F}, {0x02, 0, 0, 0}};
    refused.state = ReadState::refused;
    refused.sw = 0x6982;
    card.files = {linear, counters, binary, hidden, refused};
    // Neighbouring literals without a comma form one line of the tree; a comma too many or too few
    // changes the number of lines. The last file has a different branch sign, and its child is
    // indented with blanks in place of the bar.
    const std::vector<std::string> expected = {
        "card 0000000011223344  revision 3  AID 315449432E49434131  startup 0A3C2005141001  "
        "invalidated",
        "transaction counter 7  keys 1: KIF 21 KVC 79  2: KIF 27 KVC 79  3: KIF 30 KVC 79",
        "DF 2000",
        "|-- EF 2001 SFI 07 linear, 2 records of 2 bytes  read always, update session:1",
        "|   |-- 1  0102",
        "|   `-- 2  0304",
        "|-- EF 2069 SFI 19 counters, 2 in 1 record of 7 bytes  read always, update session, "
        "increase session:1,3, decrease session:2",
        "|   |-- 1  5",
        "|   `-- 2  256",
        "|-- EF 2070 SFI 1A binary, 40 bytes  read session:3, update never",
        "|   |-- 0000  " + repeated("AB", 32),
        "|   `-- 0020  " + repeated("AB", 8),
        "|-- EF 2040 SFI 1D cyclic, 3 records of 29 bytes  read never, update session, append "
        "session",
        "`-- EF 2050 SFI 1E linear, 1 record of 29 bytes  read session:1, update session",
        "    `-- not read: SW 6982 (security status not satisfied (no session, or a key the file "
        "does not allow))",
    };
    EXPECT_EQ(tree_lines(card), expected);
}

}  // namespace
