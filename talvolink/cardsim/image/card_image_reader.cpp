// Card images read from JSON text (card_image.h). The parser takes the text
// into a local CardImage and hands it over only when every field is right;
// any fault becomes the error text "FIELD: WHY". Exceptions (ours and
// nlohmann-json's) stay inside the image's files.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "cardsim/image/card_image.h"
#include "cardsim/image/card_image_fields.h"
#include "cardsim/image/whole_file.h"

namespace talvolink::sim {
namespace {

using namespace fields;

// The most members an object of an image may have, far more than the
// largest (the image's own 11 fields): the parser's objects keep their
// members in order and look a new key up among all of them, so a larger
// one is refused as soon as it shows.
constexpr std::size_t kMaxMembers = 64;

constexpr std::size_t kMaxBinarySize = 4096;
constexpr std::size_t kMinAid = 5;
constexpr uint16_t kMasterFileLid = 0x3F00;
constexpr uint16_t kApplicationLid = 0x2000;

// The fields a file of each type has; the others of this list belong to
// other types.
constexpr auto kFileFields = std::to_array<std::string_view>(
    {"sfi", "lid", "type", "record_size", "records", "counters", "size", "data", "access"});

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

void read_access(const Json *value, const std::string &field, FileDef &file)
{
    for (std::size_t op = 0; op < kOperations; ++op)
        file.access[op] = op == static_cast<std::size_t>(Operation::read)
                              ? Access{Access::Mode::always, 0}
                              : Access{Access::Mode::session, 0};
    if (value == nullptr)
        return;
    if (!value->is_object())
        fail(field, "must be an object");
    for (const auto &[key, rule] : value->items()) {
        const auto *it = std::ranges::find(kOperationNames, key);
        if (it == kOperationNames.end())
            fail(field + "." + key, "unknown operation");
        const auto op = static_cast<Operation>(it - kOperationNames.begin());
        if (!applies(file.type, op))
            fail(field + "." + key, "not for a " + std::string(type_name(file.type)) + " file");
        file.access[static_cast<std::size_t>(op)] = access_rule(rule, field + "." + key);
    }
}

// A file's SFI and LID (at: "files[N]."), neither the same as another
// file's among the image's first image.file_count.
void read_file_id(const Json &value, const std::string &at, const CardImage &image, FileDef &file)
{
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
    for (std::size_t i = 0; i < image.file_count; ++i) {
        const std::string other = "files[" + std::to_string(i) + "]'s";
        if (image.files[i].sfi == file.sfi)
            fail(at + "sfi", byte_text(file.sfi) + " is already " + other);
        if (image.files[i].lid == file.lid)
            fail(at + "lid", lid_text(file.lid) + " is already " + other);
    }
}

// A file's type, and no field of another type's.
void read_file_type(const Json &value, const std::string &at, FileDef &file)
{
    const Json &type = required(value, at, "type");
    if (!type.is_string())
        fail(at + "type",
             "must be \"linear\", \"cyclic\", \"counters\", \"simulated_counter\" or \"binary\"");
    const std::optional<FileType> named = type_named(type.get_ref<const std::string &>());
    if (!named)
        fail(at + "type", "unknown type \"" + type.get<std::string>() + "\"");
    file.type = *named;
    for (const auto &[key, v] : value.items())
        if (!file_has(file.type, key))
            fail(at + key, "not for a " + std::string(type_name(file.type)) + " file");
}

// The sizes and contents of a file of each kind; the contents into a buffer
// of the file's own.
std::vector<uint8_t> read_records(const Json &value, const std::string &at, FileDef &file)
{
    file.record_size = static_cast<uint16_t>(
        integer(required(value, at, "record_size"), at + "record_size", 1, kMaxRecordSize));
    const Json &records = required(value, at, "records");
    if (!records.is_array() || records.empty() || records.size() > kMaxRecords)
        fail(at + "records",
             "must be an array of 1 to " + std::to_string(kMaxRecords) + " records");
    file.records = static_cast<uint8_t>(records.size());
    std::vector<uint8_t> contents(file.size());
    for (std::size_t r = 0; r < records.size(); ++r)
        hex_exact(records[r], at + "records[" + std::to_string(r) + "]",
                  std::span(contents).subspan(r * file.record_size, file.record_size));
    return contents;
}

std::vector<uint8_t> read_counters(const Json &value, const std::string &at, FileDef &file)
{
    const bool simulated = file.type == FileType::simulated_counter;
    const Json &counters = required(value, at, "counters");
    const std::size_t most = simulated ? 1 : kMaxRecordSize / kCounterSize;
    if (!counters.is_array() || counters.empty() || counters.size() > most)
        fail(at + "counters",
             simulated ? "must be an array of one counter"
                       : "must be an array of 1 to " + std::to_string(most) + " counters");
    const std::size_t least = simulated ? kCounterSize : kCounterSize * counters.size();
    const Json *size = member(value, "record_size");
    if (size == nullptr && simulated)
        fail(at + "record_size", "missing");
    uint64_t record_size = least;
    if (size != nullptr && !integer_in(*size, least, kMaxRecordSize, record_size))
        fail(at + "record_size",
             "must be " + std::to_string(least) + " to " + std::to_string(kMaxRecordSize) +
                 (simulated ? std::string()
                            : " for " + std::to_string(counters.size()) + " counters"));
    file.record_size = static_cast<uint16_t>(record_size);
    file.records = 1;
    std::vector<uint8_t> contents(file.size());
    for (std::size_t i = 0; i < counters.size(); ++i) {
        const std::string name = at + "counters[" + std::to_string(i) + "]";
        const auto n = static_cast<uint32_t>(integer(counters[i], name, 0, kMaxTransactionCounter));
        put_counter(std::span(contents).subspan(i * kCounterSize, kCounterSize), n);
    }
    return contents;
}

std::vector<uint8_t> read_binary(const Json &value, const std::string &at, FileDef &file)
{
    file.record_size =
        static_cast<uint16_t>(integer(required(value, at, "size"), at + "size", 1, kMaxBinarySize));
    file.records = 1;
    std::vector<uint8_t> contents(file.size());
    hex_exact(required(value, at, "data"), at + "data", contents);
    return contents;
}

// One file's definition and contents. used: the bytes the files before it
// take in data.bytes; its contents go there, once their size is known to
// fit.
void read_file(const Json &value, const std::string &field, CardImage &image, std::size_t used)
{
    if (!value.is_object())
        fail(field, "must be an object");
    const std::string at = field + ".";
    only(value, at, kFileFields);
    FileDef &file = image.files[image.file_count];
    read_file_id(value, at, image, file);
    read_file_type(value, at, file);
    std::vector<uint8_t> contents;
    switch (file.type) {
    case FileType::linear:
    case FileType::cyclic:
        contents = read_records(value, at, file);
        break;
    case FileType::counters:
    case FileType::simulated_counter:
        contents = read_counters(value, at, file);
        break;
    case FileType::binary:
        contents = read_binary(value, at, file);
        break;
    }
    read_access(member(value, "access"), at + "access", file);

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

// The PIN: "pin" present exactly when the application type has bit 01
// (has_pin).
void read_pin(const Json *value, CardImage &image)
{
    const uint8_t app_type = image.startup[2];
    if (image.revision == Revision::r1) {
        if (value != nullptr)
            fail("pin", "not for a revision 1 card");
        return;
    }
    if ((app_type & kAppTypePin) == 0) {
        if (value != nullptr)
            fail("pin", "the application type " + byte_text(app_type) + " has no PIN (bit 01)");
        return;
    }
    if (value == nullptr)
        fail("pin", "missing (the application type has bit 01)");
    if (!value->is_object())
        fail("pin", "must be an object");
    only(*value, "pin.", std::array<std::string_view, 2>{"code", "attempts"});
    hex_exact(required(*value, "pin.", "code"), "pin.code", image.data.pin.code);
    image.data.pin.attempts = static_cast<uint8_t>(
        integer(required(*value, "pin.", "attempts"), "pin.attempts", 0, kPinAttempts));
}

// "stored_value": present exactly when the application type has bit 02.
void read_stored_value(const Json *value, CardImage &image)
{
    const uint8_t type = image.startup[2];
    if (image.revision == Revision::r1 && value != nullptr)
        fail("stored_value", "not for a revision 1 card");
    if (!image.has_stored_value()) {
        if (value != nullptr)
            fail("stored_value",
                 "the application type " + byte_text(type) + " has no stored value (bit 02)");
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
                              byte_text(log.sfi) + ", cyclic of records of " +
                              std::to_string(log.entry) + " bytes or more");
    }
}

// A revision 3 application type that claims the extended mode (bit 08) or
// public-key authentication (bit 10) would mislead a terminal: the virtual
// card has neither.
void refuse_modes_not_simulated(const CardImage &image)
{
    const uint8_t type = image.startup[2];
    if (image.revision != Revision::r3)
        return;
    if ((type & kAppTypeExtended) != 0)
        fail("startup", "the application type " + byte_text(type) +
                            " claims the revision 3.2 extended mode (bit 08), which the "
                            "virtual card does not have");
    if ((type & kAppTypePki) != 0)
        fail("startup", "the application type " + byte_text(type) +
                            " claims public-key authentication (bit 10), which the virtual card "
                            "does not have");
}

constexpr auto kImageFields =
    std::to_array<std::string_view>({"revision", "serial", "aid", "startup", "transaction_counter",
                                     "invalidated", "stored_value", "pin", "keys", "files", "sam"});

// The card's revision, serial number, AID, startup information, transaction
// counter and whether it is invalidated.
void read_identity(const Json &root, CardImage &image)
{
    image.revision =
        static_cast<Revision>(integer(required(root, "", "revision"), "revision", 1, 3));
    hex_exact(required(root, "", "serial"), "serial", image.serial);
    const Json *aid = member(root, "aid");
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
    if (const Json *invalidated = member(root, "invalidated")) {
        if (!invalidated->is_boolean())
            fail("invalidated", "must be true or false");
        image.data.invalidated = invalidated->get<bool>();
    }
}

// The KIF and KVC of key indexes 1 to 3.
void read_keys(const Json &root, CardImage &image)
{
    const Json &keys = required(root, "", "keys");
    if (!keys.is_object())
        fail("keys", "must be an object");
    for (const auto &[key, value] : keys.items())
        if (key != "1" && key != "2" && key != "3")
            fail("keys." + key, "not a key index (1, 2 or 3)");
    for (std::size_t k = 0; k < kKeyIndexes; ++k) {
        const std::string index = std::to_string(k + 1);
        image.keys[k] = key_ref(required(keys, "keys.", index), "keys." + index);
    }
}

void read_files(const Json &root, CardImage &image)
{
    const Json &files = required(root, "", "files");
    if (!files.is_array() || files.empty() || files.size() > kMaxFiles)
        fail("files", "must be an array of 1 to " + std::to_string(kMaxFiles) + " files");
    std::size_t used = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        read_file(files[i], "files[" + std::to_string(i) + "]", image, used);
        used += image.files[i].size();
    }
    check_stored_value_logs(image);
}

void read_image(const Json &root, CardImage &image)
{
    if (!root.is_object())
        fail("image", "must be a JSON object");
    only(root, "", kImageFields);
    read_identity(root, image);
    read_stored_value(member(root, "stored_value"), image);
    read_pin(member(root, "pin"), image);
    read_keys(root, image);
    read_files(root, image);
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

}  // namespace

bool parse_card_image(std::string_view json, CardImage &out, std::string &error)
{
    try {
        // The parser keeps the last of two equal keys: the callback refuses
        // them, each object's keys in a hash set.
        std::vector<std::unordered_set<std::string>> open_objects;
        std::string twice;
        const auto watch = [&](int, Json::parse_event_t event, Json &parsed) {
            switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                if (!open_objects.empty())
                    open_objects.pop_back();
                break;
            case Json::parse_event_t::key: {
                auto &keys = open_objects.back();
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
            return true;
        };
        const Json root = Json::parse(json.begin(), json.end(), watch);
        if (!twice.empty()) {
            error = "JSON: \"" + twice + "\" given twice in one object";
            return false;
        }
        CardImage image;
        read_image(root, image);
        out = image;
        return true;
    } catch (const Invalid &e) {
        error = e.text;
    } catch (const Json::exception &e) {
        error = json_message(e.what());
    } catch (const std::exception &e) {
        error = e.what();
    }
    return false;
}

bool load_card_image(const char *path, CardImage &out, FileId &id, std::string &error,
                     FileFault &fault)
{
    fault = FileFault::unreadable;
    if (path == nullptr) {
        error = "no path";
        return false;
    }
    try {
        std::string text;
        FileId file;
        if (!read_whole_file(path, kMaxImageText, text, file, error, fault)) {
            if (fault == FileFault::malformed)
                error += ": not a card image";
            return false;
        }
        fault = FileFault::malformed;
        if (!parse_card_image(text, out, error))
            return false;
        id = file;
        return true;
    } catch (const std::exception &e) {
        error = e.what();
    }
    return false;
}

bool load_card_image(const char *path, CardImage &out, FileId &id, std::string &error)
{
    FileFault fault{};
    return load_card_image(path, out, id, error, fault);
}

bool load_card_image(const char *path, CardImage &out, std::string &error)
{
    FileId id;
    return load_card_image(path, out, id, error);
}

}  // namespace talvolink::sim
