#include "json_documents.h"

#include <algorithm>

#include "sv_log.h"

namespace cli {
namespace {

using namespace dump;

const char *command_name(RecordAction::Kind kind)
{
    switch (kind) {
    case RecordAction::Kind::Read:
        return "read";
    case RecordAction::Kind::Update:
        return "update";
    case RecordAction::Kind::Append:
        return "append";
    case RecordAction::Kind::Increase:
        return "increase";
    case RecordAction::Kind::Decrease:
        return "decrease";
    }
    return "";
}

Json log_json(const std::vector<Bytes> &records, bool reload)
{
    Json log = Json::array();
    for (std::size_t i = 0; i < records.size(); ++i) {
        Json record = {{"record", i + 1}, {"data", json_hex(records[i])}, {"entry", nullptr}};
        if (const std::optional<SvLogEntry> e = sv_log_entry(records[i], reload))
            record["entry"] = {{"date", json_hex(e->date)},
                               {"time", json_hex(e->time)},
                               {"amount", e->amount},
                               {"balance", e->balance},
                               {"kvc", json_byte(e->kvc)},
                               {"sam", json_hex(e->sam)},
                               {"sam_transaction_number", e->sam_transaction_number},
                               {"sv_transaction_number", e->sv_transaction_number}};
        log.push_back(std::move(record));
    }
    return log;
}

const char *type_name(uint8_t type)
{
    switch (static_cast<EfType>(type)) {
    case EfType::binary:
        return "binary";
    case EfType::linear:
        return "linear";
    case EfType::cyclic:
        return "cyclic";
    case EfType::simulated_counter:
        return "simulated_counter";
    case EfType::counters:
        return "counters";
    }
    return "unknown";
}

const char *state_name(ReadState state)
{
    switch (state) {
    case ReadState::read:
        return "read";
    case ReadState::never:
        return "never";
    case ReadState::refused:
        return "refused";
    case ReadState::no_session:
        return "no_session";
    case ReadState::unknown_type:
        return "unknown_type";
    case ReadState::no_parameters:
        return "no_parameters";
    }
    return "";
}

// A status word, or null for none.
Json sw_json(uint16_t sw)
{
    return sw == kSwNone ? Json(nullptr) : Json(json_word(sw));
}

Json file_json(const FileDump &file)
{
    const FileInfo &f = file.info;
    const auto type = static_cast<EfType>(f.type);
    Json j = {{"sfi", json_byte(f.sfi)}, {"lid", json_word(f.lid)}, {"type", type_name(f.type)}};
    if (!f.known_type())
        j["type_code"] = json_byte(f.type);
    if (type == EfType::binary) {
        j["size"] = f.record_size;
    } else {
        j["record_size"] = f.record_size;
        j["record_count"] = f.records;
    }
    Json access = Json::object();
    for (const OperationGroup &g : operations_of(f.type))
        access[operation_name(g.operation)] = rule_text(rule_for(f, g.operation));
    j["access"] = std::move(access);
    j["state"] = state_name(file.state);
    if (file.state == ReadState::refused)
        j["sw"] = sw_json(file.sw);
    if (file.state != ReadState::read)
        return j;
    const std::span<const uint8_t> bytes(file.contents);
    if (type == EfType::binary) {
        j["data"] = json_hex(bytes);
    } else if (type == EfType::counters || type == EfType::simulated_counter) {
        const std::size_t size = type == EfType::counters ? f.record_size : 3;
        j["counters"] = counters_of(bytes.first(std::min(size, bytes.size())));
    } else {
        Json records = Json::array();
        for (std::size_t r = 0; r < f.records && (r + 1) * f.record_size <= bytes.size(); ++r)
            records.push_back(json_hex(bytes.subspan(r * f.record_size, f.record_size)));
        j["records"] = std::move(records);
    }
    return j;
}

}  // namespace

Json serial_json(const std::array<uint8_t, 8> &serial, const Fci &fci)
{
    return {{"serial", json_hex(serial)},
            {"application",
             {{"aid", json_hex(fci.aid)},
              {"startup", json_hex(fci.startup)},
              {"revision", revision_of(fci.startup)},
              {"application_type", json_byte(fci.startup[2])}}}};
}

Json read_json(uint8_t sfi, std::span<const ReadRecord> records)
{
    Json list = Json::array();
    for (const ReadRecord &r : records)
        list.push_back({{"record", r.record},
                        {"data", json_hex(r.answer.data)},
                        {"sw", json_word(r.answer.sw)}});
    return {{"sfi", json_byte(sfi)}, {"records", std::move(list)}};
}

Json readers_json(const std::string &backend, std::span<const ReaderInfo> readers)
{
    Json list = Json::array();
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const ReaderInfo &r = readers[i];
        list.push_back({{"index", i},
                        {"name", r.name},
                        {"card_present", r.card_present},
                        {"atr", r.card_present ? Json(json_hex(r.atr)) : Json(nullptr)}});
    }
    return {{"backend", backend}, {"readers", std::move(list)}};
}

