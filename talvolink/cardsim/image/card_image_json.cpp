// Card images as JSON text (card_image.h). The parser takes the text into a
// local CardImage and hands it over only when every field is right; any
// fault becomes the error text "FIELD: WHY". Exceptions (ours and
// nlohmann-json's) stay inside this file.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "cardsim/image/card_image.h"
#include "cardsim/image/whole_file.h"

namespace talvolink::sim {
namespace {

using Json = nlohmann::ordered_json;

// A field that is not right: its path and why.
struct Invalid {
    // Path and reason already joined; parse_card_image hands it to its caller as it is.
    std::string text;
};

// Ends the reading of the whole image from any depth. The readers below count on it not returning:
// after a failed check they go on to use the value without a return of their own.
[[noreturn]] void fail(const std::string &field, const std::string &why)
{
    throw Invalid{field + ": " + why};
}

// The most members an object of an image may have, far more than the
// largest (the image's own 11 fields): the parser's objects keep their
// members in order and look a new key up among all of them, so a larger
// one is refused as soon as it shows.
constexpr std::size_t kMaxMembers = 64;

// Two files of this size fill kFileBytes exactly, and the size still fits FileDef's 16-bit
// record_size.
constexpr std::size_t kMaxBinarySize = 4096;
// The refusal text in read_image spells out "5 to 16", so it must change along with this or
// kMaxAid.
constexpr std::size_t kMinAid = 5;
// A record of the largest size, 250 bytes, therefore holds 83 counters and one byte over.
constexpr std::size_t kCounterSize = 3;
// These two identifiers belong to the directories above the files, so read_file refuses them for a
// file.
constexpr uint16_t kMasterFileLid = 0x3F00;
constexpr uint16_t kApplicationLid = 0x2000;

struct TypeName {
    FileType type;
    std::string_view name;
};

// Used in both directions, by read_file from name to type and by type_name back. The message for a
// "type" that is no string lists the same names by hand, so a new type needs both.
constexpr auto kTypeNames = std::to_array<TypeName>({
    {FileType::linear, "linear"},
    {FileType::cyclic, "cyclic"},
    {FileType::counters, "counters"},
    {FileType::simulated_counter, "simulated_counter"},
    {FileType::binary, "binary"},
});

// Falls back to "linear" for a value that is not in the table, so that the end pointer is not
// dereferenced.
std::string_view type_name(FileType type)
{
    const auto *it = std::ranges::find(kTypeNames, type, &TypeName::type);
    return it != kTypeNames.end() ? it->name : "linear";
}

// The access operations by name, in the order a file lists them.
constexpr std::array<std::string_view, kOperations> kOperationNames = {"read", "update", "append",
                                                                       "increase", "decrease"};

// Decides both which rules read_access accepts and which ones file_json writes, so the written
// text names no operation that the reader would refuse for that type.
bool applies(FileType type, Operation op)
{
    switch (op) {
    case Operation::read:
    case Operation::update:
        return true;
    case Operation::append:
        return type == FileType::cyclic;
    case Operation::increase:
    case Operation::decrease:
        return type == FileType::counters || type == FileType::simulated_counter;
    }
    return false;
}

// The fields a file of each type has; the others of this list belong to
// other types.
constexpr auto kFileFields = std::to_array<std::string_view>(
    {"sfi", "lid", "type", "record_size", "records", "counters", "size", "data", "access"});

// Asked only after the name has been found in kFileFields. A false therefore means a field of
// another type: "counters" in a linear file is "not for a linear file", while a misspelt name was
// already an "unknown field".
bool file_has(FileType type, std::string_view field)
{
    if (field == "sfi" || field == "lid" || field == "type" || field == "access")
        return true;
    switch (type) {
    case FileType::linear:
    case FileType::cyclic:
        return field == "record_size" || field == "records";
    case FileType::counters:
    case FileType::simulated_counter:
        return field == "record_size" || field == "counters";
    case FileType::binary:
        return field == "size" || field == "data";
    }
    return false;
}

// Reading.

const Json *member(const Json &object, std::string_view key)
{
    // The pointer is into the object and lasts as long as it does; null stands for an absent
    // member, which lets callers tell optional fields from faulty ones.
    const auto it = object.find(key);
    return it != object.end() ? &*it : nullptr;
}

const Json &required(const Json &object, const std::string &path, std::string_view key)
{
    const Json *value = member(object, key);
    if (value == nullptr)
        fail(path + std::string(key), "missing");
    return *value;
}

// Refuses a member of object (at path, "" for the top) that is not one of
// known.
template <std::size_t N>
void only(const Json &object, const std::string &path, const std::array<std::string_view, N> &known)
{
    // Stops at the first stranger in the order of the text, as ordered_json keeps its members as
    // they were written.
    for (const auto &[key, value] : object.items())
        if (std::ranges::find(known, key) == known.end())
            fail(path + key, "unknown field");
}

// Takes both cases, though the writer gives capitals only; -1 for any other character.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::vector<uint8_t> hex_value(const Json &value, const std::string &field)
{
    if (!value.is_string())
        fail(field, "must be a string of hex digits");
    const std::string &text = value.get_ref<const std::string &>();
    // Each character is checked before the length, so "12G" is reported for its G and not as an
    // odd number of digits.
    for (const char c : text) {
        if (hex_digit(c) >= 0)
            continue;
        // Visible ASCII is quoted in the message. Bytes of 0x80 and up fail this test whether char
        // is signed or not, so no broken piece of a UTF-8 character gets into the error text.
        if (c > ' ' && c < 0x7F)
            fail(field, std::string("'") + c + "' is not a hex digit");
        fail(field, "a character that is not a hex digit");
    }
    if (text.size() % 2 != 0)
        fail(field, "odd number of hex digits");
    // Every character is a digit and the count is even by now, so the pairs need no further
    // checks: "2F" gives 2 * 16 + 15 = 47. An empty string gives no bytes, and callers that need
    // some check the size.
    std::vector<uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(hex_digit(text[2 * i]) * 16 + hex_digit(text[2 * i + 1]));
    return bytes;
}

std::string bytes_text(std::size_t n)
{
    return n == 1 ? "1 byte" : std::to_string(n) + " bytes";
}

// Exactly out.size() bytes of hex.
void hex_exact(const Json &value, const std::string &field, std::span<uint8_t> out)
{
    const std::vector<uint8_t> bytes = hex_value(value, field);
    // Checked before the copy, since out is often a fixed array of the image and the text may be
    // of any length.
    if (bytes.size() != out.size())
        fail(field, "must be " + bytes_text(out.size()) + " of hex");
    std::ranges::copy(bytes, out.begin());
}

// An integer from lo to hi, else false.
bool integer_in(const Json &value, uint64_t lo, uint64_t hi, uint64_t &out)
{
    if (value.is_number_unsigned())
        out = value.get<uint64_t>();
    else
        return false;  // a negative, a fraction, or not a number
    return out >= lo && out <= hi;
}

// The casts to narrower types around its calls rely on this range: hi has to fit the field the
// number goes to.
uint64_t integer(const Json &value, const std::string &field, uint64_t lo, uint64_t hi)
{
    uint64_t n = 0;
    if (!integer_in(value, lo, hi, n))
        fail(field, "must be " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
}

uint8_t hex_byte(const Json &value, const std::string &field)
{
    std::array<uint8_t, 1> b{};
    hex_exact(value, field, b);
    return b[0];
}

KeyRef key_ref(const Json &value, const std::string &field)
{
    // Tested first so that a wrong kind of value is reported as such, before any look for members
    // in it.
    if (!value.is_object())
        fail(field, "must be an object");
    only(value, field + ".", std::array<std::string_view, 2>{"kif", "kvc"});
    return KeyRef{hex_byte(required(value, field + ".", "kif"), field + ".kif"),
                  hex_byte(required(value, field + ".", "kvc"), field + ".kvc")};
}

// Turns the rule's text into a mode and key bits; access_text does the reverse.
Access access_rule(const Json &value, const std::string &field)
{
    const std::string why =
        "must be \"always\", \"never\", \"pin\", \"session\" or \"session:K[,K...]\" with K 1 "
        "to 3";
    if (!value.is_string())
        fail(field, why);
    const std::string_view text = value.get_ref<const std::string &>();
    if (text == "always")
        return {Access::Mode::always, 0};
    if (text == "never")
        return {Access::Mode::never, 0};
    if (text == "pin")
        return {Access::Mode::pin, 0};
    if (text == "session")
        return {Access::Mode::session, 0};
    constexpr std::string_view kSessionKeys = "session:";
    if (!text.starts_with(kSessionKeys))
        fail(field, why);
    // Digits 1 to 3 parted by commas. The loop's first test sees an empty rest both for "session:"
    // and after a trailing comma, and refuses it: with no bits set the rule would mean any key.
    std::string_view keys = text.substr(kSessionKeys.size());
    uint8_t bits = 0;
    for (;;) {
        if (keys.empty() || keys[0] < '1' || keys[0] > '3')
            fail(field, why);
        // Key index k sets bit k, so "session:1,3" gives 0x02 | 0x08 = 0x0A; a repeated index
        // finds its bit set and is refused.
        const auto bit = static_cast<uint8_t>(1u << (keys[0] - '0'));
        if ((bits & bit) != 0)
            fail(field, why);
        bits |= bit;
        keys.remove_prefix(1);
        if (keys.empty())
            break;
        if (keys[0] != ',')
            fail(field, why);
        keys.remove_prefix(1);
    }
    return {Access::Mode::session, bits};
}

// Gives every operation its default rule, reading always and changes in a session, then replaces
// those the text names. The file's type must be set already, since applies() asks for it; an
// operation that does not apply to the type keeps its default and is not written out again.
void read_access(const Json *value, const std::string &field, FileDef &file)
{
    for (std::size_t op = 0; op < kOperations; ++op)
        file.access[op] = op == static_cast<std::size_t>(Operation::read)
                              ? Access{Access::Mode::always, 0}
                              : Access{Access::Mode::session, 0};
    // "access" is optional: without it the defaults stand.
    if (value == nullptr)
        return;
    if (!value->is_object())
        fail(field, "must be an object");
    for (const auto &[key, rule] : value->items()) {
        const auto *it = std::ranges::find(kOperationNames, key);
        if (it == kOperationNames.end())
            fail(field + "." + key, "unknown operation");
        // The position in kOperationNames is the enumerator's value ("append" is 2 in both), so
        // the two orders must stay the same.
        const auto op = static_cast<Operation>(it - kOperationNames.begin());
        if (!applies(file.type, op))
            fail(field + "." + key, "not for a " + std::string(type_name(file.type)) + " file");
        file.access[static_cast<std::size_t>(op)] = access_rule(rule, field + "." + key);
    }
}

std::string sfi_text(uint8_t sfi)
{
    // Two digits and the closing zero. It also serves the application type in error texts.
    std::array<char, 3> t{};
    std::snprintf(t.data(), t.size(), "%02X", sfi);
    return t.data();
}

std::string lid_text(uint16_t lid)
{
    std::array<char, 5> t{};
    std::snprintf(t.data(), t.size(), "%04X", lid);
    return t.data();
}

void put_counter(std::span<uint8_t> at, uint32_t value)
{
    // Big-endian, from the low 24 bits: 1000000 is 0x0F4240 and becomes 0F 42 40. read_file limits
    // the value to 0xFFFFFF beforehand, so nothing is cut off.
    at[0] = static_cast<uint8_t>(value >> 16);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value);
}

uint32_t get_counter(std::span<const uint8_t> at)
{
    // Undoes put_counter; the span must hold at least 3 bytes.
    return uint32_t{at[0]} << 16 | uint32_t{at[1]} << 8 | at[2];
}

// One file's definition and contents. used: the bytes the files before it
// take in data.bytes; its contents go there.
void read_file(const Json &value, const std::string &field, CardImage &image, std::size_t used)
{
    if (!value.is_object())
        fail(field, "must be an object");
    const std::string at = field + ".";
    only(value, at, kFileFields);
    FileDef &file = image.files[image.file_count];

    std::array<uint8_t, 1> sfi{};
    hex_exact(required(value, at, "sfi"), at + "sfi", sfi);
    if (sfi[0] < 0x01 || sfi[0] > 0x1E)
        fail(at + "sfi", "must be 01 to 1E");
    std::array<uint8_t, 2> lid{};
    hex_exact(required(value, at, "lid"), at + "lid", lid);
    file.sfi = sfi[0];
    file.lid = static_cast<uint16_t>(lid[0] << 8 | lid[1]);
    if (file.lid == kMasterFileLid)
        fail(at + "lid", "3F00 is the master file's");
    if (file.lid == kApplicationLid)
        fail(at + "lid", "2000 is the application's");
    // The new entry is not counted yet, so it is not compared with itself. SFI and LID must each
    // be unique because find_sfi and find_lid return the first match.
    for (std::size_t i = 0; i < image.file_count; ++i) {
        const std::string other = "files[" + std::to_string(i) + "]'s";
        if (image.files[i].sfi == file.sfi)
            fail(at + "sfi", sfi_text(file.sfi) + " is already " + other);
        if (image.files[i].lid == file.lid)
            fail(at + "lid", lid_text(file.lid) + " is already " + other);
    }

    const Json &type = required(value, at, "type");
    // get_ref below throws the library's own type error on a value that is no string; this gives
    // the field's name instead.
    if (!type.is_string())
        fail(at + "type",
             "must be \"linear\", \"cyclic\", \"counters\", \"simulated_counter\" or \"binary\"");
    const auto *named =
        std::ranges::find(kTypeNames, type.get_ref<const std::string &>(), &TypeName::name);
    if (named == kTypeNames.end())
        fail(at + "type", "unknown type \"" + type.get<std::string>() + "\"");
    file.type = named->type;
    // Waits until here because the type, which may stand anywhere in the object, has to be known
    // first.
    for (const auto &[key, v] : value.items())
        if (!file_has(file.type, key))
            fail(at + key, "not for a " + std::string(named->name) + " file");

    // The contents, into a buffer of the file's own; copied once the size
    // is known to fit.
    std::vector<uint8_t> contents;
    switch (file.type) {
    case FileType::linear:
    case FileType::cyclic: {
        file.record_size = static_cast<uint16_t>(
            integer(required(value, at, "record_size"), at + "record_size", 1, kMaxRecordSize));
        const Json &records = required(value, at, "records");
        // The upper limit keeps the count within the 8-bit records field it is cast to.
        if (!records.is_array() || records.empty() || records.size() > kMaxRecords)
            fail(at + "records",
                 "must be an array of 1 to " + std::to_string(kMaxRecords) + " records");
        file.records = static_cast<uint8_t>(records.size());
        // size() multiplies record_size by records, so both are set before this.
        contents.resize(file.size());
        // Each record must have exactly record_size bytes; a short one is refused, not padded.
        for (std::size_t r = 0; r < records.size(); ++r)
            hex_exact(records[r], at + "records[" + std::to_string(r) + "]",
                      std::span(contents).subspan(r * file.record_size, file.record_size));
        break;
    }
    case FileType::counters:
    case FileType::simulated_counter: {
        const bool simulated = file.type == FileType::simulated_counter;
        const Json &counters = required(value, at, "counters");
        // 250 / 3 = 83 counters at most, or a single one in a simulated counter file.
        const std::size_t most = simulated ? 1 : kMaxRecordSize / kCounterSize;
        if (!counters.is_array() || counters.empty() || counters.size() > most)
            fail(at + "counters",
                 simulated ? "must be an array of one counter"
                           : "must be an array of 1 to " + std::to_string(most) + " counters");
        // The record must hold all counters given: 4 of them need at least 12 bytes. A simulated
        // counter has to state its record size, whereas a counters file may leave it out and then
        // gets just what its counters take.
        const std::size_t least = simulated ? kCounterSize : kCounterSize * counters.size();
        const Json *size = member(value, "record_size");
        if (size == nullptr && simulated)
            fail(at + "record_size", "missing");
        uint64_t record_size = least;
        // integer_in puts the given size over the default when there is one; without the member
        // the default stays.
        if (size != nullptr && !integer_in(*size, least, kMaxRecordSize, record_size))
            fail(at + "record_size",
                 "must be " + std::to_string(least) + " to " + std::to_string(kMaxRecordSize) +
                     (simulated ? std::string()
                                : " for " + std::to_string(counters.size()) + " counters"));
        file.record_size = static_cast<uint16_t>(record_size);
        file.records = 1;
        // resize fills with zeros, so bytes past the given counters read as zero.
        contents.resize(file.size());
        for (std::size_t i = 0; i < counters.size(); ++i) {
            const std::string name = at + "counters[" + std::to_string(i) + "]";
            const auto n =
                static_cast<uint32_t>(integer(counters[i], name, 0, kMaxTransactionCounter));
            put_counter(std::span(contents).subspan(i * kCounterSize, kCounterSize), n);
        }
        break;
    }
    case FileType::binary: {
        file.record_size = static_cast<uint16_t>(
            integer(required(value, at, "size"), at + "size", 1, kMaxBinarySize));
        file.records = 1;
        contents.resize(file.size());
        // contents already has the stated size, so "data" must agree with "size" exactly.
        hex_exact(required(value, at, "data"), at + "data", contents);
        break;
    }
    }
    read_access(member(value, "access"), at + "access", file);

    // Tested before the copy below, and also what lets the offset fit 16 bits: it can be no more
    // than 8191, as no file is empty.
    if (used + contents.size() > kFileBytes)
        fail(field,
             "the files' contents come to more than " + std::to_string(kFileBytes) + " bytes");
    file.offset = static_cast<uint16_t>(used);
    std::ranges::copy(contents, image.data.bytes.begin() + static_cast<std::ptrdiff_t>(used));
    ++image.file_count;
}

SamImage read_sam(const Json &value)
{
    if (!value.is_object())
        fail("sam", "must be an object");
    only(value, "sam.", std::array<std::string_view, 2>{"serial", "keys"});
    // Starts from zeros, so the key slots past key_count stay zero.
    SamImage sam;
    hex_exact(required(value, "sam.", "serial"), "sam.serial", sam.serial);
    const Json &keys = required(value, "sam.", "keys");
    if (!keys.is_array() || keys.empty() || keys.size() > kMaxSamKeys)
        fail("sam.keys", "must be an array of 1 to " + std::to_string(kMaxSamKeys) + " keys");
    for (std::size_t i = 0; i < keys.size(); ++i)
        sam.keys[i] = key_ref(keys[i], "sam.keys[" + std::to_string(i) + "]");
    sam.key_count = static_cast<uint8_t>(keys.size());
    return sam;
}

// The PIN: "pin" present exactly when the application type has bit 01, on
// revisions 2 and 3 (a revision 1 card's application type has no such bits).
constexpr uint8_t kAppTypePin = 0x01;

bool has_pin(const CardImage &image)
{
    return image.revision != Revision::r1 && (image.startup[2] & kAppTypePin) != 0;
}

// Needs the revision and startup to have been read. The field must be there when the card has a
// PIN and absent when it has none, so a mismatch with the application type shows up instead of
// being ignored.
void read_pin(const Json *value, CardImage &image)
{
    const uint8_t app_type = image.startup[2];
    // Taken before the bit test: a revision 1 card is refused a PIN whatever its startup[2] holds,
    // and the message can say why.
    if (image.revision == Revision::r1) {
        if (value != nullptr)
            fail("pin", "not for a revision 1 card");
        return;
    }
    if ((app_type & kAppTypePin) == 0) {
        if (value != nullptr)
            fail("pin", "the application type " + sfi_text(app_type) + " has no PIN (bit 01)");
        return;
    }
    if (value == nullptr)
        fail("pin", "missing (the application type has bit 01)");
    if (!value->is_object())
        fail("pin", "must be an object");
    only(*value, "pin.", std::array<std::string_view, 2>{"code", "attempts"});
    hex_exact(required(*value, "pin.", "code"), "pin.code", image.data.pin.code);
    // 0 is allowed and describes a card whose PIN is blocked.
    image.data.pin.attempts = static_cast<uint8_t>(
        integer(required(*value, "pin.", "attempts"), "pin.attempts", 0, kPinAttempts));
}

// Stored value.

// "stored_value": present exactly when the application type has bit 02.
void read_stored_value(const Json *value, CardImage &image)
{
    const uint8_t type = image.startup[2];
    // Only chooses the better message; has_stored_value() is false for revision 1, so without this
    // the text would blame the application type's bit.
    if (image.revision == Revision::r1 && value != nullptr)
        fail("stored_value", "not for a revision 1 card");
    if (!image.has_stored_value()) {
        if (value != nullptr)
            fail("stored_value",
                 "the application type " + sfi_text(type) + " has no stored value (bit 02)");
        return;
    }
    if (value == nullptr)
        fail("stored_value", "missing (the application type has bit 02)");
    if (!value->is_object())
        fail("stored_value", "must be an object");
    only(*value, "stored_value.",
         std::array<std::string_view, 3>{"balance", "transaction_number", "last_signature"});
    StoredValue &sv = image.data.sv;
    const Json &balance = required(*value, "stored_value.", "balance");
    // Unsigned values are compared as unsigned: 18446744073709551615 read as int64_t would be -1
    // and pass for a balance. The other branch takes the negative numbers, which need only the
    // lower limit; a fraction such as 1.5 fails both.
    const bool in_range =
        balance.is_number_unsigned()
            ? balance.get<uint64_t>() <= static_cast<uint64_t>(kMaxBalance)
            : balance.is_number_integer() && balance.get<int64_t>() >= kMinBalance;
    if (!in_range)
        fail("stored_value.balance",
             "must be " + std::to_string(kMinBalance) + " to " + std::to_string(kMaxBalance));
    sv.balance = static_cast<int32_t>(balance.get<int64_t>());
    sv.transaction_number =
        static_cast<uint16_t>(integer(required(*value, "stored_value.", "transaction_number"),
                                      "stored_value.transaction_number", 0, 0xFFFF));
    hex_exact(required(*value, "stored_value.", "last_signature"), "stored_value.last_signature",
              sv.last_signature);
}

// A stored value card keeps its logs in cyclic files: SFI 14 (reloads) and
// 15 (debits), records long enough for an entry.
void check_stored_value_logs(const CardImage &image)
{
    if (!image.has_stored_value())
        return;
    struct Log {
        uint8_t sfi;
        std::size_t entry;
        const char *name;
    };
    for (const Log log : {Log{kSfiReloadLog, kReloadLogSize, "reload log"},
                          Log{kSfiDebitLog, kDebitLogSize, "debit log"}}) {
        const FileDef *file = image.find_sfi(log.sfi);
        if (file == nullptr || file->type != FileType::cyclic || file->record_size < log.entry)
            fail("files", std::string("a stored value card needs the ") + log.name + ", SFI " +
                              sfi_text(log.sfi) + ", cyclic of records of " +
                              std::to_string(log.entry) + " bytes or more");
    }
}

// A revision 3 application type that claims the extended mode (bit 08) or
// public-key authentication (bit 10) would mislead a terminal: the virtual
// card has neither.
void refuse_modes_not_simulated(const CardImage &image)
{
    constexpr uint8_t kAppTypeExtended = 0x08;
    constexpr uint8_t kAppTypePki = 0x10;
    const uint8_t type = image.startup[2];
    if (image.revision != Revision::r3)
        return;
    if ((type & kAppTypeExtended) != 0)
        fail("startup", "the application type " + sfi_text(type) +
                            " claims the revision 3.2 extended mode (bit 08), which the "
                            "virtual card does not have");
    if ((type & kAppTypePki) != 0)
        fail("startup", "the application type " + sfi_text(type) +
                            " claims public-key authentication (bit 10), which the virtual card "
                            "does not have");
}

// A new field of the image goes here as well as into read_image and card_image_json, or only()
// refuses it.
constexpr auto kImageFields =
    std::to_array<std::string_view>({"revision", "serial", "aid", "startup", "transaction_counter",
                                     "invalidated", "stored_value", "pin", "keys", "files", "sam"});

// Reads the fields in an order that later ones depend on, not the text's: the revision decides on
// the AID, the serial number's form and the purse and PIN, startup comes before both of these, and
// the log check needs the files. It writes into the caller's image as it goes, so after a throw
// that image is half filled; parse_card_image gives it a local one.
void read_image(const Json &root, CardImage &image)
{
    if (!root.is_object())
        fail("image", "must be a JSON object");
    only(root, "", kImageFields);

    // The range 1 to 3 is exactly the enumerators of Revision, so the cast gives a named value.
    image.revision =
        static_cast<Revision>(integer(required(root, "", "revision"), "revision", 1, 3));
    hex_exact(required(root, "", "serial"), "serial", image.serial);
    const Json *aid = member(root, "aid");
    // A revision 1 card has no AID: aid_size stays 0 and card_image_json leaves the field out.
    if (image.revision == Revision::r1) {
        if (!std::all_of(image.serial.begin(), image.serial.begin() + 4,
                         [](uint8_t b) { return b == 0; }))
            fail("serial", "must start with 4 zero bytes on a revision 1 card");
        if (aid != nullptr)
            fail("aid", "not for a revision 1 card");
    } else {
        if (aid == nullptr)
            fail("aid", "missing");
        const std::vector<uint8_t> bytes = hex_value(*aid, "aid");
        // The upper limit guards the copy into the fixed array of 16 bytes.
        if (bytes.size() < kMinAid || bytes.size() > kMaxAid)
            fail("aid", "must be 5 to 16 bytes of hex");
        std::ranges::copy(bytes, image.aid.begin());
        image.aid_size = static_cast<uint8_t>(bytes.size());
    }
    hex_exact(required(root, "", "startup"), "startup", image.startup);
    refuse_modes_not_simulated(image);
    image.transaction_counter =
        static_cast<uint32_t>(integer(required(root, "", "transaction_counter"),
                                      "transaction_counter", 0, kMaxTransactionCounter));
    // Optional when read, the card then being valid; the writer puts it in every time.
    if (const Json *invalidated = member(root, "invalidated")) {
        if (!invalidated->is_boolean())
            fail("invalidated", "must be true or false");
        image.data.invalidated = invalidated->get<bool>();
    }
    read_stored_value(member(root, "stored_value"), image);
    read_pin(member(root, "pin"), image);

    const Json &keys = required(root, "", "keys");
    if (!keys.is_object())
        fail("keys", "must be an object");
    // Strange indexes are refused here, missing ones in the loop below, so exactly "1", "2" and
    // "3" get through, in any order.
    for (const auto &[key, value] : keys.items())
        if (key != "1" && key != "2" && key != "3")
            fail("keys." + key, "not a key index (1, 2 or 3)");
    for (std::size_t k = 0; k < kKeyIndexes; ++k) {
        const std::string index = std::to_string(k + 1);
        // JSON index "1" goes to keys[0], "3" to keys[2].
        image.keys[k] = key_ref(required(keys, "keys.", index), "keys." + index);
    }

    const Json &files = required(root, "", "files");
    if (!files.is_array() || files.empty() || files.size() > kMaxFiles)
        fail("files", "must be an array of 1 to " + std::to_string(kMaxFiles) + " files");
    // Running sum of the sizes so far, which is the next file's offset: files of 29 and 87 bytes
    // put the third at 116. read_file raises file_count by one each time, so files[i] is the one
    // just read.
    std::size_t used = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        read_file(files[i], "files[" + std::to_string(i) + "]", image, used);
        used += image.files[i].size();
    }
    check_stored_value_logs(image);

