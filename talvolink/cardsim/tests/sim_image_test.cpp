// Card images as JSON: the canonical text, what a load refuses and why, and
// the images shipped in docs/cards.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/image/card_image.h"
#include "fifo_feeder.h"
#include "file_limit.h"

namespace {

using Json = nlohmann::ordered_json;
using talvolink::sim::Access;
using talvolink::sim::card_image_json;
using talvolink::sim::CardImage;
using talvolink::sim::default_card_image;
using talvolink::sim::FileType;
using talvolink::sim::load_card_image;
using talvolink::sim::Operation;
using talvolink::sim::parse_card_image;
using talvolink::sim::Revision;
using talvolink::sim::save_card_image;

// The file is opened in binary so that no line ends are translated and a comparison with
// card_image_json() is byte for byte. A file that cannot be opened gives an empty string, not an
// error, so a missing file shows up in the callers as a text that differs.
std::string read_text(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The directory comes from the macro TALVO_CARDS_DIR, which the build has to define; without it
// this function does not compile.
std::filesystem::path cards_dir()
{
    return std::filesystem::path(TALVO_CARDS_DIR);
}

// The text is parsed anew at each call, so a test can spoil its copy without touching another's.
// Json is ordered_json: members keep the order in which they were written, and the tests of member
// order rely on that.
Json default_json()
{
    return Json::parse(card_image_json(default_card_image()));
}

// A record of n bytes of hex.
std::string record_hex(std::size_t n, const char *byte = "00")
{
    // `byte` is repeated as it stands, unchecked. With "G0" and n = 29 the result has the 58
    // characters of a good record, so the bad digit is what gets refused, not the length.
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += byte;
    return text;
}

// Size and data agree here: `size` bytes of 00. A row that wants them to disagree overwrites one
// of the two afterwards, as binary_data_short does.
Json binary_file(const char *sfi, const char *lid, std::size_t size)
{
    return Json{{"sfi", sfi},
                {"lid", lid},
                {"type", "binary"},
                {"size", size},
                {"data", record_hex(size)}};
}

// A card image that parsing must not touch when it fails.
CardImage marker()
{
    CardImage image = default_card_image();
    // The serial and the counter differ from the default image's. If a failed parse reset the
    // image to the default, or filled in part of it, its canonical text would no longer equal that
    // of a fresh marker().
    image.serial = {1, 2, 3, 4, 5, 6, 7, 8};
    image.transaction_counter = 7;
    return image;
}

// One way of spoiling an image and the refusal it must give. The name becomes part of the test's
// name, so it may hold letters, digits and underscores and must not occur twice in one table.
struct Malformed {
    const char *name;
    std::function<void(Json &)> change;  // applied to the default image's JSON
    // The whole message, compared for equality. The pointer is borrowed: it has to be a literal or
    // point into a string that lives as long as the tests, as kUpdateAccess does.
    const char *error;
};

// GoogleTest finds this overload through the namespace of its argument. Without it a failing case
// would be printed as the raw bytes of the struct.
void PrintTo(const Malformed &m, std::ostream *os)
{
    *os << m.name;
}

// Joins tables, so that kMalformed can be one expression made of several fields() calls, each with
// its own base, and a list of hand-written changes. The left table is taken by value and extended,
// so the operands stay as they were.
std::vector<Malformed> operator+(std::vector<Malformed> a, const std::vector<Malformed> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// In a row of fields, the value that takes the field out.
const Json kErased(Json::value_t::discarded);

// One field of the image, named by its JSON pointer, set to a value or erased.
struct Field {
    const char *name;
    const char *path;
    // The value to put at `path`, or kErased to take the member out. A JSON null is not the same
    // thing: it would be written into the image as null.
    Json value;
    const char *error;
};

// Applies one row to the image. The member need not exist: setting "/pin" or "/colour" adds it at
// the end of the object, and "/files/4" on the default image, which has four files, appends a
// fifth.
void set_field(Json &j, const Field &field)
{
    const Json::json_pointer pointer(field.path);
    if (!field.value.is_discarded()) {
        j[pointer] = field.value;
        return;
    }
    // Erasing has to go through the container that holds the member. For "/files/0/sfi" that is
    // files[0]; for "/revision" the parent pointer is empty and names the whole document.
    Json &parent = j[pointer.parent_pointer()];
    // An array element goes by its index and the later ones move down: without "/files/4" the old
    // files[5] becomes files[4]. An object member goes by its key, and a key that is not there
    // erases nothing without complaint, so a mistyped path leaves the image as it was and the case
    // fails because the image is accepted.
    if (parent.is_array())
        parent.erase(std::stoul(pointer.back()));
    else
        parent.erase(pointer.back());
}

// The base that changes nothing, for rows that start from the default image itself. With it
// fields() can call its base without testing for null.
void as_given(Json &)
{
}

// Rows of one field each, set on the default image made so by `base`.
std::vector<Malformed> fields(void (*base)(Json &), std::initializer_list<Field> rows)
{
    // The lambda keeps its own copies of `base` and `row`. The initializer list's rows are gone
    // once the table has been built, while the change runs much later, inside the test; a captured
    // reference would then point at nothing.
    std::vector<Malformed> malformed;
    for (const Field &row : rows)
        malformed.push_back({row.name,
                             [base, row](Json &j) {
                                 // The base goes first so that the row has the last word.
                                 // sv_without_bit_02 depends on it: make_stored_value sets the
                                 // application type to 06 and the row then sets it back to 04. The
                                 // other way round the row would be overwritten.
                                 base(j);
                                 set_field(j, row);
                             },
                             row.error});
    return malformed;
}

// The default image with a PIN in its application type (bit 01).
void with_pin_bit(Json &j)
{
    // The third byte goes from 04 to 05, which is 04 with bit 01 added. The image is not valid
    // after this alone, since the bit calls for a "pin" member; the rows built on it supply one,
    // with one thing wrong in it.
    j["startup"] = "0A3C0505141001";
}

// The default image's counters file, file 3, as a simulated counter.
void with_simulated_counter(Json &j)
{
    // The default file has nine counters and this type takes exactly one, so the list is replaced
    // along with the type. The braces make an array of one element, not the number 1. The record
    // size stays at 29, within the 3 to 250 allowed.
    j["files"][3]["type"] = "simulated_counter";
    j["files"][3]["counters"] = {1};
}

const char *const kAccessWords =
    "must be \"always\", \"never\", \"pin\", \"session\" or \"session:K[,K...]\" with K 1 to 3";
// A string of its own at namespace level because the access rows keep only its c_str(). It must
// stay above kMalformed: objects in one source file are initialised from top to bottom, and the
// table reads the pointer while it is being built.
const std::string kUpdateAccess = std::string("files[0].access.update: ") + kAccessWords;

// Rows that change more than one field.
const std::vector<Malformed> kSeveralFields = {
    {"revision1_serial_without_zero_prefix",
     [](Json &j) {
         // The aid is taken out because a revision 1 card with one is refused for that. The
         // serial's first four bytes are then 00 00 00 01, where four zeros are required.
         j["revision"] = 1;
         j.erase("aid");
         j["serial"] = "00000001C47E15A9";
     },
     "serial: must start with 4 zero bytes on a revision 1 card"},
    {"revision3_extended_mode",
     [](Json &j) {
         // 28 is 20 with bit 08 added, and bit 08 is what the message complains of.
         j["revision"] = 3;
         j["startup"] = "0A3C2805141001";
     },
     "startup: the application type 28 claims the revision 3.2 extended mode (bit 08), which "
     "the virtual card does not have"},
    {"revision3_pki",
     [](Json &j) {
         // 30 is 20 with bit 10 added. Bit 08 is clear, so the refusal is about public-key
         // authentication and not the extended mode.
         j["revision"] = 3;
         j["startup"] = "0A3C3005141001";
     },
     "startup: the application type 30 claims public-key authentication (bit 10), which the "
     "virtual card does not have"},
    {"key_4", [](Json &j) { j["keys"]["4"] = j["keys"]["1"]; },
     "keys.4: not a key index (1, 2 or 3)"},
    {"files_31",
     [](Json &j) {
         // All 31 files share the SFI 01 and the identifier 0001, so the expected message also
         // shows that the number of files is checked before duplicates are looked for. Thirty-one
         // different SFIs could not be had, as they run from 01 to 1E.
         j["files"] = Json::array();
         for (int i = 1; i <= 31; ++i)
             j["files"].push_back(binary_file("01", "0001", 1));
     },
     "files: must be an array of 1 to 30 files"},
    {"records_251",
     [](Json &j) {
         // Records of one byte keep 251 of them far below the 8192 bytes allowed for all contents,
         // and each record has the right length, so their number is the one thing wrong.
         j["files"][2]["record_size"] = 1;
         j["files"][2]["records"] = Json::array();
         for (int i = 0; i < 251; ++i)
             j["files"][2]["records"].push_back("00");
     },
     "files[2].records: must be an array of 1 to 250 records"},
    {"binary_data_short",
     [](Json &j) {
         // The default image has files 0 to 3, so the one added here is files[4]. It declares 8
         // bytes and is then given one.
         j["files"].push_back(binary_file("1A", "2070", 8));
         j["files"][4]["data"] = "00";
     },
     "files[4].data: must be 8 bytes of hex"},
    {"binary_data_missing",
     [](Json &j) {
         j["files"].push_back(binary_file("1A", "2070", 8));
         j["files"][4].erase("data");
     },
     "files[4].data: missing"},
    {"contents_over_8192",
     [](Json &j) {
         // The default image's four files take 261 bytes. The first addition brings that to 4357,
         // which fits, the second to 8453, which is over 8192. That is why the message names
         // files[5], though each of the two is within the 4096 bytes a binary file may have.
         j["files"].push_back(binary_file("1A", "2070", 4096));
         j["files"].push_back(binary_file("1B", "2071", 4096));
     },
     "files[5]: the files' contents come to more than 8192 bytes"},
    {"pin_on_revision_1",
     [](Json &j) {
         j = Json::parse(card_image_json(default_card_image()));
         // The aid goes and the serial starts with four zero bytes, as revision 1 requires, so
         // neither of these is what gets refused.
         j["revision"] = 1;
         j.erase("aid");
         j["serial"] = "000000000A0B0C0D";
         j["startup"] = "03080301000200";
         j["pin"] = {{"code", "31323334"}, {"attempts", 3}};
     },
     "pin: not for a revision 1 card"},
    {"pin_not_object",
     [](Json &j) {
         // 21 has bit 01, so the image is expected to have a "pin" member, and the fault left to
         // find is that it is a string. With the bit clear the message would be that the type has
         // no PIN.
         j["startup"] = "0A3C2105141001";
         j["pin"] = "31323334";
     },
     "pin: must be an object"},
};

// clang-format off
const std::vector<Malformed> kMalformed = fields(as_given, {
    // The top level.
    {"unknown_field", "/colour", "red", "colour: unknown field"},
    {"revision_missing", "/revision", kErased, "revision: missing"},
    {"revision_4", "/revision", 4, "revision: must be 1 to 3"},
    {"revision_text", "/revision", "2", "revision: must be 1 to 3"},
    {"revision_fraction", "/revision", 2.5, "revision: must be 1 to 3"},
    {"serial_missing", "/serial", kErased, "serial: missing"},
    {"serial_7_bytes", "/serial", "00000000C47E15", "serial: must be 8 bytes of hex"},
    {"serial_9_bytes", "/serial", "00000000C47E15A900", "serial: must be 8 bytes of hex"},
    {"serial_bad_hex", "/serial", "00000000C47E15AZ", "serial: 'Z' is not a hex digit"},
    {"serial_space", "/serial", "00000000 C47E15A9", "serial: a character that is not a hex digit"},
    {"serial_odd_length", "/serial", "00000000C47E15A", "serial: odd number of hex digits"},
    {"serial_number", "/serial", 5, "serial: must be a string of hex digits"},
    {"revision1_with_aid", "/revision", 1, "aid: not for a revision 1 card"},
    {"aid_missing", "/aid", kErased, "aid: missing"},
    {"aid_4_bytes", "/aid", "31544943", "aid: must be 5 to 16 bytes of hex"},
    {"aid_17_bytes", "/aid", record_hex(17), "aid: must be 5 to 16 bytes of hex"},
    {"startup_missing", "/startup", kErased, "startup: missing"},
    {"startup_6_bytes", "/startup", "0A3C04051410", "startup: must be 7 bytes of hex"},
    {"tc_missing", "/transaction_counter", kErased, "transaction_counter: missing"},
    {"tc_too_large", "/transaction_counter", 16777216, "transaction_counter: must be 0 to 16777215"},
    {"tc_negative", "/transaction_counter", -1, "transaction_counter: must be 0 to 16777215"},
    {"invalidated_text", "/invalidated", "no", "invalidated: must be true or false"},
    // Keys.
    {"keys_missing", "/keys", kErased, "keys: missing"},
    {"keys_array", "/keys", Json::array(), "keys: must be an object"},
    {"key_2_missing", "/keys/2", kErased, "keys.2: missing"},
    {"key_kif_missing", "/keys/1/kif", kErased, "keys.1.kif: missing"},
    {"key_kvc_odd", "/keys/3/kvc", "7", "keys.3.kvc: odd number of hex digits"},
    {"key_kvc_2_bytes", "/keys/3/kvc", "7979", "keys.3.kvc: must be 1 byte of hex"},
    {"key_unknown_field", "/keys/2/key", "00", "keys.2.key: unknown field"},
    // Files.
    {"files_missing", "/files", kErased, "files: missing"},
    {"files_empty", "/files", Json::array(), "files: must be an array of 1 to 30 files"},
    {"file_not_object", "/files/1", "08", "files[1]: must be an object"},
    {"file_unknown_field", "/files/0/name", "env", "files[0].name: unknown field"},
    {"file_field_of_another_type", "/files/0/data", "00", "files[0].data: not for a linear file"},
    {"sfi_missing", "/files/0/sfi", kErased, "files[0].sfi: missing"},
    {"sfi_00", "/files/0/sfi", "00", "files[0].sfi: must be 01 to 1E"},
    {"sfi_1F", "/files/0/sfi", "1F", "files[0].sfi: must be 01 to 1E"},
    {"sfi_twice", "/files/2/sfi", "08", "files[2].sfi: 08 is already files[1]'s"},
    {"lid_missing", "/files/1/lid", kErased, "files[1].lid: missing"},
    {"lid_1_byte", "/files/1/lid", "20", "files[1].lid: must be 2 bytes of hex"},
    {"lid_twice", "/files/3/lid", "2001", "files[3].lid: 2001 is already files[0]'s"},
    {"lid_application", "/files/3/lid", "2000", "files[3].lid: 2000 is the application's"},
    {"lid_master_file", "/files/3/lid", "3F00", "files[3].lid: 3F00 is the master file's"},
    {"type_missing", "/files/1/type", kErased, "files[1].type: missing"},
    {"type_unknown", "/files/1/type", "ring", "files[1].type: unknown type \"ring\""},
    {"type_number", "/files/1/type", 4, "files[1].type: must be \"linear\", \"cyclic\", \"counters\", \"simulated_counter\" or \"binary\""},
    {"record_size_missing", "/files/2/record_size", kErased, "files[2].record_size: missing"},
    {"record_size_0", "/files/2/record_size", 0, "files[2].record_size: must be 1 to 250"},
    {"record_size_251", "/files/2/record_size", 251, "files[2].record_size: must be 1 to 250"},
    {"records_missing", "/files/2/records", kErased, "files[2].records: missing"},
    {"records_empty", "/files/2/records", Json::array(), "files[2].records: must be an array of 1 to 250 records"},
    {"record_too_short", "/files/2/records/1", record_hex(28), "files[2].records[1]: must be 29 bytes of hex"},
    {"record_too_long", "/files/1/records/2", record_hex(30), "files[1].records[2]: must be 29 bytes of hex"},
    {"record_bad_hex", "/files/0/records/0", record_hex(29, "G0"), "files[0].records[0]: 'G' is not a hex digit"},
    {"counters_missing", "/files/3/counters", kErased, "files[3].counters: missing"},
    {"counters_empty", "/files/3/counters", Json::array(), "files[3].counters: must be an array of 1 to 83 counters"},
    {"counter_too_large", "/files/3/counters/0", 16777216, "files[3].counters[0]: must be 0 to 16777215"},
    {"counters_record_too_small", "/files/3/record_size", 26, "files[3].record_size: must be 27 to 250 for 9 counters"},
    {"counters_records_field", "/files/3/records", Json::array(), "files[3].records: not for a counters file"},
    {"binary_size_4097", "/files/4", binary_file("1A", "2070", 4097), "files[4].size: must be 1 to 4096"},
    // Access conditions.
    {"access_not_object", "/files/0/access", "always", "files[0].access: must be an object"},
    {"access_append_on_linear", "/files/0/access/append", "session", "files[0].access.append: not for a linear file"},
    {"access_increase_on_cyclic", "/files/1/access/increase", "session", "files[1].access.increase: not for a cyclic file"},
    {"access_unknown_operation", "/files/0/access/delete", "never", "files[0].access.delete: unknown operation"},
    {"access_bad_word", "/files/0/access/update", "sometimes", kUpdateAccess.c_str()},
    {"access_key_4", "/files/0/access/update", "session:4", kUpdateAccess.c_str()},
    {"access_key_twice", "/files/0/access/update", "session:1,1", kUpdateAccess.c_str()},
    {"access_no_key", "/files/0/access/update", "session:", kUpdateAccess.c_str()},
    {"access_trailing_comma", "/files/0/access/update", "session:1,", kUpdateAccess.c_str()},
    {"access_pin_with_keys", "/files/0/access/update", "pin:1", kUpdateAccess.c_str()},
    // The PIN: exactly when the application type has bit 01.
    {"pin_without_bit_01", "/pin", {{"code", "31323334"}, {"attempts", 3}}, "pin: the application type 04 has no PIN (bit 01)"},
    {"pin_missing", "/startup", "0A3C0505141001", "pin: missing (the application type has bit 01)"},
    // The SAM.
    {"sam_not_object", "/sam", 1, "sam: must be an object"},
    {"sam_serial_3_bytes", "/sam", {{"serial", "123456"}, {"keys", {{{"kif", "30"}, {"kvc", "79"}}}}}, "sam.serial: must be 4 bytes of hex"},
    {"sam_keys_empty", "/sam", {{"serial", "12345678"}, {"keys", Json::array()}}, "sam.keys: must be an array of 1 to 8 keys"},
    {"sam_key_kvc_missing", "/sam", {{"serial", "12345678"}, {"keys", {{{"kif", "30"}}}}}, "sam.keys[0].kvc: missing"},
}) + fields(with_simulated_counter, {
    {"simulated_counter_two", "/files/3/counters", {1, 2}, "files[3].counters: must be an array of one counter"},
    {"simulated_counter_record_size_missing", "/files/3/record_size", kErased, "files[3].record_size: missing"},
    {"simulated_counter_record_size_2", "/files/3/record_size", 2, "files[3].record_size: must be 3 to 250"},
}) + fields(with_pin_bit, {
    {"pin_code_3_bytes", "/pin", {{"code", "313233"}, {"attempts", 3}}, "pin.code: must be 4 bytes of hex"},
    {"pin_code_not_hex", "/pin", {{"code", 1234}, {"attempts", 3}}, "pin.code: must be a string of hex digits"},
    {"pin_code_missing", "/pin", {{"attempts", 3}}, "pin.code: missing"},
    {"pin_attempts_4", "/pin", {{"code", "31323334"}, {"attempts", 4}}, "pin.attempts: must be 0 to 3"},
    {"pin_attempts_negative", "/pin", {{"code", "31323334"}, {"attempts", -1}}, "pin.attempts: must be 0 to 3"},
    {"pin_attempts_missing", "/pin", {{"code", "31323334"}}, "pin.attempts: missing"},
    {"pin_unknown_field", "/pin", {{"code", "31323334"}, {"attempts", 3}, {"tries", 3}}, "pin.tries: unknown field"},
}) + kSeveralFields;
// clang-format on

Json cyclic_file(const char *sfi, const char *lid, std::size_t record_size, std::size_t records)
{
    // Takes the record size and the number of records apart, so a row can put a log with records
    // one byte too short in place of a good one. The records hold zeros and have the declared
    // length, which leaves the size itself as the reason for a refusal.
    Json file = {{"sfi", sfi},
                 {"lid", lid},
                 {"type", "cyclic"},
                 {"record_size", record_size},
                 {"records", Json::array()}};
    for (std::size_t i = 0; i < records; ++i)
        file["records"].push_back(record_hex(record_size));
    return file;
}

// Stored value: the default image made a stored value card (application
// type 06, a purse, the SFI 14 and 15 logs), then spoilt.
void make_stored_value(Json &j)
{
    // The third byte goes from 04 to 06, which is 04 with bit 02 added. From here on the image
    // needs the "stored_value" member and both logs to be valid.
    j["startup"] = "0A3C0605141001";
    // ordered_json puts a new member last, so the object is rebuilt member by member to place
    // "stored_value" right after "invalidated", where the canonical text has it. The copy replaces
    // the image after the loop has ended, because the loop is still walking the old one.
    Json image = Json::object();
    for (auto &[key, value] : j.items()) {
        image[key] = value;
        if (key == "invalidated")
            image["stored_value"] = {{"balance", 1000},
                                     {"transaction_number", 5},
                                     {"last_signature", "000000"}};
    }
    // The reload log becomes files[4] and the debit log files[5], and the rows of
    // kMalformedStoredValue name them by these indexes, so the order of the two calls matters.
    // Records of 29 bytes are above the least size of both logs, 22 and 19.
    image["files"].push_back(cyclic_file("14", "2060", 29, 1));
    image["files"].push_back(cyclic_file("15", "2061", 29, 3));
    j = image;
}

// The rows for this message and the next use records of 21 and 18 bytes, one below each limit. A
// log that is missing, of another type or too short gives the same message.
const char *const kNoReloadLog =
    "files: a stored value card needs the reload log, SFI 14, cyclic of records of 22 bytes or "
    "more";
const char *const kNoDebitLog =
    "files: a stored value card needs the debit log, SFI 15, cyclic of records of 19 bytes or more";
// The range is that of a signed 24-bit number, -2^23 to 2^23 - 1, and the rows try the value just
// past each end. The row with 18446744073709551615 is there for conversions: turned into a signed
// 64-bit number it would be -1, which is in range.
const char *const kBalanceRange = "stored_value.balance: must be -8388608 to 8388607";

// A stored value row that changes more than one field.
const std::vector<Malformed> kStoredValueSeveralFields = {
    {"sv_revision1",
     [](Json &j) {
         // The base is called by hand here since the row changes two fields. The aid is erased as
         // well, because a revision 1 card may not have one and would be refused for it.
         make_stored_value(j);
         j["revision"] = 1;
         j.erase("aid");
     },
     "stored_value: not for a revision 1 card"},
};

// clang-format off
const std::vector<Malformed> kMalformedStoredValue = fields(make_stored_value, {
    {"sv_without_bit_02", "/startup", "0A3C0405141001", "stored_value: the application type 04 has no stored value (bit 02)"},
    {"sv_missing", "/stored_value", kErased, "stored_value: missing (the application type has bit 02)"},
    {"sv_not_object", "/stored_value", 1000, "stored_value: must be an object"},
    {"sv_unknown_field", "/stored_value/colour", "red", "stored_value.colour: unknown field"},
    {"sv_balance_missing", "/stored_value/balance", kErased, "stored_value.balance: missing"},
    {"sv_balance_too_high", "/stored_value/balance", 8388608, kBalanceRange},
    {"sv_balance_too_low", "/stored_value/balance", -8388609, kBalanceRange},
    {"sv_balance_huge", "/stored_value/balance", 18446744073709551615u, kBalanceRange},
    {"sv_balance_fraction", "/stored_value/balance", 1.5, kBalanceRange},
    {"sv_balance_text", "/stored_value/balance", "1000", kBalanceRange},
    {"sv_tnum_65536", "/stored_value/transaction_number", 65536, "stored_value.transaction_number: must be 0 to 65535"},
    {"sv_tnum_negative", "/stored_value/transaction_number", -1, "stored_value.transaction_number: must be 0 to 65535"},
    {"sv_signature_2_bytes", "/stored_value/last_signature", "0000", "stored_value.last_signature: must be 3 bytes of hex"},
    {"sv_no_reload_log", "/files/4", kErased, kNoReloadLog},
    {"sv_reload_log_linear", "/files/4/type", "linear", kNoReloadLog},
    {"sv_reload_log_21_bytes", "/files/4", cyclic_file("14", "2060", 21, 1), kNoReloadLog},
    {"sv_no_debit_log", "/files/5", kErased, kNoDebitLog},
    {"sv_debit_log_18_bytes", "/files/5", cyclic_file("15", "2061", 18, 1), kNoDebitLog},
}) + kStoredValueSeveralFields;
// clang-format on

class MalformedImage : public testing::TestWithParam<Malformed> {};

// Each row is applied to a fresh default image, written out as text and parsed, so the refusal
// comes by the same path as for a card given by a user. The message must match in full: a row that
// is refused, but for another reason than its own, fails.
TEST_P(MalformedImage, IsRefusedWithTheFieldAndWhyAndLeavesTheImageAlone)
{
    Json j = default_json();
    GetParam().change(j);
    CardImage image = marker();
    std::string error;
    EXPECT_FALSE(parse_card_image(j.dump(), image, error));
    EXPECT_EQ(error, GetParam().error);
    // Comparing the canonical texts compares all that a saved image holds in one go. A parser that
    // filled in the image as it went and then gave up would fail here.
    EXPECT_EQ(card_image_json(image), card_image_json(marker()));
}

// The row's name ends the test's name, as in
// Cases/MalformedImage.IsRefusedWithTheFieldAndWhyAndLeavesTheImageAlone/sfi_00, so one row can be
// run by itself with a filter. GoogleTest refuses a name that occurs twice in the same
// instantiation.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedImage, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<Malformed> &param) {
                             return std::string(param.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(StoredValue, MalformedImage, testing::ValuesIn(kMalformedStoredValue),
                         [](const testing::TestParamInfo<Malformed> &param) {
                             return std::string(param.param.name);
                         });

TEST(CardImageJson, StoredValueRoundTripsAfterInvalidated)
{
    Json j = default_json();
    make_stored_value(j);
    // The lowest balance and the highest transaction number that are accepted. A balance kept in
    // too few bits, or without its sign, would come back changed.
    j["stored_value"]["balance"] = -8388608;
    j["stored_value"]["transaction_number"] = 65535;
    j["stored_value"]["last_signature"] = "a1b2c3";
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    EXPECT_EQ(image.data.sv.balance, -8388608);
    EXPECT_EQ(image.data.sv.transaction_number, 65535);
    EXPECT_EQ(image.data.sv.last_signature, (std::array<uint8_t, 3>{0xA1, 0xB2, 0xC3}));
    const Json saved = Json::parse(card_image_json(image));
    // The members are listed in the order of the text, which the ordered Json keeps. With
    // nlohmann's plain json type they would come out sorted by name and the check would say
    // nothing about the order written.
    std::vector<std::string> keys;
    for (const auto &[key, value] : saved.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"revision", "serial", "aid", "startup",
                                              "transaction_counter", "invalidated", "stored_value",
                                              "keys", "files"}));
    // dump() without an argument writes no spaces or line breaks, hence the compact literal. The
    // signature was given in lower case and comes back in upper case.
    EXPECT_EQ(saved["stored_value"].dump(),
              R"({"balance":-8388608,"transaction_number":65535,"last_signature":"A1B2C3"})");
    // A card without stored value writes none.
    EXPECT_FALSE(Json::parse(card_image_json(default_card_image())).contains("stored_value"));
}

struct BadText {
    const char *name;
    const char *text;
    const char *error;
};

void PrintTo(const BadText &b, std::ostream *os)
{
    *os << b.name;
}

// Texts that fail before any field is looked at, or whose top level is not an object. They are
// kept apart from Malformed because a Json value cannot hold such things as a cut text or a key
// given twice.
class BadJsonText : public testing::TestWithParam<BadText> {};

TEST_P(BadJsonText, IsRefusedWithWhereAndWhy)
{
    CardImage image = marker();
    std::string error;
    EXPECT_FALSE(parse_card_image(GetParam().text, image, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(card_image_json(image), card_image_json(marker()));
}

// After "JSON: " the parse errors are in nlohmann/json's own words, so an update of the library
// may change these rows. Lines and columns count from 1: in {"revision": 2,} the closing brace is
// the 16th character. The library by itself takes a repeated key without an error, so the last row
// depends on a check of the parser's own.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadJsonText,
    testing::Values(
        BadText{"empty", "",
                "JSON: parse error at line 1, column 1: syntax error while parsing value - "
                "unexpected end of input; expected '[', '{', or a literal"},
        BadText{"cut", "{\n  \"revision\": 2,\n",
                "JSON: parse error at line 3, column 1: syntax error while parsing object key - "
                "unexpected end of input; expected string literal"},
        BadText{"trailing_comma", "{\"revision\": 2,}",
                "JSON: parse error at line 1, column 16: syntax error while parsing object key "
                "- unexpected '}'; expected string literal"},
        BadText{"array", "[]", "image: must be a JSON object"},
        BadText{"key_twice", "{\"revision\": 2, \"revision\": 3}",
                "JSON: \"revision\" given twice in one object"}),
    [](const testing::TestParamInfo<BadText> &param) { return std::string(param.param.name); });

// An image has one file for each SFI, 01 to 1E: 30 at most.
TEST(CardImageJson, ThirtyFilesOneForEachSfi)
{
    Json j = default_json();
    j["files"] = Json::array();
    for (int sfi = 1; sfi <= 30; ++sfi) {
        // Room for the digits and the terminating zero, so snprintf() cuts nothing off. The
        // identifiers run from 1001 to 101E: all different, and clear of 2000 and 3F00, which are
        // refused.
        std::array<char, 5> lid{};
        std::snprintf(lid.data(), lid.size(), "%04X", 0x1000 + sfi);
        std::array<char, 3> sfi_hex{};
        std::snprintf(sfi_hex.data(), sfi_hex.size(), "%02X", sfi);
        j["files"].push_back(binary_file(sfi_hex.data(), lid.data(), 4));
    }
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    EXPECT_EQ(image.file_count, 30);
    // The last file given is the last in the image, so the files keep their order and the
    // thirtieth has a place.
    EXPECT_EQ(image.files[29].sfi, 0x1E);
}

// No object of an image has more than 11 members: past 64 the text is
// refused at once, whatever else it holds.
TEST(CardImageJson, AnObjectOfMoreThan64MembersIsRefused)
{
    // 64 is the largest number let through to the checks of the fields, where k0 is then refused
    // as unknown; 65 is the first to be refused for its size. The messages tell the two apart.
    for (const int members : {64, 65, 110991}) {
        SCOPED_TRACE(members);
        std::string text = "{";
        for (int i = 0; i < members; ++i)
            text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
        text += "}";
        CardImage image = marker();
        std::string error;
        EXPECT_FALSE(parse_card_image(text, image, error));
        EXPECT_EQ(error, members <= 64 ? std::string("k0: unknown field")
                                       : "JSON: an object of more than 64 members: not a card "
                                         "image");
        EXPECT_EQ(card_image_json(image), card_image_json(marker()));
    }
    // Two equal keys are found among many, in a nested object too.
    Json j = default_json();
    // The repeated key is put into the text, because a Json object cannot hold the same key twice.
    // The result starts "keys":{"2":{},"x":1,"1": and the original "2" follows, so the two are not
    // neighbours. The search relies on dump() writing no space after the colon.
    std::string text = j.dump();
    const std::string keys = "\"keys\":{";
    text.insert(text.find(keys) + keys.size(), "\"2\":{},\"x\":1,");
    CardImage image;
    std::string error;
    EXPECT_FALSE(parse_card_image(text, image, error));
    EXPECT_EQ(error, "JSON: \"2\" given twice in one object");
}

TEST(CardImageJson, DefaultImageRoundTrips)
{
    const CardImage original = default_card_image();
    const std::string text = card_image_json(original);
    CardImage loaded;
    std::string error;
    ASSERT_TRUE(parse_card_image(text, loaded, error)) << error;
    // The same text again means that nothing the text holds was lost or altered. The contents and
    // the offsets are compared directly as well, since the offsets are not in the text but worked
    // out anew by the load.
    EXPECT_EQ(card_image_json(loaded), text);
    EXPECT_TRUE(loaded.data.bytes == original.data.bytes);
    ASSERT_EQ(loaded.file_count, original.file_count);
    for (std::size_t i = 0; i < loaded.file_count; ++i)
        EXPECT_EQ(loaded.files[i].offset, original.files[i].offset) << i;
}

TEST(CardImageJson, CanonicalFormHasFixedOrderUpperCaseHexAndEveryAccess)
{
    CardImage image = default_card_image();
    image.revision = Revision::r3;
    // The keys are a bit mask in which bit K stands for key K: 0x0A is 2 + 8, bits 1 and 3,
    // written "session:1,3". A mask of 0 names no key and is written as plain "session", as the
    // update of files[1] shows below.
    image.files[0].access[static_cast<std::size_t>(Operation::update)] = {Access::Mode::session,
                                                                          0x0A};
    image.files[1].access[static_cast<std::size_t>(Operation::append)] = {Access::Mode::never, 0};
    const std::string text = card_image_json(image);
    // Compared as text, not as JSON, because the order of members, the indent of two spaces and
    // the line breaks are themselves under test, and parsing would hide them.
    const std::string head = "{\n"
                             "  \"revision\": 3,\n"
                             "  \"serial\": \"00000000C47E15A9\",\n"
                             "  \"aid\": \"315449432E494341\",\n"
                             "  \"startup\": \"0A3C0405141001\",\n"
                             "  \"transaction_counter\": 1000000,\n"
                             "  \"invalidated\": false,\n"
                             "  \"keys\": {\n"
                             "    \"1\": {\n"
                             "      \"kif\": \"30\",\n"
                             "      \"kvc\": \"79\"\n"
                             "    },\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    const Json j = Json::parse(text);
    EXPECT_EQ(j["files"][0].dump(),
              R"({"sfi":"07","lid":"2001","type":"linear","record_size":29,"records":[")" +
                  std::string("0701737475767778797A7B7C7D7E7F808182838485868788898A8B8C8D") +
                  R"("],"access":{"read":"always","update":"session:1,3"}})");
    EXPECT_EQ(j["files"][1]["access"].dump(),
              R"({"read":"always","update":"session","append":"never"})");
    EXPECT_EQ(j["files"][3]["access"].dump(),
              R"({"read":"always","update":"session","increase":"session","decrease":"session"})");
    // The default card has the default SAM, which the canonical text leaves out. The next two
    // checks together ask for exactly one newline at the end and no empty line anywhere.
    EXPECT_FALSE(j.contains("sam"));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

TEST(CardImageJson, RevisionOneHasNoAid)
{
    CardImage image = default_card_image();
    // Both have to change: a revision 1 image that still had an aid would be refused on loading.
    // The default serial already starts with four zero bytes, so it can stay.
    image.revision = Revision::r1;
    image.aid_size = 0;
    const Json j = Json::parse(card_image_json(image));
    EXPECT_FALSE(j.contains("aid"));
    CardImage loaded;
    std::string error;
    ASSERT_TRUE(parse_card_image(j.dump(), loaded, error)) << error;
    EXPECT_EQ(loaded.revision, Revision::r1);
    EXPECT_EQ(loaded.aid_size, 0);
}

TEST(CardImageJson, DefaultsForOmittedFields)
{
    Json j = default_json();
    j.erase("invalidated");
    j["files"][0].erase("access");
    // This replaces the whole access object, so "increase" is the only operation given and the
    // others must fall back to their defaults; "decrease" is checked for that below.
    j["files"][3]["access"] = {{"increase", "session:2"}};
    // Without a record size a counters file gets just what its counters need: three counters of 3
    // bytes make the 9 expected below. A simulated counter has no such default and is refused
    // without one.
    j["files"][3].erase("record_size");
    j["files"][3]["counters"] = {1, 2, 16777215};
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    EXPECT_FALSE(image.data.invalidated);
    const auto &env = image.files[0];
    EXPECT_EQ(env.rule(Operation::read).mode, Access::Mode::always);
    EXPECT_EQ(env.rule(Operation::update).mode, Access::Mode::session);
    EXPECT_EQ(env.rule(Operation::update).keys, 0);
    const auto &counters = image.files[3];
    EXPECT_EQ(counters.type, FileType::counters);
    EXPECT_EQ(counters.record_size, 9);
    EXPECT_EQ(counters.records, 1);
    // "session:2" sets bit 2 of the mask, 1 << 2 = 4. For the update above, where no key was
    // named, the mask is 0.
    EXPECT_EQ(counters.rule(Operation::increase).keys, 0x04);
    EXPECT_EQ(counters.rule(Operation::decrease).mode, Access::Mode::session);
    const auto bytes = image.contents(counters, image.data);
    // Counters are stored in 3 bytes, highest byte first, so 16777215, the largest allowed, is FF
    // FF FF.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()),
              (std::vector<uint8_t>{0, 0, 1, 0, 0, 2, 0xFF, 0xFF, 0xFF}));
    // On a value that is not const, operator[] adds a missing member as null and returns it, so
    // comparing with nullptr is how an absent "sam" is noticed here.
    EXPECT_EQ(Json::parse(card_image_json(image))["sam"], nullptr);
}

