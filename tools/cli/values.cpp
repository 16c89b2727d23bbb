#include "values.h"

#include <algorithm>

#include "cardsim/text/hex_text.h"
#include "fields.h"
#include "hex.h"
#include "status_text.h"
#include "talvolink.h"

namespace cli {

std::string shown(std::string_view text)
{
    constexpr std::size_t kShown = 40;
    // The cut comes before the escaping, so it can't split a \xNN; 40 unprintable bytes still show
    // as 160 characters plus the dots.
    return text.size() <= kShown ? escaped(text) : escaped(text.substr(0, kShown)) + "...";
}

std::string parse_sfi(std::string_view text, uint8_t &sfi)
{
    // Held in a wider type so that the range check sees the whole number before the cast to a
    // byte.
    unsigned value = 0;
    if (!parse_hex_number(text, value) || value == 0 || value > kMaxSfi)
        return "SFI in hex, 1 to 1E";
    sfi = static_cast<uint8_t>(value);
    return {};
}

// max must not exceed 255, or a record number that passes the check would be cut by the cast to a
// byte.
std::string parse_record(std::string_view text, uint8_t &record, unsigned max)
{
    unsigned value = 0;
    if (!parse_decimal(text, value) || value == 0 || value > max)
        return "record number in decimal, 1 to " + std::to_string(max);
    record = static_cast<uint8_t>(value);
    return {};
}

std::string parse_record_ref(const std::string &text, RecordRef &ref, unsigned max_record)
{
    const std::vector<std::string> f = split_fields(text);
    if (f.size() != 2)
        return "expected SFI:RECORD";
    RecordRef r;
    if (std::string e = parse_sfi(f[0], r.sfi); !e.empty())
        return e;
    if (std::string e = parse_record(f[1], r.record, max_record); !e.empty())
        return e;
    ref = r;
    return {};
}

namespace {

// 1 to max bytes in hex; what names them in the messages ("an APDU").
std::string parse_hex_bytes(std::string_view text, std::size_t max, const std::string &what,
                            Bytes &out)
{
    const auto bytes = parse_hex(text);
    if (!bytes)
        return "not " + what + " in hex";
    if (bytes->empty())
        return "no bytes: " + what + " has at least one";
    if (bytes->size() > max)
        return "too long (" + std::to_string(bytes->size()) + " bytes, at most " +
               std::to_string(max) + ")";
    out = *bytes;
    return {};
}

std::string parse_record_data(std::string_view text, Bytes &data)
{
    return parse_hex_bytes(text, kMaxRecordData, "record data", data);
}

// COUNTER:AMOUNT of --increase and --decrease: the amount as 3 bytes.
std::string parse_counter_change(const std::string &counter, const std::string &amount,
                                 uint8_t &number, Bytes &data)
{
    constexpr uint32_t kMaxAmount = 0xFFFFFF;
    unsigned n = 0;
    if (!parse_decimal(counter, n) || n > 255)
        return "counter number in decimal, 0 to 255 (0: a simulated counter)";
    uint32_t value = 0;
    if (!parse_decimal(amount, value) || value > kMaxAmount)
        return "amount in decimal, 0 to 16777215";
    number = static_cast<uint8_t>(n);
    data = {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
    return {};
}

}  // namespace

std::string parse_record_action(RecordAction::Kind kind, const std::string &text,
                                RecordAction &action)
{
    const std::vector<std::string> f = split_fields(text);
    RecordAction a{kind, 0, 0, {}};
    RecordRef ref;
    switch (kind) {
    case RecordAction::Kind::Read:
        if (std::string e = parse_record_ref(text, ref); !e.empty())
            return e;
        break;
    case RecordAction::Kind::Update:
        if (f.size() != 3)
            return "expected SFI:RECORD:HEX";
        if (std::string e = parse_record_ref(f[0] + ":" + f[1], ref); !e.empty())
            return e;
        if (std::string e = parse_record_data(f[2], a.data); !e.empty())
            return e;
        break;
    case RecordAction::Kind::Append:
        if (f.size() != 2)
            return "expected SFI:HEX";
        if (std::string e = parse_sfi(f[0], ref.sfi); !e.empty())
            return e;
        if (std::string e = parse_record_data(f[1], a.data); !e.empty())
            return e;
        break;
    case RecordAction::Kind::Increase:
    case RecordAction::Kind::Decrease:
        if (f.size() != 3)
            return "expected SFI:COUNTER:AMOUNT";
        if (std::string e = parse_sfi(f[0], ref.sfi); !e.empty())
            return e;
        if (std::string e = parse_counter_change(f[1], f[2], ref.record, a.data); !e.empty())
            return e;
        break;
    }
    a.sfi = ref.sfi;
    a.record = ref.record;
    action = std::move(a);
    return {};
}

std::string parse_hex_byte(std::string_view text, uint8_t &byte)
{
    return parse_hex_number(text, byte) ? std::string() : "one byte in hex, 00 to FF";
}

std::string parse_apdu(std::string_view text, Bytes &apdu)
{
    return parse_hex_bytes(text, TALVOLINK_MAX_APDU, "an APDU", apdu);
}

std::string parse_forced_sw(const std::string &text, ForcedSw &rule)
{
    const std::vector<std::string> f = split_fields(text);
    if (f.size() != 4)
        return "expected TARGET:CLA:INS:SW";
    ForcedSw r{};
    if (f[0] == "card")
        r.target = Target::Card;
    else if (f[0] == "sam")
        r.target = Target::Sam;
    else
        return "the target is card or sam";
    if (!parse_hex_number(f[1], r.cla) || !parse_hex_number(f[2], r.ins))
        return "CLA and INS are bytes in hex";
    if (!parse_hex_number(f[3], r.sw) || r.sw == 0)
        return "SW is a status word in hex, 0001 to FFFF";
    rule = r;
    return {};
}

std::string parse_failing_call(const std::string &text, FailingCall &rule)
{
    const std::vector<std::string> f = split_fields(text);
    if (f.size() != 2)
        return "expected N:STATUS";
    FailingCall r{};
    if (!parse_decimal(f[0], r.nth) || r.nth == 0)
        return "N counts driver calls from 1, in decimal";
    // A number is tried first, then a name; zero is refused whichever way it came.
    if (!(parse_number(f[1], r.status) || status_by_name(f[1], r.status)) || r.status == 0)
        return "STATUS is a non-zero status in decimal (-2014) or a status name (TALVOLINK_E_MUTE)";
    rule = r;
    return {};
}

std::string parse_key(std::string_view text, std::array<uint8_t, 16> &key)
{
    const auto bytes = parse_hex(text);
    // The exact size check is what keeps the copy below inside the array.
    if (!bytes || bytes->size() != key.size())
        return "16 bytes in hex";
    std::ranges::copy(*bytes, key.begin());
    return {};
}

namespace {

constexpr std::string_view kSamPrefix = "sam:";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string parse_script(std::string_view text, std::vector<ScriptLine> &lines)
{
    std::vector<ScriptLine> parsed;
    unsigned number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may have no line end: npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank and comment lines are skipped, so that messages give the line's
        // place in the script.
        ++number;
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        ScriptLine entry{number, line.starts_with(kSamPrefix), {}};
        // Trimmed a second time, for blanks between the prefix and the hex.
        if (entry.to_sam)
            line = trimmed(line.substr(kSamPrefix.size()));
        if (std::string e = parse_apdu(line, entry.apdu); !e.empty())
            return "line " + std::to_string(number) + ": " + e + ": " + shown(line);
        parsed.push_back(std::move(entry));
    }
    // A script of only blanks and comments is an error, and lines keeps what it held.
    if (parsed.empty())
        return "no APDU in the script";
    lines = std::move(parsed);
    return {};
}

}  // namespace cli
