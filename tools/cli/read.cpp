// read: one record of the card, or all of a file's, outside a session, each
// as long as the card gives it (Le 00).
#include <CLI/CLI.hpp>

#include <array>
#include <string>
#include <vector>

#include "calypso.h"
#include "card_steps.h"
#include "command.h"
#include "json_documents.h"
#include "open_reader.h"
#include "output.h"
#include "status_text.h"

namespace cli {
namespace {

struct ReadRequest {
    std::string sfi_text, record_text;  // as given
    RecordRef record;                   // record 0: all
};
ReadRequest read_request;

void arguments(CLI::App &sub)
{
    sub.add_option("SFI", read_request.sfi_text, "Short file identifier, hex")
        ->type_name("SFI")
        ->required();
    sub.add_option("RECORD", read_request.record_text,
                   "Record number, decimal; all: every record of the file")
        ->type_name("N|all")
        ->required();
    add_json_option(sub);
}

bool check(const Parsed &, int &exit_code)
{
    ReadRequest &r = read_request;
    if (!option_value(exit_code, "SFI", r.sfi_text, parse_sfi(r.sfi_text, r.record.sfi)))
        return false;
    if (r.record_text == "all") {
        r.record.record = 0;
        return true;
    }
    return option_value(exit_code, "RECORD", r.record_text,
                        parse_record(r.record_text, r.record.record));
}

// Records 1, 2, ... until the card has no more (6A83 after the first), each
// "N: DATA  SW". Another status word ends it, left in answer (the first
// record's refusal shown as read shows it); false when the card cannot be
// reached. Each record read is kept in records.
bool read_all(uint8_t sfi, Answer &answer, std::vector<ReadRecord> &records)
{
    for (unsigned n = 1; n <= 255; ++n) {
        const RecordAction read{RecordAction::Kind::Read, sfi, static_cast<uint8_t>(n), {}, 0};
        if (!exchange_apdu(record_apdu(read), answer))
            return false;
        if (answer.sw == kSwRecordNotFound && n > 1) {
            answer.sw = kSwSuccess;
            return true;
        }
        if (answer.sw != kSwSuccess) {
            if (n > 1)
                say("%u: %s", n, answer_text(answer).c_str());
            else
                say("%s", answer_text(answer).c_str());
            return true;
        }
        say("%u: %s", n, answer_text(answer).c_str());
        records.push_back({static_cast<uint8_t>(n), answer});
    }
    return true;
}

int run(const Options &options)
{
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect_card(serial))
        return kExitFailure;
    Answer answer;
    const RecordRef &record = read_request.record;
    const RecordAction read{RecordAction::Kind::Read, record.sfi, record.record, {}, 0};
    bool ok = false;
    std::vector<ReadRecord> records;
    if (record.record == 0) {
        ok = read_all(record.sfi, answer, records);
    } else {
        ok = exchange_apdu(record_apdu(read), answer);
        if (ok)
            say("%s", answer_text(answer).c_str());
        records.push_back({record.record, answer});
    }
    const bool released = release_card();
    if (ok && answer.sw != kSwSuccess)
        complain("the card refused the read: status word %s", describe_sw(answer.sw).c_str());
    const bool read_ok = ok && released && answer.sw == kSwSuccess;
    if (read_ok && json_output())
        write_json(read_json(record.sfi, records));
    return exit_code(read_ok);
}

}  // namespace

extern constexpr Command read_command{
    .name = "read",
    .help = "Connect and read a record, or every record of a file",
    .options = kCardCommand,
    .arguments = arguments,
    .check = check,
    .run = run,
};

}  // namespace cli
