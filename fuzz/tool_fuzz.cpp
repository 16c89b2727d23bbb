// The tool's command-line parsing: hex texts, colon-separated fields with the
// numbers in them, the option values and scripts.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fields.h"
#include "hex.h"
#include "talvolink.h"
#include "values.h"

namespace {

void check(bool holds)
{
    if (!holds)
        std::abort();
}

// Every parser of a value: on success what it gives is in range.
void parse_values(const std::string &text)
{
    cli::Bytes apdu;
    if (cli::parse_apdu(text, apdu).empty())
        check(!apdu.empty() && apdu.size() <= TALVOLINK_MAX_APDU);
    using Kind = cli::RecordAction::Kind;
    for (const auto kind :
         {Kind::Read, Kind::Update, Kind::Append, Kind::Increase, Kind::Decrease}) {
        cli::RecordAction action{};
        if (cli::parse_record_action(kind, text, action).empty()) {
            check(action.sfi >= 1 && action.sfi <= cli::kMaxSfi);
            if (kind == Kind::Read)
                check(action.data.empty());
            else if (kind == Kind::Increase || kind == Kind::Decrease)
                check(action.data.size() == 3);
            else
                check(!action.data.empty() && action.data.size() <= cli::kMaxRecordData);
        }
    }
    cli::ForcedSw rule{};
    if (cli::parse_forced_sw(text, rule).empty())
        check(rule.sw != 0);
    cli::FailingCall call{};
    if (cli::parse_failing_call(text, call).empty())
        check(call.nth != 0 && call.status != 0);
    std::vector<cli::ScriptLine> lines;
    if (cli::parse_script(text, lines).empty()) {
        check(!lines.empty());
        for (const cli::ScriptLine &line : lines)
            check(!line.apdu.empty() && line.apdu.size() <= TALVOLINK_MAX_APDU && line.number >= 1);
    }
    // A value in a message: printable alone, its first 40 bytes at most 4
    // characters each, then "..." when cut.
    const std::string shown = cli::shown(text);
    check(shown.size() <= 40 * 4 + 3);
    for (const char c : shown)
        check(c >= 0x20 && c < 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    // A parsed hex text prints and parses back to the same bytes.
    if (const auto bytes = cli::parse_hex(text)) {
        const std::string printed = cli::to_hex(*bytes);
        const auto again = cli::parse_hex(printed);
        check(again && *again == *bytes);
    }

    // The fields joined with colons give the text back.
    const std::vector<std::string> fields = cli::split_fields(text);
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i)
        joined += (i == 0 ? "" : ":") + fields[i];
    check(joined == text);

    for (const std::string &field : fields) {
        unsigned value = 0;
        // Hex with or without 0x, decimal alone: never an empty text or a sign.
        if (cli::parse_hex_number(field, value) || cli::parse_decimal(field, value))
            check(!field.empty() && field[0] != '-' && field[0] != '+');
        uint8_t small = 0;
        static_cast<void>(cli::parse_number(field, small, 16));
        int number = 0;
        static_cast<void>(cli::parse_number(std::string_view(field), number));
    }
    parse_values(text);
    return 0;
}