    // Without "sam" the image gets the built-in SAM. card_image_json leaves out a SAM equal to it,
    // so the two must use the same default.
    image.sam = default_card_image().sam;
    if (const Json *sam = member(root, "sam"))
        image.sam = read_sam(*sam);
}

// nlohmann's message without its "[json.exception.NAME.ID] " prefix.
std::string json_message(const char *what)
{
    std::string_view text = what;
    if (text.starts_with("[json.exception.")) {
        const std::size_t end = text.find("] ");
        if (end != std::string_view::npos)
            text.remove_prefix(end + 2);
    }
    return "JSON: " + std::string(text);
}

// Writing.

std::string hex_text(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        // High half first, in capitals: 0xC4 gives "C4".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

// The text access_rule reads back. Keys come out in rising order, so "session:3,1" is written as
// "session:1,3" and equal rules have equal text.
std::string access_text(const Access &a)
{
    switch (a.mode) {
    case Access::Mode::always:
        return "always";
    case Access::Mode::never:
        return "never";
    case Access::Mode::pin:
        return "pin";
    case Access::Mode::session:
        break;
    }
    std::string text = "session";
    // A colon before the first key, commas before the rest: bits 0x0A give "session:1,3". With no
    // bits set nothing is added, and plain "session" stands for any key.
    char sep = ':';
    for (int k = 1; k <= static_cast<int>(kKeyIndexes); ++k) {
        if ((a.keys & (1u << k)) == 0)
            continue;
        text.push_back(sep);
        text.push_back(static_cast<char>('0' + k));
        sep = ',';
    }
    return text;
}

Json pin_json(const Pin &pin)
{
    Json j = Json::object();
    j["code"] = hex_text(pin.code);
    j["attempts"] = pin.attempts;
    return j;
}

Json key_json(const KeyRef &key)
{
    Json j = Json::object();
    // A span of one over the field itself, so a single byte goes through hex_text like the longer
    // ones.
    j["kif"] = hex_text(std::span(&key.kif, 1));
    j["kvc"] = hex_text(std::span(&key.kvc, 1));
    return j;
}

// Writes the members in the order of the assignments, which ordered_json keeps, so this order is
// part of the canonical form. The fields given per type are those file_has allows for it.
Json file_json(const CardImage &image, const FileDef &file)
{
    const std::array<uint8_t, 2> lid = {static_cast<uint8_t>(file.lid >> 8),
                                        static_cast<uint8_t>(file.lid)};
    const std::span<const uint8_t> contents = image.contents(file, image.data);
    Json j = Json::object();
    j["sfi"] = hex_text(std::span(&file.sfi, 1));
    j["lid"] = hex_text(lid);
    j["type"] = std::string(type_name(file.type));
    switch (file.type) {
    case FileType::linear:
    case FileType::cyclic: {
        j["record_size"] = file.record_size;
        Json records = Json::array();
        for (std::size_t r = 0; r < file.records; ++r)
            records.push_back(hex_text(contents.subspan(r * file.record_size, file.record_size)));
        j["records"] = std::move(records);
        break;
    }
    case FileType::counters:
    case FileType::simulated_counter: {
        j["record_size"] = file.record_size;
        // Writes as many counters as the record holds, not as many as were once given: a 10-byte
        // record read with 2 counters comes out with 3, the last 0. The tenth byte belongs to no
        // counter and is not written.
        const std::size_t count =
            file.type == FileType::simulated_counter ? 1 : file.record_size / kCounterSize;
        Json counters = Json::array();
        for (std::size_t i = 0; i < count; ++i)
            counters.push_back(get_counter(contents.subspan(i * kCounterSize, kCounterSize)));
        j["counters"] = std::move(counters);
        break;
    }
    case FileType::binary:
        j["size"] = file.record_size;
        j["data"] = hex_text(contents);
        break;
    }
    Json access = Json::object();
    // Rules equal to the defaults are written too, so a file that left out "access" compares equal
    // to one that spelled them out.
    for (std::size_t op = 0; op < kOperations; ++op)
        if (applies(file.type, static_cast<Operation>(op)))
            access[std::string(kOperationNames[op])] = access_text(file.access[op]);
    j["access"] = std::move(access);
    return j;
}

// Compares only the keys in use, so what lies in the slots past key_count makes no difference.
// key_count must be at most kMaxSamKeys, the size of the array walked here.
bool same_sam(const SamImage &a, const SamImage &b)
{
    const auto same_key = [](const KeyRef &x, const KeyRef &y) {
        return x.kif == y.kif && x.kvc == y.kvc;
    };
    return a.serial == b.serial && a.key_count == b.key_count &&
           std::equal(a.keys.begin(), a.keys.begin() + a.key_count, b.keys.begin(), same_key);
}

}  // namespace

bool parse_card_image(std::string_view json, CardImage &out, std::string &error)
{
    try {
        // The parser keeps the last of two equal keys: the callback refuses
        // them, each object's keys in a hash set.
        std::vector<std::unordered_set<std::string>> open_objects;
        // The first repeated key, reported after the parse, so a syntax error later in the text
        // takes precedence over it.
        std::string twice;
        const auto watch = [&](int, Json::parse_event_t event, Json &parsed) {
            switch (event) {
            case Json::parse_event_t::object_start:
                // One set per open object, the innermost last. The same key in an object and in
                // one nested in it is no repeat, because the two have different sets.
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty())
                    open_objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                auto &keys = open_objects.back();
                // Tested before the insert, so the 65th member after 64 different ones ends the
                // parse at once, the exception passing out of Json::parse. Repeated keys do not
                // make the set grow.
                if (keys.size() == kMaxMembers)
                    throw Invalid{"JSON: an object of more than " + std::to_string(kMaxMembers) +
                                  " members: not a card image"};
                if (!keys.insert(parsed.get_ref<const std::string &>()).second && twice.empty())
                    twice = parsed.get_ref<const std::string &>();
                break;
            }
            default:
                break;
            }
            // True keeps each value as parsed; the callback only watches.
            return true;
        };
        const Json root = Json::parse(json.begin(), json.end(), watch);
        if (!twice.empty()) {
            error = "JSON: \"" + twice + "\" given twice in one object";
            return false;
        }
        // Filled on its own, so a fault in the last field still leaves out as the caller had it.
        CardImage image;
        read_image(root, image);
        out = image;
        return true;
    } catch (const Invalid &e) {
        error = e.text;
    } catch (const Json::exception &e) {
        // Covers syntax errors from the parser and type errors from reading a value.
        error = json_message(e.what());
    } catch (const std::exception &e) {
        error = e.what();
    }
    return false;
}

