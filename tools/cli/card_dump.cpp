#include "card_dump.h"

#include <algorithm>

#include "cardsim/text/access_text.h"
#include "cardsim/text/hex_text.h"
#include "status_text.h"

namespace cli::dump {
namespace {

namespace sim = talvolink::sim;

constexpr uint8_t kAccessAlways = 0x00;
constexpr uint8_t kAccessSession = 0x10;
constexpr uint8_t kAccessPin = 0x20;
constexpr uint8_t kAccessNever = 0x1F;
// Bit k stands for key k, so 0E covers bits 1 to 3. Bit 0 and the upper four bits must be clear
// for a session rule.
constexpr uint8_t kKeyBits = 0x0E;  // key indexes 1 to 3

constexpr uint8_t kFcpTag = 0x85;
constexpr uint8_t kFcpLength = 0x17;  // 23 bytes of proprietary information
constexpr uint8_t kKindDf = 0x02;
constexpr uint8_t kKindEf = 0x04;

// The number is the index into FileInfo's access and key_bytes, and the order of the rows is the
// order in which access_text prints them. Group 2 means append for a cyclic file but decrease for
// a counter file, so a group number says nothing without the file type.
constexpr OperationGroup kRecordOperations[] = {{Operation::read, 0}, {Operation::update, 1}};
constexpr OperationGroup kCyclicOperations[] = {{Operation::read, 0},
                                                {Operation::update, 1},
                                                {Operation::append, 2}};
constexpr OperationGroup kCounterOperations[] = {{Operation::read, 0},
                                                 {Operation::update, 1},
                                                 {Operation::increase, 3},
                                                 {Operation::decrease, 2}};

// Does no bounds check: the caller must know that at + 1 lies within the bytes.
uint16_t be16(std::span<const uint8_t> bytes, std::size_t at)
{
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::string hex_byte(unsigned byte)
{
    return sim::hex_text(std::array{static_cast<uint8_t>(byte)});
}

std::string hex_word(unsigned word)
{
    return sim::hex_text(std::array{static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)});
}

// The 23 bytes after `85 17`, or why there are none.
std::string fcp_body(std::span<const uint8_t> data, std::span<const uint8_t> &body)
{
    // Bytes beyond the first 25 are accepted and ignored. The body is a view into data, not a
    // copy, so it is valid only as long as the answer is.
    if (data.size() < 2u + kFcpLength || data[0] != kFcpTag || data[1] != kFcpLength)
        return "not the 25 bytes 85 17 ... of file control parameters (" +
               std::to_string(data.size()) + " bytes)";
    body = data.subspan(2, kFcpLength);
    return {};
}

std::size_t lid_offset(unsigned revision)
{
    // Offsets into the 23-byte body: the LID is its last two bytes from revision 3 on, and one
    // byte earlier before that.
    return revision >= 3 ? 21 : 20;
}

// One BER-TLV element at `at`: its tag, and its value's place. False when
// the header or the value runs past the data.
struct Tlv {
    // Holds all the tag bytes run together, so BF 0C becomes BF0C.
    uint32_t tag = 0;
    bool constructed = false;
    // An offset into the span given to next_tlv, so it must be applied to that same span.
    std::size_t value = 0, length = 0;
};

// On success `at` stands behind the element, ready for the next call. On failure it may have
// stopped inside the header, so callers give up instead of going on.
bool next_tlv(std::span<const uint8_t> data, std::size_t &at, Tlv &tlv)
{
    if (at >= data.size())
        return false;
    tlv.constructed = (data[at] & 0x20) != 0;
    tlv.tag = data[at];
    // Low five bits all set mean that more tag bytes follow, and each of those with bit 80 set
    // announces another. BF 0C ends after 0C, whose top bit is clear.
    if ((data[at++] & 0x1F) == 0x1F) {
        do {
            // A tag already four bytes long fills the 32 bits; shifting in a fifth would push out
            // the first.
            if (at >= data.size() || tlv.tag > 0xFFFFFF)
                return false;
            tlv.tag = tlv.tag << 8 | data[at];
        } while ((data[at++] & 0x80) != 0);
    }
    if (at >= data.size())
        return false;
    std::size_t length = data[at++];
    // Values below 80 are the length itself. Above 80, the low seven bits count the length bytes
    // that follow, of which at most two are accepted: 81 F0 is 240 and 82 01 00 is 256.
    if (length > 0x80) {
        const std::size_t count = length & 0x7F;
        if (count > 2 || data.size() - at < count)
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | data[at++];
    } else if (length == 0x80) {
        return false;  // indefinite length: not in an FCI
    }
    // At this point `at` is at most data.size(), so the subtraction cannot wrap around, and a
    // value running past the end is refused before anyone takes a subspan of it.
    if (data.size() - at < length)
        return false;
    tlv.value = at;
    tlv.length = length;
    at += length;
    return true;
}

// Walks the elements, into constructed ones, handing each primitive one to
// `take`. False when an element is malformed.
template <class Take>
bool walk_tlv(std::span<const uint8_t> data, Take &take, unsigned depth = 0)
{
    // Limits the recursion, since the nesting comes from the card: a constructed element met at
    // depth 8 makes the whole walk fail.
    constexpr unsigned kDeepest = 8;
    std::size_t at = 0;
    Tlv tlv;
    while (at < data.size()) {
        // Each success consumes at least a tag and a length byte, so the loop ends even when
        // values are empty.
        if (!next_tlv(data, at, tlv))
            return false;
        const std::span<const uint8_t> value = data.subspan(tlv.value, tlv.length);
        if (tlv.constructed) {
            if (depth >= kDeepest || !walk_tlv(value, take, depth + 1))
                return false;
        } else {
            // Elements already handed over are not taken back if a later one is malformed, so the
            // caller must discard what it gathered when the walk fails.
            take(tlv.tag, value);
        }
    }
    return true;
}

std::string type_text(const FileInfo &f)
{
    const std::string records = std::to_string(f.records) +
                                (f.records == 1 ? " record of " : " records of ") +
                                std::to_string(f.record_size) + " bytes";
    switch (static_cast<EfType>(f.type)) {
    case EfType::binary:
        return "binary, " + std::to_string(f.record_size) + " bytes";
    case EfType::linear:
        return "linear, " + records;
    case EfType::cyclic:
        return "cyclic, " + records;
    case EfType::simulated_counter:
        return "simulated counter, " + records;
    case EfType::counters:
        // A counter takes three bytes, so a 29-byte record reads as "counters, 9 in 1 record of 29
        // bytes"; the division drops the two spare bytes.
        return "counters, " + std::to_string(f.record_size / 3) + " in " + records;
    }
    return "type " + hex_byte(f.type) + " (unknown), " + records;
}

std::string access_text(const FileInfo &f)
{
    std::string text;
    // Gives a text such as "read always, update session:1", with only the operations that the file
    // type has.
    for (const OperationGroup &g : operations_of(f.type))
        text += (text.empty() ? "" : ", ") + std::string(operation_name(g.operation)) + " " +
                rule_text(rule_of(f.access[g.group], f.key_bytes[g.group]));
    return text;
}

// The lines under one EF.
std::vector<std::string> contents_lines(const FileDump &file)
{
    const FileInfo &f = file.info;
    std::vector<std::string> lines;
    switch (file.state) {
    case ReadState::never:
        return lines;
    case ReadState::refused:
        // kSwNone marks an answer that gave no usable status word, so there is no number to
        // describe.
        lines.push_back(file.sw == kSwNone ? "not read: answer not understood"
                                           : "not read: SW " + describe_sw(file.sw));
        return lines;
    case ReadState::no_session:
        lines.push_back("not read: no session");
        return lines;
    case ReadState::unknown_type:
        lines.push_back("not read: unknown file type");
        return lines;
    case ReadState::no_parameters:
        lines.push_back("not read: no file control parameters");
        return lines;
    case ReadState::read:
        break;
    }
    const std::span<const uint8_t> bytes(file.contents);
    const auto type = static_cast<EfType>(f.type);
    if (type == EfType::binary) {
        constexpr std::size_t kLine = 32;
        // Each line starts with its offset in hex, 0000, 0020, 0040 and so on; std::min shortens
        // the last line when the size is not a multiple of 32.
        for (std::size_t at = 0; at < bytes.size(); at += kLine)
            lines.push_back(hex_word(static_cast<unsigned>(at)) + "  " +
                            packed_hex(bytes.subspan(at, std::min(kLine, bytes.size() - at))));
        return lines;
    }
    if (type == EfType::counters) {
        // Only the first record is decoded. The std::min keeps first() within the span when fewer
        // bytes were read than the record should have.
        const std::vector<uint32_t> values =
            counters_of(bytes.first(std::min<std::size_t>(f.record_size, bytes.size())));
        for (std::size_t i = 0; i < values.size(); ++i)
            lines.push_back(std::to_string(i + 1) + "  " + std::to_string(values[i]));
        return lines;
    }
    // Three bytes are one counter, so front() has a value to return. With fewer bytes the file
    // falls through to the record lines below.
    if (type == EfType::simulated_counter && bytes.size() >= 3) {
        lines.push_back("0  " + std::to_string(counters_of(bytes.first(3)).front()));
        return lines;
    }
    // Prints complete records only: if 3 records of 29 bytes are announced but 60 bytes were read,
    // two lines appear and the last 2 bytes are left out.
    for (std::size_t r = 0; r < f.records && (r + 1) * f.record_size <= bytes.size(); ++r)
        lines.push_back(std::to_string(r + 1) + "  " +
                        packed_hex(bytes.subspan(r * f.record_size, f.record_size)));
    return lines;
}

}  // namespace

// A pair that fits no case keeps the mode a new Rule starts with. The key byte matters for pin,
// where it must be 0, and for session, where it may hold only key bits. Thus 10 with 06 is a
// session under key 1 or 2, while 10 with 01 matches nothing. Both raw bytes are kept so that
// rule_text can show them.
Rule rule_of(uint8_t access, uint8_t key_byte)
{
    Rule rule;
    rule.access = access;
    rule.key_byte = key_byte;
    if (access == kAccessAlways)
        rule.mode = Rule::Mode::always;
    else if (access == kAccessNever)
        rule.mode = Rule::Mode::never;
    else if (access == kAccessPin && key_byte == 0)
        rule.mode = Rule::Mode::pin;
    else if (access == kAccessSession && (key_byte & ~kKeyBits) == 0) {
        rule.mode = Rule::Mode::session;
        rule.keys = key_byte;
    }
    return rule;
}

std::string rule_text(const Rule &rule)
{
    switch (rule.mode) {
    case Rule::Mode::always:
        return sim::access_text(sim::AccessMode::always, 0);
    case Rule::Mode::never:
        return sim::access_text(sim::AccessMode::never, 0);
    case Rule::Mode::pin:
        return sim::access_text(sim::AccessMode::pin, 0);
    case Rule::Mode::session:
        return sim::access_text(sim::AccessMode::session, rule.keys);
    case Rule::Mode::unknown:
        break;
    }
    return "unknown " + hex_byte(rule.access) + "/" + hex_byte(rule.key_byte);
}

bool FileInfo::known_type() const
{
    switch (static_cast<EfType>(type)) {
    case EfType::binary:
    case EfType::linear:
    case EfType::cyclic:
    case EfType::simulated_counter:
    case EfType::counters:
        return true;
    }
    return false;
}

// The spans point at constant tables of static duration, so callers may keep them. A type that is
// not known gets the read and update rows.
std::span<const OperationGroup> operations_of(uint8_t type)
{
    switch (static_cast<EfType>(type)) {
    case EfType::cyclic:
        return kCyclicOperations;
    case EfType::counters:
    case EfType::simulated_counter:
        return kCounterOperations;
    case EfType::binary:
    case EfType::linear:
        break;
    }
    return kRecordOperations;
}

Rule rule_for(const FileInfo &file, Operation operation)
{
    for (const OperationGroup &g : operations_of(file.type))
        if (g.operation == operation)
            return rule_of(file.access[g.group], file.key_bytes[g.group]);
    // An operation that the file type lacks is reported as never allowed, so asking for append on
    // a linear file gives a rule and not an error.
    return rule_of(kAccessNever, 0);
}

const char *operation_name(Operation operation)
{
    switch (operation) {
    case Operation::read:
        return "read";
    case Operation::update:
        return "update";
    case Operation::append:
        return "append";
    case Operation::increase:
        return "increase";
    case Operation::decrease:
        return "decrease";
    }
    return "";
}

std::string parse_fci(std::span<const uint8_t> data, Fci &fci)
{
    // Empty optionals tell a missing tag from an empty value. If a tag occurs twice, the later
    // value replaces the earlier one, and other tags are ignored.
    std::optional<Bytes> aid, serial, startup;
    auto take = [&](uint32_t tag, std::span<const uint8_t> value) {
        if (tag == 0x84)
            aid.emplace(value.begin(), value.end());
        else if (tag == 0xC7)
            serial.emplace(value.begin(), value.end());
        else if (tag == 0x53)
            startup.emplace(value.begin(), value.end());
    };
    // The emptiness test has to come first, as data[0] needs at least one byte. The walk goes down
    // through the constructed elements, so the three tags are found at whatever level they stand.
    if (data.empty() || data[0] != 0x6F || !walk_tlv(data, take))
        return "not an FCI (6F ...)";
    if (!aid || aid->size() < 5 || aid->size() > 16)
        return "no DF name (tag 84) of 5 to 16 bytes";
    if (!serial || serial->size() != 8)
        return "no serial number (tag C7) of 8 bytes";
    // Longer startup information is accepted, but only its first seven bytes are kept, which is
    // what the fixed array holds.
    if (!startup || startup->size() < 7)
        return "no startup information (tag 53) of 7 bytes";
    fci.aid = *aid;
    std::copy_n(serial->begin(), 8, fci.serial.begin());
    std::copy_n(startup->begin(), 7, fci.startup.begin());
    return {};
}

std::string parse_df_fcp(std::span<const uint8_t> data, unsigned revision, DfInfo &df)
{
    std::span<const uint8_t> p;
    if (std::string error = fcp_body(data, p); !error.empty())
        return error;
    if (p[1] != kKindDf)
        return "file type " + hex_byte(p[1]) + ", not a DF (02)";
    // Within the body, bit 0 of byte 13 is the invalidation flag, bytes 14 to 16 are the KVCs and
    // bytes 17 to 19 the KIFs. Both are in the order of key indexes 1 to 3, so entry 0 belongs to
    // key 1.
    df.invalidated = (p[13] & 0x01) != 0;
    std::copy_n(p.begin() + 14, 3, df.kvc.begin());
    std::copy_n(p.begin() + 17, 3, df.kif.begin());
    df.lid = be16(p, lid_offset(revision));
    return {};
}

std::string parse_ef_fcp(std::span<const uint8_t> data, unsigned revision, FileInfo &file)
{
    std::span<const uint8_t> p;
    if (std::string error = fcp_body(data, p); !error.empty())
        return error;
    if (p[1] != kKindEf)
        return "file type " + hex_byte(p[1]) + ", not an EF (04)";
    // Starting from a fresh FileInfo means that the final assignment also resets whatever the
    // caller's structure held in fields not set here.
    FileInfo f;
    f.sfi = p[0];
    f.type = p[2];
    // The same two bytes are read in two ways: for a binary file 01 00 is one size of 256 bytes,
    // while for other types 1D 03 is 3 records of 29 bytes.
    if (f.type == static_cast<uint8_t>(EfType::binary)) {
        f.record_size = be16(p, 3);
        f.records = 1;
    } else {
        f.record_size = p[3];
        f.records = p[4];
    }
    // Four access bytes and then four key bytes, one of each per operation group; the tables at
    // the top index them by group number.
    std::copy_n(p.begin() + 5, 4, f.access.begin());
    std::copy_n(p.begin() + 9, 4, f.key_bytes.begin());
    f.lid = be16(p, lid_offset(revision));
    file = f;
    return {};
}

std::string parse_ef_list(std::span<const uint8_t> data, std::vector<FileInfo> &files)
{
    std::size_t at = 0;
    Tlv list;
    // The C0 element must fill the answer exactly, so trailing bytes are an error. C0 00 is a
    // valid list without files.
    if (!next_tlv(data, at, list) || list.tag != 0xC0 || at != data.size())
        return "not an EF list (C0 ...)";
    const std::span<const uint8_t> entries = data.subspan(list.value, list.length);
    std::vector<FileInfo> found;
    at = 0;
    for (Tlv entry; at < entries.size();) {
        if (!next_tlv(entries, at, entry) || entry.tag != 0xC1 || entry.length != 6)
            return "EF list entry " + std::to_string(found.size() + 1) + " is not C1 06 ...";
        const std::span<const uint8_t> e = entries.subspan(entry.value, 6);
        // An entry carries only LID, SFI, type, record size and record count. Access conditions
        // and keys are not part of it and come from parse_ef_fcp.
        FileInfo f;
        f.lid = be16(e, 0);
        f.sfi = e[2];
        f.type = e[3];
        f.record_size = e[4];
        f.records = e[5];
        found.push_back(f);
    }
    // The caller's list is replaced only after the last entry has been accepted, so a bad entry
    // leaves it as it was.
    files = std::move(found);
    return {};
}

bool parse_revision1_atr(std::span<const uint8_t> atr, std::array<uint8_t, 8> &serial,
                         std::array<uint8_t, 7> &startup)
{
    constexpr uint8_t kHead[] = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x5A};
    constexpr uint8_t kTail[] = {0x82, 0x90, 0x00};
    constexpr std::size_t kSize = 20;
    // The size is tested first, which keeps the fixed subspans within bounds. Bytes 0 to 5 and 16
    // to 18 must match, while byte 19 is not looked at.
    if (atr.size() != kSize || !std::ranges::equal(atr.first(6), kHead) ||
        !std::ranges::equal(atr.subspan(16, 3), kTail))
        return false;
    // The ATR holds only four serial bytes and six startup bytes. They go to the end of each array
    // and the places before them stay zero, which puts ATR byte 7 at startup[2], where revision_of
    // looks for the application type.
    serial = {};
    std::ranges::copy(atr.subspan(12, 4), serial.begin() + 4);
    startup = {};
    std::ranges::copy(atr.subspan(6, 6), startup.begin() + 1);
    return true;
}

