// dump: everything a card lets a terminal without a SAM read, as a file tree
// and, on request, as a card image.
//
// The card is asked in this order: SELECT APPLICATION (FCI: serial, AID,
// startup, hence the revision), SELECT FILE of the current DF (its keys),
// GET DATA EF list or else SELECT FILE first EF / next EF (the files), each
// EF's control parameters, the records and binary bytes it allows to read
// outside a session, then one OPEN SECURE SESSION per key index the other
// files need (any challenge: no SAM signs anything), their reads, and ABORT.
// The opens are sent as plain exchanges, so the library feeds no digest; the
// abort leaves the card as it was but for its transaction counter.
#include <CLI/CLI.hpp>

#include <algorithm>

#include "calypso.h"
#include "card_dump.h"
#include "card_steps.h"
#include "command.h"
#include "dump_image.h"
#include "json_documents.h"
#include "open_reader.h"
#include "output.h"
#include "status_text.h"
#include "talvo_calypso.h"
#include "talvolink.h"

namespace cli {
namespace {

using namespace dump;

constexpr std::size_t kBinaryChunk = 128;  // what every revision's payload takes
constexpr unsigned kMostFiles = 255;       // SELECT FILE next EF stops there
constexpr uint8_t kFirstKey = kDebitKeyIndex;

class Dumper {
public:
    // False when the card could no longer be reached (said once).
    bool run(const std::array<uint8_t, 8> &serial, const Bytes &atr);
    const CardDump &card() const { return card_; }
    // Nothing the card refused or answered wrongly (each said once).
    bool complete() const { return complete_; }

private:
    CardDump card_;
    uint8_t cla_ = kClassCalypso;
    bool complete_ = true;