Json watch_event_json(const std::string &time, std::string_view reader, std::string_view event,
                      std::span<const uint8_t> atr, const std::array<uint8_t, 8> *serial)
{
    std::string name(event);
    std::ranges::replace(name, ' ', '_');
    Json j = {{"time", time}};
    if (!reader.empty())
        j["reader"] = std::string(reader);
    j["event"] = name;
    if (!atr.empty())
        j["atr"] = json_hex(atr);
    if (serial != nullptr)
        j["serial"] = json_hex(*serial);
    return j;
}

Json sv_json(const SvFacts &f)
{
    return {{"serial", json_hex(f.serial)},
            {"balance", f.balance},
            {"transaction_number", f.transaction_number},
            {"load_kvc", json_byte(f.load_kvc)},
            {"debit_kvc", json_byte(f.debit_kvc)},
            {"reload_log", log_json(f.reload_log, true)},
            {"debit_log", log_json(f.debit_log, false)}};
}

Json session_json(const SessionSteps &steps, bool pin_verified,
                  const std::optional<SvDebitDone> &sv_debit)
{
    const SessionFacts &f = steps.facts();
    const SessionKeys &keys = steps.keys();
    Json j = {{"sam_atr", json_hex(steps.sam_atr())},
              {"serial", json_hex(steps.serial())},
              {"sam_challenge", json_hex(f.sam_challenge)}};
    if (pin_verified)
        j["pin_verified"] = true;
    Json open = {{"key_index", keys.key_index},
                 {"card_challenge", json_hex(f.card_challenge)},
                 {"last_session_ratified", f.ratified}};
    open["record"] = f.open_record.empty() ? Json(nullptr) : Json(json_hex(f.open_record));
    j["open"] = std::move(open);
    j["digest"] = {{"key_id", json_byte(keys.key_id)},
                   {"key_version", json_byte(keys.key_version)}};
    if (sv_debit)
        j["sv_debit"] = {{"amount", sv_debit->amount},
                         {"balance_before", sv_debit->balance_before},
                         {"balance", sv_debit->balance_before - sv_debit->amount},
                         {"transaction_number", sv_debit->transaction_number},
                         {"signature", json_hex(sv_debit->signature)}};
    Json commands = Json::array();
    for (const SessionFacts::Done &done : f.commands) {
        const RecordAction &a = done.action;
        Json c = {{"command", command_name(a.kind)}, {"sfi", json_byte(a.sfi)}};
        if (a.kind == RecordAction::Kind::Increase || a.kind == RecordAction::Kind::Decrease) {
            c["counter"] = a.record;
            c["amount"] = a.data.size() == 3 ? Json(a.data[0] << 16 | a.data[1] << 8 | a.data[2])
                                             : Json(nullptr);
            // Its new value as the card told it; null when the card refused.
            c["value"] = done.counter_value ? Json(*done.counter_value) : Json(nullptr);
        } else {
            if (a.kind != RecordAction::Kind::Append)
                c["record"] = a.record;
            c["data"] = json_hex(a.kind == RecordAction::Kind::Read ? done.answer.data : a.data);
        }
        c["sw"] = json_word(done.answer.sw);
        commands.push_back(std::move(c));
    }
    j["commands"] = std::move(commands);
    j["close"] = {{"sam_signature", json_hex(f.sam_signature)},
                  {"card_signature", json_hex(f.card_signature)}};
    return j;
}

Json dump_json(const CardDump &card)
{
    Json j = {{"serial", json_hex(card.serial)}, {"revision", card.revision}};
    if (card.has_fci) {
        j["aid"] = json_hex(card.fci.aid);
        j["startup"] = json_hex(card.fci.startup);
    } else {
        j["select_sw"] = sw_json(card.select_sw);
    }
    if (!card.atr.empty())
        j["atr"] = json_hex(card.atr);
    j["invalidated"] = card.invalidated;
    if (card.transaction_counter) {
        j["transaction_counter"] = *card.transaction_counter;
    } else {
        j["transaction_counter"] = nullptr;
        j["open_sw"] = sw_json(card.open_sw);
    }
    if (card.df) {
        Json keys = Json::object();
        for (std::size_t k = 0; k < card.df->kif.size(); ++k)
            keys[std::to_string(k + 1)] = {{"kif", json_byte(card.df->kif[k])},
                                           {"kvc", json_byte(card.df->kvc[k])}};
        j["keys"] = std::move(keys);
        j["df_lid"] = json_word(card.df->lid);
    } else {
        j["keys"] = nullptr;
        j["df_lid"] = nullptr;
        j["df_sw"] = sw_json(card.df_sw);
    }
    Json files = Json::array();
    for (const FileDump &file : card.files)
        files.push_back(file_json(file));
    j["files"] = std::move(files);
    return j;
}

}  // namespace cli