unsigned revision_of(const std::array<uint8_t, 7> &startup)
{
    const uint8_t type = startup[2];
    // Type 00 gives 0, meaning no usable application, 01 to 1F give 2, and 20 upwards give 3.
    // Revision 1 is never returned here.
    return type == 0 ? 0 : type < 0x20 ? 2 : 3;
}

uint8_t class_of(unsigned revision)
{
    return revision >= 3 ? kClassIso : kClassCalypso;
}

std::string parse_open_answer(std::span<const uint8_t> data, unsigned revision, uint32_t &tc)
{
    std::size_t at = 0;
    bool fits = false;
    switch (revision) {
    case 1:
        fits = data.size() == 4 || data.size() == 6;
        break;
    case 2:
        fits = data.size() == 5 || data.size() == 7;
        at = 1;  // behind the KVC
        break;
    default:
        // The size test guards data[7], which must be 0 for an answer that carries no record.
        fits = data.size() == 8 && data[7] == 0;
        break;
    }
    if (!fits)
        return "not a revision " + std::to_string(revision) + " open answer without a record (" +
               std::to_string(data.size()) + " bytes)";
    // The counter is three bytes, highest first: 00 01 2C is 300. Every size accepted above leaves
    // three bytes from `at` on.
    tc = static_cast<uint32_t>(data[at] << 16 | data[at + 1] << 8 | data[at + 2]);
    return {};
}

