// A card image: everything that makes one virtual Calypso card (its revision,
// identity, keys, files and their contents) and the SAM it is used with.
//
// Plain data in fixed storage, so that the card can copy its changeable part
// at a session's open (anti-tearing) without allocating. Loaded from and saved
// to JSON by card_image_reader.cpp and card_image_writer.cpp; the built-in
// default is default_card_image().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "calypso/application_type.h"
#include "calypso/file_identifiers.h"
#include "cardsim/image/whole_file.h"
#include "cardsim/text/access_text.h"

namespace talvolink::sim {

// The longest file taken as a card image: far more than the largest valid
// one, so that reading a wrong file ends.
inline constexpr std::size_t kMaxImageText = 1 << 20;

inline constexpr std::size_t kMaxFiles = 30;     // SFIs 01 to 1E, each file its own
inline constexpr std::size_t kFileBytes = 8192;  // all files' contents together
inline constexpr std::size_t kMaxAid = 16;
inline constexpr std::size_t kMaxSamKeys = 8;
inline constexpr std::size_t kKeyIndexes = 3;  // 1 personalization, 2 load, 3 debit
inline constexpr std::size_t kMaxRecords = 250;
inline constexpr std::size_t kMaxRecordSize = 250;
inline constexpr uint32_t kMaxTransactionCounter = 0xFFFFFF;

enum class Revision : uint8_t { r1 = 1, r2 = 2, r3 = 3 };

// The EF type codes a card gives in its file control parameters.
enum class FileType : uint8_t {
    binary = 0x01,
    linear = 0x02,
    cyclic = 0x04,
    simulated_counter = 0x08,  // a linear file of one record, addressed as counter 0
    counters = 0x09,           // one record of 3-byte counters, counter 1 at offset 0
};

// The operations a file's access conditions rule, in this order.
enum class Operation : uint8_t { read, update, append, increase, decrease };
inline constexpr std::size_t kOperations = 5;

struct Access {
    using Mode = AccessMode;
    Mode mode = Mode::always;
    // In a session: the key indexes that may do it, bit k for key index k
    // (bits 1 to 3); 0 for any.
    uint8_t keys = 0;
};

struct FileDef {
    uint8_t sfi = 0;   // 1..30
    uint16_t lid = 0;  // its file identifier
    FileType type = FileType::linear;
    // Records: record_size bytes each, `records` of them. Binary: record_size
    // is the file size and records is 1.
    uint16_t record_size = 0;
    uint8_t records = 0;
    std::array<Access, kOperations> access{};
    // Where its contents start in CardData::bytes: records * record_size
    // bytes, record 1 first (for a cyclic file record 1 is the newest).
    uint16_t offset = 0;

    std::size_t size() const { return std::size_t{record_size} * records; }
    const Access &rule(Operation op) const { return access[static_cast<std::size_t>(op)]; }
};

struct KeyRef {
    uint8_t kif = 0;
    uint8_t kvc = 0;
};

inline constexpr uint8_t kPinAttempts = 3;  // a PIN's attempts when not blocked

// The card's PIN (cards whose application type has bit 01). The attempts
// left: 3 after a correct presentation, one less per wrong one, 0 blocked.
struct Pin {
    std::array<uint8_t, 4> code{};
    uint8_t attempts = kPinAttempts;
};

// The application type's bits (startup[2]); a stored value's purse (bit 02)
// keeps its logs in the cyclic files SFI 14 (reloads) and 15 (debits and
// undebits).
using calypso::kAppTypeExtended;
using calypso::kAppTypePin;
using calypso::kAppTypePki;
using calypso::kAppTypeStoredValue;
using calypso::kSfiDebitLog;
using calypso::kSfiReloadLog;
inline constexpr std::size_t kReloadLogSize = 22;  // a reload log entry
inline constexpr std::size_t kDebitLogSize = 19;   // a debit log entry
inline constexpr int32_t kMinBalance = -8388608;   // a signed 3-byte amount
inline constexpr int32_t kMaxBalance = 8388607;
struct StoredValue {
    int32_t balance = 0;
    uint16_t transaction_number = 0;          // the SV transaction number, + 1 per operation
    std::array<uint8_t, 3> last_signature{};  // the last operation's SignatureLo
};

// What a session changes: copied at the open, committed at a successful
// close, dropped otherwise. The PIN's attempts are written to the committed
// data at once, in a session too: a torn session gives none back.
struct CardData {
    std::array<uint8_t, kFileBytes> bytes{};
    bool invalidated = false;
    Pin pin{};
    StoredValue sv{};
};

struct SamImage {
    std::array<uint8_t, 4> serial{};
    std::array<KeyRef, kMaxSamKeys> keys{};  // the work keys it holds
    uint8_t key_count = 0;                   // DIGEST INIT's key number n is keys[n - 1]
};

struct CardImage {
    Revision revision = Revision::r2;
    std::array<uint8_t, 8> serial{};
    std::array<uint8_t, kMaxAid> aid{};
    uint8_t aid_size = 0;
    // Buffer size indicator, platform, application type, subtype, software
    // issuer, version, revision.
    std::array<uint8_t, 7> startup{};
    // Decreases at each open; the open is refused with 6900 at 0. Outside
    // CardData: a torn session has still used its value.
    uint32_t transaction_counter = 0;
    std::array<KeyRef, kKeyIndexes> keys{};  // keys[i] is key index i + 1
    std::array<FileDef, kMaxFiles> files{};
    uint8_t file_count = 0;
    CardData data{};
    SamImage sam{};

