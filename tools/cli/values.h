// The command line's values, from text to what the commands use. Each parser
// returns an empty string on success, else what was wrong (for a message
// "OPTION VALUE: what"), and leaves its output alone on failure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cardsim/text/escaped_text.h"

namespace cli {

using Bytes = std::vector<uint8_t>;

// SFIs are 5 bits; 31 is reserved.
inline constexpr unsigned kMaxSfi = 30;
// The open command carries its record number in 5 bits of P1.
inline constexpr unsigned kMaxOpenRecord = 31;
// The usual record size: what a record command asks for when the card does
// not tell its files' sizes.
inline constexpr uint8_t kRecordSize = 29;
// The longest record data a card image allows (a revision 3 payload).
inline constexpr std::size_t kMaxRecordData = 250;
// Key indexes of the open command: 1 issuer, 2 load, 3 debit.
inline constexpr unsigned kMaxKeyIndex = 3;
inline constexpr uint8_t kDebitKeyIndex = 3;

struct RecordRef {
    uint8_t sfi = 0;
    uint8_t record = 0;
};

// A card file command of a session: read or update a record, append one,
// increase or decrease a counter.
struct RecordAction {
    enum class Kind { Read, Update, Append, Increase, Decrease } kind;
    uint8_t sfi;
    uint8_t record;  // the counter's number for Increase and Decrease; not used by Append
    Bytes data;      // Update and Append: the record's bytes; Increase, Decrease: the 3-byte amount
    uint8_t length = kRecordSize;  // Read: the Le sent (0: the card's own length)
};

enum class Target { Card, Sam };

struct ForcedSw {
    Target target;
    uint8_t cla;
    uint8_t ins;
    uint16_t sw;
};

struct FailingCall {
    uint32_t nth;
    int16_t status;
};

// A text as messages show it: each byte outside printable ASCII as \xNN (a
// NUL, a control character, a terminal escape), so that a message shows
// the whole input and only the input.
using talvolink::sim::escaped;
// A value as messages show it: escaped, a long one cut to its first 40
// bytes.
std::string shown(std::string_view text);

// SFI in hex, 1 to 30.
std::string parse_sfi(std::string_view text, uint8_t &sfi);
// Record number in decimal, 1 to max.
std::string parse_record(std::string_view text, uint8_t &record, unsigned max = 255);
// "SFI:RECORD" (hex:decimal).
std::string parse_record_ref(const std::string &text, RecordRef &ref, unsigned max_record = 255);
// --read SFI:RECORD, --update SFI:RECORD:HEX, --append SFI:HEX (the data 1
// to 250 bytes, as given: fill_record fills it to its record's size),
// --increase and --decrease SFI:COUNTER:AMOUNT (the counter's number in
// decimal, 0 for a simulated counter; the amount in decimal, 0 to 16777215).
std::string parse_record_action(RecordAction::Kind kind, const std::string &text,
                                RecordAction &action);
// One byte in hex ("30", "0x30").
std::string parse_hex_byte(std::string_view text, uint8_t &byte);
// A command APDU in hex (parse_hex): 1 to TALVOLINK_MAX_APDU bytes.
std::string parse_apdu(std::string_view text, Bytes &apdu);
// "card:94:B2:6A82", "sam:94:84:6985" (hex).
std::string parse_forced_sw(const std::string &text, ForcedSw &rule);
// "N:STATUS": N decimal from 1, STATUS a non-zero signed decimal or a status
// name ("TALVOLINK_E_MUTE").
std::string parse_failing_call(const std::string &text, FailingCall &rule);
// 16 bytes in hex (parse_hex).
std::string parse_key(std::string_view text, std::array<uint8_t, 16> &key);

// One APDU of a script, with the line it came from.
struct ScriptLine {
    unsigned number;
    bool to_sam;
    Bytes apdu;
};

// Reads a script: one APDU per line in hex (parse_hex), "sam:" before
// one for the SAM, "#" to the end of a line a comment, blank lines skipped.
// Returns "line N: what" for the first line that is none of these.
std::string parse_script(std::string_view text, std::vector<ScriptLine> &lines);

}  // namespace cli
