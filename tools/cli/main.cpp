// talvo-calypso: Calypso cards and a SAM from the command line, through the
// talvo_calypso library and the talvolink reader driver.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "fields.h"
#include "hex.h"
#include "readers.h"

namespace {

using cli::parse_decimal_or_hex;
using cli::split_fields;

bool record_data(const std::string &hex, cli::Bytes &data)
{
    const auto bytes = cli::parse_hex(hex);
    if (!bytes || bytes->size() > cli::kRecordSize)
        return false;
    data = *bytes;
    data.resize(cli::kRecordSize, 0x00);
    return true;
}

// Turns the session options into actions, in the order given on the
// command line.
std::string build_actions(const std::vector<std::pair<std::string, std::string>> &items,
                          std::vector<cli::RecordAction> &actions)
{
    for (const auto &[kind, text] : items) {
        const std::vector<std::string> parts = split_fields(text);
        cli::RecordAction a{cli::RecordAction::Kind::Read, 0, 0, {}};
        unsigned sfi = 0, record = 0;
        bool ok = false;
        if (kind == "--read") {
            ok = parts.size() == 2 && parse_decimal_or_hex(parts[0], sfi) &&
                 parse_decimal_or_hex(parts[1], record);
        } else if (kind == "--update") {
            a.kind = cli::RecordAction::Kind::Update;
            ok = parts.size() == 3 && parse_decimal_or_hex(parts[0], sfi) &&
                 parse_decimal_or_hex(parts[1], record) && record_data(parts[2], a.data);
        } else {
            a.kind = cli::RecordAction::Kind::Append;
            record = 1;
            ok = parts.size() == 2 && parse_decimal_or_hex(parts[0], sfi) &&
                 record_data(parts[1], a.data);
        }
        if (!ok || sfi == 0 || sfi > 30 || record == 0 || record > 255)
            return kind + " " + text + ": expected SFI:RECORD, SFI:RECORD:HEX or SFI:HEX";
        a.sfi = static_cast<uint8_t>(sfi);
        a.record = static_cast<uint8_t>(record);
        actions.push_back(std::move(a));
    }
    return {};
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Calypso cards and a Calypso SAM through the talvolink reader driver.\n"
                 "The default reader is the simulated one: a virtual card and SAM."};
    app.require_subcommand(1);
    app.fallthrough();  // the global options may follow the command too
    cli::Options o;

    app.add_option("--reader", o.reader, "Reader to open: sim, pcsc or pcsc:ROLE=NAME;...")
        ->capture_default_str();
    app.add_option("--channel", o.channel, "Card channel: tcl, bprime or a contact slot number")
        ->capture_default_str();
    app.add_option("--sam-slot", o.sam_slot, "Contact slot of the SAM")->capture_default_str();
    app.add_option("--trace", o.trace, "Trace target: a file name, stdout, stderr, DLG")
        ->check([](const std::string &target) {
            return target.size() > 259 ? std::string("at most 259 characters") : std::string();
        });
    app.add_option("--key-id", o.key_id, "SAM work key identifier (DIGEST INIT)")->capture_default_str();
    app.add_option("--key-version", o.key_version, "SAM work key version")->capture_default_str();

    auto *faults = app.add_option_group("Simulated reader faults");
    faults->add_option("--sim-remove-after", o.remove_after,
                       "The card leaves after N card APDUs (0: at once)")
        ->check(CLI::Range(0, 65535));
    faults->add_flag("--sim-wrong-signature", o.wrong_signature, "The card signs its close wrongly");
    faults->add_option("--sim-defer", o.defer, "Answer 6C xx first to: open, close");
    faults->add_option("--sim-force-sw", o.force_sw, "TARGET:CLA:INS:SW, target card or sam (hex)");
    faults->add_option("--sim-fail-call", o.fail_call, "N:STATUS: the Nth driver call fails");
    faults->add_option("--sim-sam-key", o.sam_key, "The SAM's master key, 16 bytes in hex");

    auto *demo = app.add_subcommand("demo", "A whole secure session over each channel, then a torn one");
    auto *serial = app.add_subcommand("serial", "Connect and print the card's serial number");
    auto *readers = app.add_subcommand("readers", "List the PC/SC readers, whether a card is in each, its ATR");

    std::vector<std::string> apdus;
    auto *apdu = app.add_subcommand("apdu", "Connect and send APDUs, one hex argument each");
    apdu->add_option("APDU", apdus, "Command APDU in hex")->required();

    unsigned sfi = 0, record = 0;
    auto *read = app.add_subcommand("read", "Connect and read a record");
    read->add_option("SFI", sfi, "Short file identifier")->required();
    read->add_option("RECORD", record, "Record number")->required();

    cli::SessionRequest request;
    std::string open_read;
    std::vector<std::string> reads, updates, appends;
    auto *session = app.add_subcommand(
        "session", "Open a secure session, read or write records, close, check the signature");
    session->add_option("--open-read", open_read, "SFI:RECORD read by the open command");
    session->add_option("--read", reads, "SFI:RECORD to read");
    session->add_option("--update", updates, "SFI:RECORD:HEX to write (zeros fill it to 29 bytes)");
    session->add_option("--append", appends,
                        "SFI:HEX to append to a cyclic file (zeros fill it to 29 bytes)");

    CLI11_PARSE(app, argc, argv);

    if (o.key_id > 0xFF || o.key_version > 0xFF) {
        std::fprintf(stderr, "talvo-calypso: key identifier and version are bytes\n");
        return 2;
    }
    if (*demo)
        return cli::run_demo(o);
    if (*serial)
        return cli::run_serial(o);
    if (*readers)
        return cli::run_readers();
    if (*apdu)
        return cli::run_apdu(o, apdus);
    if (*read)
        return cli::run_read(o, sfi, record);
    if (!open_read.empty()) {
        const std::vector<std::string> parts = split_fields(open_read);
        if (parts.size() != 2 || !parse_decimal_or_hex(parts[0], request.open_sfi) ||
            !parse_decimal_or_hex(parts[1], request.open_record) || request.open_sfi > 30 ||
            request.open_record > 255) {
            std::fprintf(stderr, "talvo-calypso: --open-read: expected SFI:RECORD\n");
            return 2;
        }
    }
    // The record commands run in the order the command line gives them.
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t next_read = 0, next_update = 0, next_append = 0;
    for (const CLI::Option *option : session->parse_order()) {
        const std::string name = option->get_name();
        if (name == "--read" && next_read < reads.size())
            items.emplace_back(name, reads[next_read++]);
        else if (name == "--update" && next_update < updates.size())
            items.emplace_back(name, updates[next_update++]);
        else if (name == "--append" && next_append < appends.size())
            items.emplace_back(name, appends[next_append++]);
    }
    if (const std::string error = build_actions(items, request.actions); !error.empty()) {
        std::fprintf(stderr, "talvo-calypso: %s\n", error.c_str());
        return 2;
    }
    return cli::run_session(o, request);
}
