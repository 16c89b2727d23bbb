// read: one record of the card, outside a session.
#include <CLI/CLI.hpp>

#include <array>
#include <string>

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
    RecordRef record;
};
ReadRequest read_request;

void arguments(CLI::App &sub)
{
    sub.add_option("SFI", read_request.sfi_text, "Short file identifier, hex")
        ->type_name("SFI")
        ->required();
    sub.add_option("RECORD", read_request.record_text, "Record number, decimal")
        ->type_name("N")
        ->required();
    add_json_option(sub);
}

bool check(const Parsed &, int &exit_code)
{
    ReadRequest &r = read_request;
    return option_value(exit_code, "SFI", r.sfi_text, parse_sfi(r.sfi_text, r.record.sfi)) &&
           option_value(exit_code, "RECORD", r.record_text,
                        parse_record(r.record_text, r.record.record));
}

int run(const Options &options)
{
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect_card(serial))
        return kExitFailure;
    Answer answer;
    const RecordRef &record = read_request.record;
    const RecordAction read{RecordAction::Kind::Read, record.sfi, record.record, {}};
    const bool ok = exchange_apdu(record_apdu(read), answer);
    if (ok)
        say("%s", answer_text(answer).c_str());
    const bool released = release_card();
    if (ok && answer.sw != kSwSuccess)
        complain("the card refused the read: status word %s", describe_sw(answer.sw).c_str());
    const bool read_ok = ok && released && answer.sw == kSwSuccess;
    if (read_ok && json_output())
        write_json(read_json(record.sfi, std::array{ReadRecord{record.record, answer}}));
    return exit_code(read_ok);
}

}  // namespace

extern constexpr Command read_command{
    .name = "read",
    .help = "Connect and read a record",
    .options = kCardCommand,
    .arguments = arguments,
    .check = check,
    .run = run,
};

}  // namespace cli
