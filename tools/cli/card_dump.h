// What dump reads of a card, and the answers it reads it from: the FCI of the
// application, the file control parameters (FCP) of the DF and of each EF,
// the EF list, the open-session answer, counters. Pure decoding and the
// printed tree; dump.cpp talks to the card.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calypso.h"
#include "values.h"

namespace cli::dump {

// EF type codes of the FCP.
enum class EfType : uint8_t {
    binary = 0x01,
    linear = 0x02,
    cyclic = 0x04,
    simulated_counter = 0x08,
    counters = 0x09,
};

// The operations an EF's access conditions rule, in the order they are told.
enum class Operation : uint8_t { read, update, append, increase, decrease };

// One operation's access condition: FCP access byte 00 always, 10 in a
// session, 20 once the PIN is presented, 1F never; the key byte's bit k
// allows key index k (1 to 3), 00 any key.
struct Rule {
    enum class Mode : uint8_t { always, session, never, pin, unknown };
    Mode mode = Mode::unknown;
    uint8_t keys = 0;  // bits 1 to 3; 0: any key
    uint8_t access = 0, key_byte = 0;
};

Rule rule_of(uint8_t access, uint8_t key_byte);
// "always", "never", "pin", "session", "session:1,3"; an unknown one "unknown
// 43/02" (access byte/key byte).
std::string rule_text(const Rule &rule);

// An EF's control parameters.
struct FileInfo {
    uint8_t sfi = 0;
    uint16_t lid = 0;
    uint8_t type = 0;          // EfType code, or an unknown one
    uint16_t record_size = 0;  // binary: the file size
    uint8_t records = 0;       // binary: 1
    std::array<uint8_t, 4> access{}, key_bytes{};

    bool known_type() const;
    bool has_records() const { return type != static_cast<uint8_t>(EfType::binary); }
};

// The operations that apply to an EF of that type, in the order told, and the
// FCP group of each (0 read, 1 update, 2 append or decrease, 3 increase).
struct OperationGroup {
    Operation operation;
    uint8_t group;
};
std::span<const OperationGroup> operations_of(uint8_t type);
Rule rule_for(const FileInfo &file, Operation operation);
const char *operation_name(Operation operation);

// The application DF's control parameters.
struct DfInfo {
    uint16_t lid = 0;
    bool invalidated = false;
    std::array<uint8_t, 3> kif{}, kvc{};  // key indexes 1, 2, 3
};

// The FCI of SELECT APPLICATION: DF name (84), serial number (C7), startup
// information (53).
struct Fci {
    Bytes aid;
    std::array<uint8_t, 8> serial{};
    std::array<uint8_t, 7> startup{};
};

// The selection TALVO_Calypso_Connect makes: CLA 94, SELECT, P1 04 (by DF
// name), P2 00, Lc 08, "1TIC.ICA", Le 00. Sent again, it gives the FCI.
inline constexpr std::array<uint8_t, 14> kSelectApplication = {
    // CLA INS P1 P2 Lc
    kClassCalypso, kInsSelect, 0x04, 0x00, 0x08,
    // "1TIC.ICA"
    0x31, 0x54, 0x49, 0x43, 0x2E, 0x49, 0x43, 0x41,
    // Le
    0x00};

// SELECT FILE of the current DF (P1 09, data 00 00, Le 00) in a class: its
// file control parameters carry the KIF and KVC of key indexes 1 to 3.
constexpr std::array<uint8_t, 8> select_current_df(uint8_t cla)
{
    return {cla, kInsSelect, 0x09, 0x00, 0x02, 0x00, 0x00, 0x00};
}

// Each returns an empty string, or why the answer data is not one.
std::string parse_fci(std::span<const uint8_t> data, Fci &fci);
// `85 17` then 23 bytes; the LID at bytes 21-22 on revision 3, 20-21 before.
std::string parse_df_fcp(std::span<const uint8_t> data, unsigned revision, DfInfo &df);
std::string parse_ef_fcp(std::span<const uint8_t> data, unsigned revision, FileInfo &file);
// GET DATA EF list: `C0 L`, then per EF `C1 06 LID(2) SFI type size records`.
// Access conditions are not in it.
std::string parse_ef_list(std::span<const uint8_t> data, std::vector<FileInfo> &files);

// A revision 1 card's answer to reset: 20 bytes, 3B 8F 80 01 80 5A, startup
// bytes 1-6, the serial number's last 4 bytes, 82 90 00, TCK. False for
// another one.
bool parse_revision1_atr(std::span<const uint8_t> atr, std::array<uint8_t, 8> &serial,
                         std::array<uint8_t, 7> &startup);

// Revision from the application type (startup byte 2): 01h-1Fh 2, from 20h 3;
// 0 for 00h (no Calypso application).
unsigned revision_of(const std::array<uint8_t, 7> &startup);
// Class of the card's commands: 00 on revision 3, 94 before.
uint8_t class_of(unsigned revision);

// The transaction counter in an open answer that read no record: revision 1
// TC(3) rand(1) [2], revision 2 (P1 80h form) KVC(1) TC(3) rand(1) [2],
// revision 3 TC(3) rand(1) ratification(1) KIF KVC Ld(0).
std::string parse_open_answer(std::span<const uint8_t> data, unsigned revision, uint32_t &tc);

// The 3-byte big-endian counters of a counters record (bytes past the last
// whole counter left out).
std::vector<uint32_t> counters_of(std::span<const uint8_t> record);

enum class ReadState : uint8_t {
    read,           // contents holds it
    never,          // its read is never allowed
    refused,        // the card refused a read: sw
    no_session,     // it needs a session the card did not open
    unknown_type,   // not a type dump knows how to read
    no_parameters,  // its control parameters could not be read
};

struct FileDump {
    FileInfo info;
    ReadState state = ReadState::no_session;
    uint16_t sw = kSwNone;
    Bytes contents;  // records one after the other, record 1 first; or the binary bytes
};

// Everything dump learnt of a card; a part the card did not give is empty,
// with the status word of the refusal.
struct CardDump {
    std::array<uint8_t, 8> serial{};
    unsigned revision = 1;
    bool has_fci = false;
    uint16_t select_sw = kSwNone;  // of SELECT APPLICATION
    Fci fci;                       // with no FCI: the startup bytes 1-6 of the ATR
    Bytes atr;                     // a revision 1 card's, on a contact channel
    bool invalidated = false;
    std::optional<uint32_t> transaction_counter;
    uint16_t open_sw = kSwNone;  // when there is no transaction counter
    std::optional<DfInfo> df;
    uint16_t df_sw = kSwNone;
    std::vector<FileDump> files;
};

// The tree printed: the card, its transaction counter and keys, the DF, each
// EF with its records.
std::vector<std::string> tree_lines(const CardDump &card);

// "EF 2001 (SFI 07)"
std::string file_name(const FileInfo &file);

// Hex digits without separators.
std::string packed_hex(std::span<const uint8_t> bytes);

}  // namespace cli::dump
