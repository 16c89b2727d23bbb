// The documents of the commands that take --json, field by field as
// docs/tool.md lists them: bytes in hex as card images hold them, numbers
// as numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "card_dump.h"
#include "card_steps.h"
#include "json_output.h"
#include "readers.h"

namespace cli {

// serial: the serial number and the application of the FCI.
Json serial_json(const std::array<uint8_t, 8> &serial, const dump::Fci &fci);

// read: the file and its records, each with the status word that gave it.
struct ReadRecord {
    uint8_t record;
    Answer answer;
};
Json read_json(uint8_t sfi, std::span<const ReadRecord> records);

// readers: the backend and its readers, in its order.
Json readers_json(const std::string &backend, std::span<const ReaderInfo> readers);

// watch: one event. reader empty: none ("no_reader"); event "found", "card
// present", ... as its line tells it, blanks made underscores.
Json watch_event_json(const std::string &time, std::string_view reader, std::string_view event,
                      std::span<const uint8_t> atr, const std::array<uint8_t, 8> *serial);

// sv: the purse and its logs.
struct SvFacts {
    std::array<uint8_t, 8> serial{};
    int32_t balance = 0;
    uint16_t transaction_number = 0;
    uint8_t load_kvc = 0, debit_kvc = 0;
    std::vector<Bytes> reload_log, debit_log;
};
Json sv_json(const SvFacts &facts);

// session: what its steps learnt; with --pin, the PIN verified; with
// --sv-debit, the debit.
struct SvDebitDone {
    int32_t balance_before = 0;
    int32_t amount = 0;
    uint16_t transaction_number = 0;  // the purse's, before the debit
    std::array<uint8_t, 3> signature{};
};
Json session_json(const SessionSteps &steps, bool pin_verified,
                  const std::optional<SvDebitDone> &sv_debit);

// dump: what the text tree tells, in the card image's names.
Json dump_json(const dump::CardDump &card);

}  // namespace cli