std::vector<uint32_t> counters_of(std::span<const uint8_t> record)
{
    std::vector<uint32_t> values;
    // One or two bytes left over at the end are ignored, so a 29-byte record gives 9 values.
    for (std::size_t at = 0; at + 3 <= record.size(); at += 3)
        values.push_back(
            static_cast<uint32_t>(record[at] << 16 | record[at + 1] << 8 | record[at + 2]));
    return values;
}

// Parts that could not be read keep their place in the output as "unknown" or "no FCI", mostly
// with the status word that explains it, so the order of the lines does not depend on what
// succeeded.
std::vector<std::string> tree_lines(const CardDump &card)
{
    std::vector<std::string> lines;
    std::string head =
        "card " + packed_hex(card.serial) + "  revision " + std::to_string(card.revision);
    if (card.has_fci)
        head += "  AID " + packed_hex(card.fci.aid) + "  startup " + packed_hex(card.fci.startup);
    else
        head += "  no FCI: SW " + describe_sw(card.select_sw);
    if (!card.atr.empty())
        head += "  ATR " + packed_hex(card.atr);
    if (card.invalidated)
        head += "  invalidated";
    lines.push_back(head);

    std::string second = "transaction counter ";
    second += card.transaction_counter ? std::to_string(*card.transaction_counter)
                                       : "unknown: SW " + describe_sw(card.open_sw);
    if (card.df) {
        second += "  keys";
        for (std::size_t k = 0; k < 3; ++k)
            second += (k == 0 ? " " : "  ") + std::to_string(k + 1) + ": KIF " +
                      hex_byte(card.df->kif[k]) + " KVC " + hex_byte(card.df->kvc[k]);
    } else {
        second += "  keys unknown: SW " + describe_sw(card.df_sw);
    }
    lines.push_back(second);

    lines.push_back(card.df ? "DF " + hex_word(card.df->lid) : "DF unknown");
    for (std::size_t i = 0; i < card.files.size(); ++i) {
        const FileDump &file = card.files[i];
        const FileInfo &f = file.info;
        // The last file gets the closing branch, and its children are indented with blanks in
        // place of a bar, since no further file follows below them.
        const bool last = i + 1 == card.files.size();
        lines.push_back(std::string(last ? "`-- " : "|-- ") + "EF " + hex_word(f.lid) + " SFI " +
                        hex_byte(f.sfi) + " " + type_text(f) + "  " + access_text(f));
        const std::vector<std::string> children = contents_lines(file);
        for (std::size_t c = 0; c < children.size(); ++c)
            lines.push_back(std::string(last ? "    " : "|   ") +
                            (c + 1 == children.size() ? "`-- " : "|-- ") + children[c]);
    }
    return lines;
}

std::string file_name(const FileInfo &f)
{
    return "EF " + hex_word(f.lid) + " (SFI " + hex_byte(f.sfi) + ")";
}

std::string packed_hex(std::span<const uint8_t> bytes)
{
    return sim::hex_text(bytes);
}

}  // namespace cli::dump