// Reads the file, parses its text and only then sets id, so on failure neither out nor id has
// changed.
bool load_card_image(const char *path, CardImage &out, FileId &id, std::string &error)
{
    if (path == nullptr) {
        error = "no path";
        return false;
    }
    try {
        std::string text;
        FileId file;
        if (!read_whole_file(path, kMaxImageText, text, file, error)) {
            // The reader's text for a file over the limit starts this way; the addition depends on
            // that wording.
            if (error.starts_with("more than "))
                error += ": not a card image";
            return false;
        }
        if (!parse_card_image(text, out, error))
            return false;
        id = file;
        return true;
    } catch (const std::exception &e) {
        error = e.what();
    }
    return false;
}

bool load_card_image(const char *path, CardImage &out, std::string &error)
{
    FileId id;
    return load_card_image(path, out, id, error);
}

// Mirrors read_image: fields a card may not have (AID, stored value, PIN) are left out under the
// same conditions by which the reader refuses them. The order of the assignments is the order of
// the text.
std::string card_image_json(const CardImage &image)
{
    Json j = Json::object();
    j["revision"] = static_cast<int>(image.revision);
    j["serial"] = hex_text(image.serial);
    if (image.revision != Revision::r1)
        j["aid"] = hex_text(image.aid_bytes());
    j["startup"] = hex_text(image.startup);
    j["transaction_counter"] = image.transaction_counter;
    j["invalidated"] = image.data.invalidated;
    if (image.has_stored_value()) {
        const StoredValue &sv = image.data.sv;
        Json stored = Json::object();
        stored["balance"] = sv.balance;
        stored["transaction_number"] = sv.transaction_number;
        stored["last_signature"] = hex_text(sv.last_signature);
        j["stored_value"] = std::move(stored);
    }
    if (has_pin(image))
        j["pin"] = pin_json(image.data.pin);
    Json keys = Json::object();
    for (std::size_t k = 0; k < kKeyIndexes; ++k)
        keys[std::to_string(k + 1)] = key_json(image.keys[k]);
    j["keys"] = std::move(keys);
    Json files = Json::array();
    for (const FileDef &file : image.file_defs())
        files.push_back(file_json(image, file));
    j["files"] = std::move(files);
    // Left out when it is the built-in SAM, which the reader puts in for a missing "sam". An image
    // that spelled out the default SAM thus gives the same text as one without it.
    if (!same_sam(image.sam, default_card_image().sam)) {
        Json sam = Json::object();
        sam["serial"] = hex_text(image.sam.serial);
        Json sam_keys = Json::array();
        for (std::size_t i = 0; i < image.sam.key_count && i < kMaxSamKeys; ++i)
            sam_keys.push_back(key_json(image.sam.keys[i]));
        sam["keys"] = std::move(sam_keys);
        j["sam"] = std::move(sam);
    }
    // Indented by 2, with a line end after the closing brace; both belong to the form that is
    // compared as text.
    return j.dump(2) + "\n";
}

bool save_card_image(const char *path, const CardImage &image, std::string &error)
{
    if (path == nullptr) {
        error = "no path";
        return false;
    }
    try {
        // The whole text is made before replace_whole_file is called, so if making it throws, the
        // file at path has not been touched.
        return replace_whole_file(path, card_image_json(image), error);
    } catch (const std::exception &e) {
        error = e.what();
    }
    return false;
}

}  // namespace talvolink::sim