TEST(CardImageJson, CountersPastTheGivenOnesAreZeroAndSaved)
{
    Json j = default_json();
    // Ten bytes hold three whole counters of 3 bytes, with one byte over. One counter is given, so
    // the saved list has it and two zeros; the spare byte makes no fourth.
    j["files"][3]["record_size"] = 10;
    j["files"][3]["counters"] = {5};
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    const Json saved = Json::parse(card_image_json(image));
    EXPECT_EQ(saved["files"][3]["record_size"], 10);
    EXPECT_EQ(saved["files"][3]["counters"].dump(), "[5,0,0]");
}

TEST(CardImageJson, LowerCaseHexIsTakenAndWrittenUpperCase)
{
    Json j = default_json();
    j["serial"] = "00000000c47e15a9";
    j["files"][0]["lid"] = "2a01";
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    EXPECT_EQ(image.files[0].lid, 0x2A01);
    const Json saved = Json::parse(card_image_json(image));
    EXPECT_EQ(saved["serial"], "00000000C47E15A9");
    EXPECT_EQ(saved["files"][0]["lid"], "2A01");
}

// Adds two files of different types to the default four and checks where each one's bytes land,
// then what is written back. The second leaves out most of its access conditions, which the saved
// text must give in full.
TEST(CardImageJson, ContentsGoInFileOrder)
{
    Json j = default_json();
    j["files"].push_back(binary_file("1A", "2070", 4));
    j["files"][4]["data"] = "A1B2C3D4";
    j["files"].push_back(Json{{"sfi", "1B"},
                              {"lid", "2071"},
                              {"type", "simulated_counter"},
                              {"record_size", 5},
                              {"counters", {0x123456}},
                              {"access", {{"decrease", "never"}}}});
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    ASSERT_EQ(image.file_count, 6);
    // Each offset is the sum of the sizes before it. The default files have 1, 3, 4 and 1 records
    // of 29 bytes, which gives 29, 116, 232 and 261; the 4 bytes of the binary file lead to 265.
    const std::vector<uint16_t> offsets = {0, 29, 116, 232, 261, 265};
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(image.files[i].offset, offsets[i]) << i;
    // A binary file is kept as a single record as long as the file.
    EXPECT_EQ(image.files[4].record_size, 4);
    EXPECT_EQ(image.files[4].records, 1);
    // The 11 bytes from 261 are the 4 of the binary file, then the 5 of the simulated counter, 12
    // 34 56 and two zeros to fill its record, then 2 past the last file, which must be zero too.
    // The counter 0x123456 is written in decimal below, 1193046.
    const std::vector<uint8_t> tail(image.data.bytes.begin() + 261, image.data.bytes.begin() + 272);
    EXPECT_EQ(tail, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0x12, 0x34, 0x56, 0, 0, 0, 0}));
    const Json saved = Json::parse(card_image_json(image));
    EXPECT_EQ(saved["files"][5].dump(),
              R"({"sfi":"1B","lid":"2071","type":"simulated_counter","record_size":5,)"
              R"("counters":[1193046],"access":{"read":"always","update":"session",)"
              R"("increase":"session","decrease":"never"}})");
    EXPECT_EQ(saved["files"][4]["data"], "A1B2C3D4");
}