    std::span<const uint8_t> aid_bytes() const { return std::span(aid).first(aid_size); }
    // Application type bit 02, on revisions 2 and 3 (revision 1 cards do not
    // give it that meaning).
    bool has_stored_value() const
    {
        return revision != Revision::r1 && (startup[2] & kAppTypeStoredValue) != 0;
    }
    std::span<const FileDef> file_defs() const { return std::span(files).first(file_count); }
    // The file with this SFI (1..30) or LID; null when there is none.
    const FileDef *find_sfi(uint8_t sfi) const;
    const FileDef *find_lid(uint16_t lid) const;
    // The bytes of one file in the given data (the committed data or a
    // session's copy).
    std::span<uint8_t> contents(const FileDef &file, CardData &in) const;
    std::span<const uint8_t> contents(const FileDef &file, const CardData &in) const;
};

// The built-in card: revision 2, serial 00 00 00 00 C4 7E 15 A9, AID
// "1TIC.ICA", one key (KIF 30, KVC 79) under all three key indexes, files
// 07 environment (1 record), 08 event log (cyclic, 3), 09 contracts (4),
// 19 counters (1 record of 29 bytes), 29-byte records holding s, r, then
// (s * 16 + r + i) mod 256 for i = 2 to 28 (the counters record's last two
// bytes, past its 9 counters, zero); reads always allowed, changes in a
// session only; transaction counter 1000000; SAM serial 12345678 holding
// KIF 30, 21 and 27 (key numbers 1 to 3), all KVC 79.
CardImage default_card_image();

// JSON (card_image_reader.cpp, card_image_writer.cpp). On failure `error`
// names the field and why, e.g. "files[2].record_size: must be 1 to 250",
// and `out` is left as it was.
bool parse_card_image(std::string_view json, CardImage &out, std::string &error);
// A file that is not a regular one is refused ("not a regular file"), as is
// one of more than kMaxImageText bytes; id: the file's identity (the same
// file under every path); fault: whether the file could not be read or is
// no card image (FileFault::unreadable or malformed).
bool load_card_image(const char *path, CardImage &out, std::string &error);
bool load_card_image(const char *path, CardImage &out, FileId &id, std::string &error);
bool load_card_image(const char *path, CardImage &out, FileId &id, std::string &error,
                     FileFault &fault);
// The image as JSON text in the canonical form (fixed key order, upper-case
// hex), so that two images of the same card compare equal as text.
std::string card_image_json(const CardImage &image);
// Writes the canonical text to path by replace_whole_file (whole_file.h):
// the old file stays whole until the new one is; error "cannot be written:
// WHY" on failure.
bool save_card_image(const char *path, const CardImage &image, std::string &error);

}  // namespace talvolink::sim