    bool send(const char *what, const Bytes &apdu, Answer &answer);
    void fault(const std::string &what);
    bool identify(const std::array<uint8_t, 8> &serial, const Bytes &atr);
    bool read_df();
    bool list_files();
    bool walk_files();
    bool select_lid(uint16_t lid, Answer &answer);
    bool read_file(FileDump &file);
    bool read_records(FileDump &file, uint8_t sfi);
    bool read_binary(FileDump &file, uint8_t sfi);
    bool sessions();
};

bool Dumper::send(const char *what, const Bytes &apdu, Answer &answer)
{
    constexpr std::size_t kMaxAnswer = 258;
    std::array<uint8_t, kMaxAnswer> ans{};
    uint16_t ans_len = ans.size();
    if (!step(what, Side::Card, [&] {
            return TALVO_Calypso_Exchange(apdu.data(), static_cast<uint16_t>(apdu.size()),
                                          ans.data(), &ans_len);
        }))
        return false;
    const std::size_t n = std::min<std::size_t>(ans_len, ans.size());
    answer.sw = n >= 2 ? TALVO_Calypso_SW() : kSwNone;
    answer.data.assign(ans.begin(), ans.begin() + static_cast<std::ptrdiff_t>(n >= 2 ? n - 2 : 0));
    return true;
}

void Dumper::fault(const std::string &what)
{
    complain("%s", what.c_str());
    complete_ = false;
}

bool Dumper::identify(const std::array<uint8_t, 8> &serial, const Bytes &atr)
{
    card_.serial = serial;
    // A revision 1 card: the connection saw its refusal.
    if (!atr.empty()) {
        card_.atr = atr;
        card_.select_sw = kSwFileNotFound;
        parse_revision1_atr(atr, card_.serial, card_.fci.startup);
        cla_ = class_of(card_.revision);
        return true;
    }
    const Bytes apdu(std::begin(kSelectApplication), std::end(kSelectApplication));
    Answer answer;
    if (!send("SELECT APPLICATION", apdu, answer))
        return false;
    card_.select_sw = answer.sw;
    const bool selected = answer.sw == kSwSuccess || answer.sw == kSwInvalidated;
    const std::string error = selected ? parse_fci(answer.data, card_.fci) : std::string();
    if (selected && !error.empty()) {
        fault("SELECT APPLICATION: " + error);
    } else if (selected) {
        card_.has_fci = true;
        card_.serial = card_.fci.serial;
        card_.invalidated = answer.sw == kSwInvalidated;
        card_.revision = revision_of(card_.fci.startup);
        if (card_.revision == 0) {
            // Read on in the class the connection used.
            fault("the card's application type is 00: not a Calypso application");
            card_.revision = 2;
        }
    }
    cla_ = class_of(card_.revision);
    return true;
}

bool Dumper::read_df()
{
    const auto select = select_current_df(cla_);
    const Bytes apdu(select.begin(), select.end());
    Answer answer;
    if (!send("SELECT FILE (current DF)", apdu, answer))
        return false;
    card_.df_sw = answer.sw;
    if (answer.sw != kSwSuccess)
        return true;
    DfInfo df;
    if (const std::string error = parse_df_fcp(answer.data, card_.revision, df); !error.empty()) {
        fault("SELECT FILE of the current DF: " + error);
        return true;
    }
    card_.df = df;
    card_.invalidated = card_.invalidated || df.invalidated;
    return true;
}

// SELECT FILE by LID in the revision's form.
bool Dumper::select_lid(uint16_t lid, Answer &answer)
{
    const uint8_t p1 = card_.revision >= 3 ? 0x09 : card_.revision == 2 ? 0x02 : 0x08;
    const Bytes apdu = {cla_,
                        kInsSelect,
                        p1,
                        0x00,
                        0x02,
                        static_cast<uint8_t>(lid >> 8),
                        static_cast<uint8_t>(lid),
                        0x00};
    return send("SELECT FILE", apdu, answer);
}

bool Dumper::list_files()
{
    const Bytes apdu = {cla_, kInsGetData, 0x00, 0xC0, 0x00};
    Answer answer;
    if (!send("GET DATA (EF list)", apdu, answer))
        return false;
    if (answer.sw != kSwSuccess)
        return walk_files();
    std::vector<FileInfo> listed;
    if (const std::string error = parse_ef_list(answer.data, listed); !error.empty()) {
        fault("GET DATA of the EF list: " + error);
        return true;
    }
    for (const FileInfo &entry : listed) {
        FileDump file;
        file.info = entry;
        if (!select_lid(entry.lid, answer))
            return false;
        std::string error = answer.sw != kSwSuccess
                                ? "status word " + describe_sw(answer.sw)
                                : parse_ef_fcp(answer.data, card_.revision, file.info);
        if (!error.empty()) {
            fault("SELECT FILE of " + file_name(entry) + ": " + error);
            file.info.access.fill(0xFF);  // not known
            file.state = ReadState::no_parameters;
        }
        card_.files.push_back(file);
    }
    return true;
}

// The files one by one: first EF, then next EF until file not found.
bool Dumper::walk_files()
{
    for (unsigned n = 0; n < kMostFiles; ++n) {
        const Bytes apdu = {cla_, kInsSelect, 0x02, static_cast<uint8_t>(n == 0 ? 0x00 : 0x02),
                            0x02, 0x00,       0x00, 0x00};
        Answer answer;
        if (!send(n == 0 ? "SELECT FILE (first EF)" : "SELECT FILE (next EF)", apdu, answer))
            return false;
        if (answer.sw == kSwFileNotFound)
            return true;
        if (answer.sw != kSwSuccess) {
            fault("the card lists no files: SELECT FILE (" +
                  std::string(n == 0 ? "first" : "next") + " EF) answers status word " +
                  describe_sw(answer.sw));
            return true;
        }
        FileDump file;
        if (const std::string error = parse_ef_fcp(answer.data, card_.revision, file.info);
            !error.empty()) {
            fault("SELECT FILE (" + std::string(n == 0 ? "first" : "next") + " EF): " + error);
            return true;
        }
        card_.files.push_back(file);
    }
    return true;
}

bool Dumper::read_records(FileDump &file, uint8_t sfi)
{
    const FileInfo &f = file.info;
    const auto p2 = static_cast<uint8_t>(sfi << 3 | 0x04);
    for (unsigned r = 1; r <= f.records; ++r) {
        const Bytes apdu = {cla_, kInsReadRecord, static_cast<uint8_t>(r), p2,
                            static_cast<uint8_t>(f.record_size)};
        Answer answer;
        if (!send("READ RECORD", apdu, answer))
            return false;
        if (answer.sw != kSwSuccess) {
            file.state = ReadState::refused;
            file.sw = answer.sw;
            return true;
        }
        if (answer.data.size() != f.record_size) {
            fault("READ RECORD " + std::to_string(r) + " of SFI " + packed_hex(std::array{sfi}) +
                  ": " + std::to_string(answer.data.size()) + " bytes for a record of " +
                  std::to_string(f.record_size));
            file.state = ReadState::refused;
            return true;
        }
        file.contents.insert(file.contents.end(), answer.data.begin(), answer.data.end());
    }
    file.state = ReadState::read;
    return true;
}

bool Dumper::read_binary(FileDump &file, uint8_t sfi)
{
    const std::size_t size = file.info.record_size;
    constexpr std::size_t kLargest = 0x8000;  // P1 bit 7 is the SFI flag
    if (size > kLargest) {
        fault(file_name(file.info) + ": " + std::to_string(size) +
              " bytes, more than READ BINARY reaches (32768)");
        file.state = ReadState::refused;
        return true;
    }
    for (std::size_t at = 0; at < size; at += kBinaryChunk) {
        // Offsets below 256 name the file by its SFI, which selects it; the
        // others go to the current file.
        const bool by_sfi = sfi != 0 && at < 256;
        const auto p1 = static_cast<uint8_t>(by_sfi ? 0x80 | sfi : at >> 8);
        const Bytes apdu = {cla_, kInsReadBinary, p1, static_cast<uint8_t>(at),
                            static_cast<uint8_t>(std::min(kBinaryChunk, size - at))};
        Answer answer;
        if (!send("READ BINARY", apdu, answer))
            return false;
        if (answer.sw != kSwSuccess) {
            file.state = ReadState::refused;
            file.sw = answer.sw;
            return true;
        }
        if (answer.data.size() != apdu.back()) {
            fault("READ BINARY of SFI " + packed_hex(std::array{sfi}) + ": " +
                  std::to_string(answer.data.size()) + " bytes for " + std::to_string(apdu.back()));
            file.state = ReadState::refused;
            return true;
        }
        file.contents.insert(file.contents.end(), answer.data.begin(), answer.data.end());
    }
    file.state = ReadState::read;
    return true;
}

bool Dumper::read_file(FileDump &file)
{
    const FileInfo &f = file.info;
    file.contents.clear();
    // A file without an SFI is read as the current file.
    if (f.sfi == 0 || f.sfi > kMaxSfi) {
        Answer answer;
        if (!select_lid(f.lid, answer))
            return false;
        if (answer.sw != kSwSuccess) {
            file.state = ReadState::refused;
            file.sw = answer.sw;
            return true;
        }
    }
    const uint8_t sfi = f.sfi <= kMaxSfi ? f.sfi : 0;
    if (f.type == static_cast<uint8_t>(EfType::binary))
        return read_binary(file, sfi);
    return read_records(file, sfi);
}

// The key index a session-read file is read with: 3 when it may, else the
// lowest it allows.
uint8_t session_key(const Rule &rule)
{
    if (rule.keys == 0 || (rule.keys >> kFirstKey & 1) != 0)
        return kFirstKey;
    for (uint8_t k = 1; k <= kMaxKeyIndex; ++k)
        if ((rule.keys >> k & 1) != 0)
            return k;
    return kFirstKey;
}

bool Dumper::sessions()
{
    // The files each key index reads; key 3 first. With none to read, one
    // open with key 3 all the same: it gives the transaction counter.
    const uint8_t order[] = {kFirstKey, 1, 2};
    std::array<std::vector<FileDump *>, std::size(order)> reads;
    bool any = false;
    for (FileDump &file : card_.files) {
        const Rule rule = rule_for(file.info, Operation::read);
        if (file.state != ReadState::no_session || rule.mode != Rule::Mode::session)
            continue;
        const auto at = std::ranges::find(order, session_key(rule)) - std::begin(order);
        reads[static_cast<std::size_t>(at)].push_back(&file);
        any = true;
    }
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const uint8_t key = order[i];
        const std::vector<FileDump *> &files = reads[i];
        if (files.empty() && (any || key != kFirstKey))
            continue;
        // Record 0: the open reads nothing. Revision 2 in its own form (P1
        // 80h: the answer begins with the KVC), else in revision 1's.
        unsigned layout = card_.revision;
        const auto p1 = static_cast<uint8_t>(layout == 2 ? 0x80 | key : key);
        const auto p2 = static_cast<uint8_t>(layout >= 3 ? 0x01 : 0x00);
        Bytes open = {cla_, kInsOpenSession, p1, p2, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
        Answer answer;
        if (!send("OPEN SECURE SESSION", open, answer))
            return false;
        if (layout == 2 && answer.sw == kSwWrongParameters) {
            layout = 1;
            open[2] = key;
            if (!send("OPEN SECURE SESSION", open, answer))
                return false;
        }
        if (answer.sw == kSwCounterExhausted) {
            if (!card_.transaction_counter)
                card_.transaction_counter = 0;
            return true;
        }
        if (answer.sw != kSwSuccess) {
            if (!card_.transaction_counter)
                card_.open_sw = answer.sw;
            fault("the card refused OPEN SECURE SESSION (key index " + std::to_string(key) +
                  "): status word " + describe_sw(answer.sw));
            return true;
        }
        uint32_t tc = 0;
        if (const std::string error = parse_open_answer(answer.data, layout, tc); !error.empty())
            fault("OPEN SECURE SESSION: " + error);
        else if (!card_.transaction_counter)
            card_.transaction_counter = tc;
        for (FileDump *file : files)
            if (!read_file(*file))
                return false;
        const Bytes abort = {cla_, kInsCloseSession, 0x00, 0x00, 0x00};
        if (!send("ABORT SECURE SESSION", abort, answer))
            return false;
        if (answer.sw != kSwSuccess)
            fault("the card refused the abort of the session: status word " +
                  describe_sw(answer.sw));
    }
    return true;
}

bool Dumper::run(const std::array<uint8_t, 8> &serial, const Bytes &atr)
{
    if (!identify(serial, atr) || !read_df() || !list_files())
        return false;
    if (card_.files.empty() && complete_ && card_.df_sw != kSwSuccess)
        fault("the card gives neither its DF nor its files");
    for (FileDump &file : card_.files) {
        if (file.state != ReadState::no_session)
            continue;
        const Rule rule = rule_for(file.info, Operation::read);
        if (!file.info.known_type())
            file.state = ReadState::unknown_type;
        else if (rule.mode == Rule::Mode::never)
            file.state = ReadState::never;
        else if (rule.mode != Rule::Mode::session && !read_file(file))
            return false;
    }
    if (!sessions())
        return false;
    for (const FileDump &file : card_.files)
        if (file.state == ReadState::refused && file.sw != kSwNone)
            fault("the card refused the read of " + file_name(file.info) + ": status word " +
                  describe_sw(file.sw));
    return true;
}

// TALVO_Calypso_Connect, or in a contact slot two cards it refuses: an
// invalidated one, and a revision 1 card, which has no FCI (the selection
// is refused with 6A82), stays powered, and whose answer to reset tells its
// serial number and startup information.
bool connect(const Options &options, std::array<uint8_t, 8> &serial, Bytes &atr)
{
    const uint16_t before = TALVO_Calypso_SW();
    const int16_t status = TALVO_Calypso_Connect(serial.data());
    library_called();
    if (status == 0)
        return true;
    const std::string detail = driver_detail();
    uint8_t channel = TALVO_CHANNEL_TCL;
    channel_byte(options.channel, channel);
    const bool contact = channel != TALVO_CHANNEL_TCL && channel != TALVO_CHANNEL_BPRIME;
    // An invalidated application: the connection refuses its 6283, the
    // card stays powered with it selected, and SELECT APPLICATION gives
    // its FCI again.
    if (status == TALVO_E_REFUSED && TALVO_Calypso_SW() == kSwInvalidated && contact)
        return true;
    if (status == TALVO_E_REFUSED && TALVO_Calypso_SW() == kSwFileNotFound && contact) {
        std::array<uint8_t, TALVOLINK_ATR_SIZE> answer{};
        uint16_t len = answer.size();
        if (!step("card power-up", Side::Reader,
                  [&] { return TALVO_Card_PowerUp_Auto(channel, answer.data(), &len); }))
            return false;
        atr.assign(answer.begin(), answer.begin() + std::min<std::size_t>(len, answer.size()));
        std::array<uint8_t, 7> startup{};
        if (parse_revision1_atr(atr, serial, startup))
            return true;
    }
    step_failed("card connection", Side::Card, status, before, detail);
    if (status == TALVO_E_REFUSED && TALVO_Calypso_SW() == kSwInvalidated)
        complain("the card's application is invalidated: the connection refuses it on this "
                 "channel, dump reads it in a contact slot (--channel 2)");
    return false;
}

std::string image_path;  // --image: the card image to write; empty: none

void arguments(CLI::App &sub)
{
    sub.add_option("--image", image_path,
                   "Also write what was read as a card image (JSON), for the simulated reader's "
                   "sim:card=FILE")
        ->type_name("FILE");
    add_json_option(sub);
}

bool check(const Parsed &p, int &exit_code)
{
    if (p.given("--image") && !card_images_built())
        return refuse(exit_code,
                      "--image: this build has no card images (the simulated reader was left out)");
    return true;
}

// Everything the card lets read, as a file tree; the image too when asked.
// Opens secure sessions without a SAM and aborts them: the card's
// transaction counter goes down, nothing else changes.
int run(const Options &options)
{
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    Bytes atr;
    if (!reader || !connect(options, serial, atr))
        return kExitFailure;
    Dumper dumper;
    const bool reached = dumper.run(serial, atr);
    const bool released =
        step("card release", Side::Reader, [] { return TALVO_Calypso_Disconnect(); });
    if (!reached)
        return kExitFailure;
    for (const std::string &line : tree_lines(dumper.card()))
        say("%s", line.c_str());
    bool ok = dumper.complete() && released;
    if (!image_path.empty()) {
        const std::string error = write_card_image(dumper.card(), image_path);
        if (!error.empty()) {
            complain("--image %s: not written: %s", escaped(image_path).c_str(), error.c_str());
            ok = false;
        }
    }
    if (ok && json_output())
        write_json(dump_json(dumper.card()));
    return exit_code(ok);
}

}  // namespace

extern constexpr Command dump_command{
    .name = "dump",
    .help = "Print all the card lets read as a file tree; its sessions are aborted, only its "
            "transaction counter changes",
    .options = kCardCommand,
    .arguments = arguments,
    .check = check,
    .run = run,
};

}  // namespace cli