TEST(CardImageJson, AnOtherSamIsKeptAndWritten)
{
    Json j = default_json();
    j["sam"] = {{"serial", "0A0B0C0D"},
                {"keys", {{{"kif", "21"}, {"kvc", "79"}}, {{"kif", "30"}, {"kvc", "7A"}}}}};
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    EXPECT_EQ(image.sam.key_count, 2);
    EXPECT_EQ(image.sam.keys[1].kvc, 0x7A);
    // The ordered Json compares members and keys in sequence, so the SAM's keys have to come back
    // in the order given.
    EXPECT_EQ(Json::parse(card_image_json(image))["sam"], j["sam"]);
    // The default SAM, given: the canonical text leaves it out.
    j["sam"] = {{"serial", "12345678"},
                {"keys",
                 {{{"kif", "30"}, {"kvc", "79"}},
                  {{"kif", "21"}, {"kvc", "79"}},
                  {{"kif", "27"}, {"kvc", "79"}}}}};
    // The image still holds the SAM of the first parse. That "sam" is missing from the text
    // afterwards shows that a second parse into the same image replaces the old SAM, its keys
    // included.
    ASSERT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    EXPECT_FALSE(Json::parse(card_image_json(image)).contains("sam"));
}

// Files.

class CardImageFile : public testing::Test {
protected:
    void SetUp() override
    {
        // The directory carries the test's name, so tests of this class that run side by side do
        // not meet in it.
        dir_ = std::filesystem::temp_directory_path() /
               ("talvo_image_test_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was killed never got to TearDown() and may have left files behind. They would
        // upset the tests that list the directory, so it is emptied before use.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(CardImageFile, SaveThenLoad)
{
    const std::string path = (dir_ / "card.json").string();
    std::string error;
    ASSERT_TRUE(save_card_image(path.c_str(), default_card_image(), error)) << error;
    EXPECT_EQ(read_text(path), card_image_json(default_card_image()));
    // The image starts out different from the one on disk, so the comparison below cannot succeed
    // unless the load really fills it.
    CardImage image = marker();
    ASSERT_TRUE(load_card_image(path.c_str(), image, error)) << error;
    EXPECT_EQ(card_image_json(image), card_image_json(default_card_image()));
}

TEST_F(CardImageFile, UnreadableAndUnwritablePathsSayWhy)
{
    // The directory "none" is never made, so both calls fail for the same reason, and the save is
    // shown not to create directories on its own. The part after the colon is the system's message
    // for the error.
    const std::string missing = (dir_ / "none" / "card.json").string();
    CardImage image = marker();
    std::string error;
    EXPECT_FALSE(load_card_image(missing.c_str(), image, error));
    EXPECT_EQ(error, "cannot be read: No such file or directory");
    EXPECT_FALSE(save_card_image(missing.c_str(), default_card_image(), error));
    EXPECT_EQ(error, "cannot be written: No such file or directory");
    EXPECT_EQ(card_image_json(image), card_image_json(marker()));
}

TEST_F(CardImageFile, NoPathIsRefused)
{
    CardImage image = marker();
    std::string error;
    // A null path gets an error of its own, and the image stays as it was, as with any other
    // refused load.
    EXPECT_FALSE(load_card_image(nullptr, image, error));
    EXPECT_EQ(error, "no path");
    EXPECT_FALSE(save_card_image(nullptr, image, error));
    EXPECT_EQ(error, "no path");
    EXPECT_EQ(card_image_json(image), card_image_json(marker()));
}

TEST_F(CardImageFile, AMalformedFileIsRefused)
{
    const std::string path = (dir_ / "card.json").string();
    Json j = default_json();
    j["files"][2]["record_size"] = 300;
    // The stream is a temporary, destroyed at the end of the statement, so the file is written out
    // and closed before the load opens it.
    std::ofstream(path) << j.dump(2);
    CardImage image = marker();
    std::string error;
    EXPECT_FALSE(load_card_image(path.c_str(), image, error));
    EXPECT_EQ(error, "files[2].record_size: must be 1 to 250");
    EXPECT_EQ(card_image_json(image), card_image_json(marker()));
}

TEST_F(CardImageFile, OnlyARegularFileIsRead)
{
    // A directory to begin with; elsewhere than on Windows a device and a FIFO are added.
    std::vector<std::string> paths = {dir_.string()};
#if !defined(_WIN32)
    paths.push_back("/dev/null");
    const std::string fifo = (dir_ / "fifo.json").string();
    // The feeder is given a valid image for the FIFO, so the kind of file is the one ground for
    // refusing it. It is declared at the level of the function and so lives until the loop below
    // has tried the path.
    const FifoFeeder feeder(fifo, card_image_json(default_card_image()));
    ASSERT_TRUE(feeder.made());
    paths.push_back(fifo);
#endif
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        CardImage image = marker();
        std::string error;
        EXPECT_FALSE(load_card_image(path.c_str(), image, error));
        EXPECT_EQ(error, "not a regular file");
        EXPECT_EQ(card_image_json(image), card_image_json(marker()));
    }
}

#if !defined(_WIN32)

// Every file in the directory, as names: a save leaves nothing beside its
// file.
std::vector<std::string> names_in(const std::filesystem::path &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives the entries in no particular order; sorting makes the list fit for
    // comparing with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

// An image of some 16 KB: two binary files of 4096 bytes, each byte `fill`.
std::string large_image_text(const char *fill)
{
    // The default files are dropped first, because two files of 4096 bytes already reach the 8192
    // allowed for all contents. In hex that is 16384 characters, before the rest of the text.
    Json j = default_json();
    j["files"] = Json::array();
    for (const char *lid : {"1001", "1002"}) {
        // The last digit of the identifier picks the SFI, 01 for 1001 and 02 for 1002, so that
        // neither is used twice.
        Json file = binary_file(lid[3] == '1' ? "01" : "02", lid, 4096);
        file["data"] = record_hex(4096, fill);
        j["files"].push_back(file);
    }
    CardImage image;
    std::string error;
    EXPECT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    // The text returned is the canonical one, not j.dump(): it is what a save of the same image
    // writes, so the tests below can compare whole files with it.
    return card_image_json(image);
}

CardImage image_of(const std::string &text)
{
    CardImage image;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT leaves the function with a plain return and so cannot
    // be used in one that returns a value.
    EXPECT_TRUE(parse_card_image(text, image, error)) << error;
    return image;
}

// The save writes a new file and renames it over the old one: the old
// file's permissions stay, a new file has 0644 less the umask, a link stays
// a link to the file it names, and nothing else is left in the directory.
TEST_F(CardImageFile, ASaveReplacesTheFileAndKeepsWhatItWas)
{
    namespace fs = std::filesystem;
    const std::string text = card_image_json(default_card_image());
    const fs::path old_file = dir_ / "old.json";
    std::ofstream(old_file) << "old";
    // 0600 differs from what a new file would get, 0644 less the umask, wherever the umask lets
    // group or others read. The check after the save then tells kept permissions from fresh ones.
    fs::permissions(old_file, fs::perms::owner_read | fs::perms::owner_write);
    std::string error;
    ASSERT_TRUE(save_card_image(old_file.string().c_str(), default_card_image(), error)) << error;
    EXPECT_EQ(read_text(old_file), text);
    EXPECT_EQ(fs::status(old_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    // 0644 less 0027 is 0640: the owner reads and writes, the group reads, others have nothing.
    const mode_t mask = umask(0027);
    const fs::path new_file = dir_ / "new.json";
    const bool saved = save_card_image(new_file.string().c_str(), default_card_image(), error);
    // The umask belongs to the whole process, so it is put back before the result is checked. A
    // failing ASSERT returns at once and would leave it changed for the tests that follow.
    umask(mask);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(fs::status(new_file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const fs::path link = dir_ / "link.json";
    // The target is relative and is looked up from the link's own directory. A save that renamed
    // its new file over the path it was given would turn the link into a regular file and leave
    // old.json with its old text; the checks below rule out both.
    fs::create_symlink("old.json", link);
    std::ofstream(old_file) << "old again";
    ASSERT_TRUE(save_card_image(link.string().c_str(), default_card_image(), error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_text(old_file), text);
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.json", "new.json", "old.json"}));
}

// A disk that fills under the save: the old file is as it was, byte for
// byte, and the failure says why.
TEST_F(CardImageFile, ASaveOnAFullDiskLeavesTheOldFileWhole)
{
    const std::string path = (dir_ / "card.json").string();
    const std::string old_text = large_image_text("11");
    std::ofstream(path, std::ios::binary) << old_text;
    // The new text is over 16 KB, well past the limit of 4096, so the write fails before it is
    // complete. The lambda returns the reason as its result, or "saved" if the save went through,
    // which then fails the comparison below.
    const std::string error = file_limit::save_with_limit(4096, [&] {
        std::string why;
        return save_card_image(path.c_str(), image_of(large_image_text("22")), why)
                   ? std::string("saved")
                   : why;
    });
    EXPECT_EQ(error, "cannot be written: File too large");
    const std::string now = read_text(path);
    // Compared with == inside EXPECT_TRUE so that a failure prints the size found and not two
    // texts of 16 KB.
    EXPECT_TRUE(now == old_text) << "the old file changed: " << now.size() << " bytes";
    // The unfinished new file must be gone as well: a failed save cleans up after itself.
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"card.json"}));
}

// A writer killed at any moment of its saves: the file is always one whole
// image, the old or the new, never a part.
TEST_F(CardImageFile, AKilledSaveLeavesTheOldFileOrTheNew)
{
    const std::string path = (dir_ / "card.json").string();
    const std::array<std::string, 2> texts = {large_image_text("33"), large_image_text("44")};
    // The file starts as one of the two whole images, so the check also holds if the child is
    // killed before its first save is done.
    std::ofstream(path, std::ios::binary) << texts[0];
    // Both images are made before the fork, so the child does nothing but save and more of the
    // kills fall within a save.
    const std::array<CardImage, 2> images = {image_of(texts[0]), image_of(texts[1])};
    // A fixed seed gives the same series of delays on each run, though where in a save the kill
    // falls still depends on the machine.
    unsigned seed = 12345;
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string why;
            // The loop has no end: the child leaves it by being killed and so never goes on to run
            // the rest of the tests as a second copy. It starts at 1, so the very first save
            // replaces texts[0] with the other image.
            for (std::size_t i = 1;; ++i)
                save_card_image(path.c_str(), images[i % 2], why);
        }
        seed = seed * 1103515245u + 12345u;
        // The delay is 200 to 5199 microseconds. In the first round the seed becomes 3554416254;
        // shifted right by 8 that is 13884438, the remainder by 5000 is 4438, and the wait is 4638
        // microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + (seed >> 8) % 5000));
        // SIGKILL cannot be caught, so the child gets no chance to finish or undo the save it is
        // in.
        kill(child, SIGKILL);
        int status = 0;
        // The file is read after the child is known to be gone; until then it might still replace
        // it. The wait also clears away the dead process, one for each round.
        waitpid(child, &status, 0);
        const std::string now = read_text(path);
        EXPECT_TRUE(now == texts[0] || now == texts[1])
            << "round " << round << ": " << now.size() << " bytes";
    }
}

#endif

// The images in docs/cards.

const std::vector<std::string> kShipped = {"default",          "revision1", "revision2",
                                           "revision3",        "pin",       "stored-value",
                                           "stored-value-rev2"};

TEST(ShippedImages, DefaultJsonIsTheBuiltInCard)
{
    const std::filesystem::path path = cards_dir() / "default.json";
    // TALVO_WRITE_DEFAULT_CARD=1 writes it anew, after a change to the
    // built-in card.
    if (std::getenv("TALVO_WRITE_DEFAULT_CARD") != nullptr) {
        // Any value turns this on, 0 or an empty one included, since the test is whether the
        // variable is set. The file is written before the comparison below, which then reads the
        // new one.
        std::string error;
        ASSERT_TRUE(save_card_image(path.string().c_str(), default_card_image(), error)) << error;
    }
    EXPECT_EQ(read_text(path), card_image_json(default_card_image()))
        << "docs/cards/default.json differs from default_card_image(): run this test with "
           "TALVO_WRITE_DEFAULT_CARD=1 to write it again";
}

TEST(ShippedImages, EachLoadsAndIsInCanonicalForm)
{
    for (const std::string &name : kShipped) {
        SCOPED_TRACE(name);
        const std::string path = (cards_dir() / (name + ".json")).string();
        CardImage image;
        std::string error;
        ASSERT_TRUE(load_card_image(path.c_str(), image, error)) << error;
        // Loading is not enough: the file must be, byte for byte, what a save would write. An
        // image edited by hand with other spacing, lower case hex or an omitted default fails here
        // until it is saved again.
        EXPECT_EQ(card_image_json(image), read_text(path));
    }
}

TEST(ShippedImages, RevisionsAreAsNamed)
{
    for (int rev = 1; rev <= 3; ++rev) {
        SCOPED_TRACE(rev);
        const std::string path =
            (cards_dir() / ("revision" + std::to_string(rev) + ".json")).string();
        CardImage image;
        std::string error;
        ASSERT_TRUE(load_card_image(path.c_str(), image, error)) << error;
        EXPECT_EQ(static_cast<int>(image.revision), rev);
        // The aid is missing exactly when the revision is 1, so this one check covers both
        // directions.
        EXPECT_EQ(image.aid_size == 0, rev == 1);
        // Each of the three has a serial other than the built-in card's.
        EXPECT_NE(image.serial, default_card_image().serial);
        EXPECT_EQ(image.keys[0].kif, 0x21);
        EXPECT_EQ(image.keys[1].kif, 0x27);
        EXPECT_EQ(image.keys[2].kif, 0x30);
        // find_sfi() returns null for an SFI the image does not have. The number is printed as an
        // int because a uint8_t would go to the stream as a character.
        for (const uint8_t sfi : {0x07, 0x08, 0x09, 0x19, 0x1E})
            EXPECT_NE(image.find_sfi(sfi), nullptr) << int{sfi};
    }
}

// The PIN card: revision 3, application type 25 (PIN and the ratification
// command), PIN "1234", the contract list changed once the PIN is presented.
TEST(ShippedImages, PinCardIsAsNamed)
{
    const std::string path = (cards_dir() / "pin.json").string();
    CardImage image;
    std::string error;
    ASSERT_TRUE(load_card_image(path.c_str(), image, error)) << error;
    EXPECT_EQ(image.revision, Revision::r3);
    // The third byte is the application type: 25 has bit 01 set, which is why this image must have
    // a "pin" member to load at all.
    EXPECT_EQ(image.startup[2], 0x25);
    EXPECT_EQ(image.data.pin.code, (std::array<uint8_t, 4>{0x31, 0x32, 0x33, 0x34}));
    EXPECT_EQ(image.data.pin.attempts, 3);
    EXPECT_EQ(image.keys[0].kif, 0x21);
    EXPECT_EQ(image.keys[1].kif, 0x27);
    EXPECT_EQ(image.keys[2].kif, 0x30);
    for (const auto &key : image.keys)
        EXPECT_EQ(key.kvc, 0x79);
    // ASSERT here, unlike in the test above, since the file with SFI 1E is used through the
    // returned pointer right after and must not be null.
    for (const uint8_t sfi : {0x07, 0x08, 0x09, 0x19, 0x1E})
        ASSERT_NE(image.find_sfi(sfi), nullptr) << int{sfi};
    EXPECT_EQ(image.find_sfi(0x1E)->rule(Operation::update).mode, Access::Mode::pin);
    EXPECT_EQ(card_image_json(image).find("\"sam\""), std::string::npos);
}

// "pin" comes after "invalidated" and before "keys"; its attempts are saved.
TEST(CardImageJson, PinIsWrittenAfterInvalidated)
{
    Json j = default_json();
    j["startup"] = "0A3C0505141001";
    // The member is added at the end of the object and in lower case, so the place and the upper
    // case found below come from the writer and not from the input.
    j["pin"] = {{"code", "0a0b0c0d"}, {"attempts", 1}};
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_card_image(j.dump(), image, error)) << error;
    EXPECT_EQ(image.data.pin.attempts, 1);
    const std::string text = card_image_json(image);
    // The stretch of text runs from "invalidated" to "keys" without a gap, so it fixes the
    // neighbours on both sides as well as the indent. One attempt, not the full three, shows that
    // the number left is what gets written.
    EXPECT_NE(text.find("  \"invalidated\": false,\n  \"pin\": {\n    \"code\": \"0A0B0C0D\",\n"
                        "    \"attempts\": 1\n  },\n  \"keys\": {"),
              std::string::npos)
        << text;
    EXPECT_EQ(card_image_json(default_card_image()).find("\"pin\""), std::string::npos);
}

}  // namespace
