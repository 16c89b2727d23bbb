// watch: card arrivals and removals, and readers that come and go, one line
// each, until Ctrl-C.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "command.h"
#include "hex.h"
#include "interrupt.h"
#include "json_documents.h"
#include "open_reader.h"
#include "output.h"
#include "reader_changes.h"
#include "readers.h"
#include "sim_controls.h"
#include "talvo_calypso.h"
#include "talvolink.h"

namespace cli {
namespace {

// The most readers the driver's wait for a change compares.
constexpr uint16_t kMaxReaders = 64;

using Serial = std::array<uint8_t, 8>;
using ReaderList = std::array<talvolink_reader_info, kMaxReaders>;

// "2026-12-25T08:00:00.125Z": now, in UTC.
std::string now_text()
{
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()),
                  static_cast<int>(time.subseconds().count()));
    return text.data();
}

// A reader's name between quotes, escaped as messages show it and its own
// quotes as \x22, so that the line tells where the name ends.
std::string quoted(std::string_view name)
{
    std::string text = "\"";
    for (const char c : escaped(name))
        text += c == '"' ? std::string("\\x22") : std::string(1, c);
    return text + "\"";
}

// One line: "TIME reader "NAME" EVENT[ ATR HEX][ serial HEX]" ("card
// arrived ATR 3B 88 ... serial 00 00 00 00 C4 7E 15 A9"), or its JSON
// object. False once standard output cannot be written: nobody reads what
// comes next.
bool tell(const std::string &when, std::string_view reader, const char *event,
          std::span<const uint8_t> atr = {}, const std::optional<Serial> &serial = std::nullopt)
{
    if (json_output()) {
        write_json(watch_event_json(when, reader, event, atr, serial ? &*serial : nullptr));
        return std::ferror(stdout) == 0;
    }
    std::string what = event;
    if (!atr.empty())
        what += " ATR " + to_hex(atr);
    if (serial)
        what += " serial " + to_hex(*serial);
    say("%s reader %s %s", when.c_str(), quoted(reader).c_str(), what.c_str());
    return std::ferror(stdout) == 0;
}

// The serial number of a Calypso card on the open reader, or nothing (not a
// Calypso card, or it could not be reached); the card released again.
std::optional<Serial> card_serial()
{
    Serial serial{};
    const int16_t status = TALVO_Calypso_Connect(serial.data());
    library_called();
    if (status != 0)
        return std::nullopt;
    TALVO_Calypso_Disconnect();
    library_called();
    return serial;
}

bool stopped(int16_t status)
{
    return status == TALVOLINK_E_CANCELLED;
}

bool failed(const std::string &what, int16_t status)
{
    const std::string detail = driver_detail();
    return step_failed(what, Side::Reader, status, last_sw(Side::Reader), detail);
}

// --- A backend that lists its readers ("pcsc") ---

// The serial number of the card in the reader of that name: the reader
// opened as the contactless one for the moment of the connection, which
// holds it that long and resets the card at the release. A name with a ';'
// cannot be given to TALVOLINK_Open (it would end the name there): no serial.
std::optional<Serial> reader_card_serial(const std::string &backend, std::string_view name)
{
    if (name.find(';') != std::string_view::npos)
        return std::nullopt;
    // wait=0: the card is there, or it has gone again.
    const std::string reader = backend + ":wait=0;tcl=" + std::string(name);
    if (TALVOLINK_Open(reader.c_str()) != 0)
        return std::nullopt;
    std::optional<Serial> serial = card_serial();
    TALVOLINK_Close();
    return serial;
}

class ReaderWatch {
public:
    explicit ReaderWatch(std::string backend) : backend_(std::move(backend)) {}

    // The readers as they are at the start.
    bool start(std::span<const talvolink_reader_info> readers)
    {
        const std::string when = now_text();
        if (readers.empty()) {
            if (json_output())
                write_json(watch_event_json(when, {}, "no reader", {}, nullptr));
            say("%s no %s reader", when.c_str(), backend_title(backend_).c_str());
            return std::ferror(stdout) == 0;
        }
        for (const talvolink_reader_info &r : readers)
            if (!tell(when, reader_name(r), "found") ||
                (r.card_present != 0 && !arrived(when, r, "card present")))
                return false;
        return true;
    }

    // What changed from before to now.
    bool changed(std::span<const talvolink_reader_info> before,
                 std::span<const talvolink_reader_info> now)
    {
        using Kind = ReaderChange::Kind;
        const std::string when = now_text();
        for (const ReaderChange &change : reader_changes(before, now)) {
            const std::string_view name = reader_name(*change.reader);
            bool written = true;
            switch (change.kind) {
            case Kind::Added:
                written = tell(when, name, "added");
                break;
            case Kind::Removed:
                written = tell(when, name, "removed");
                break;
            case Kind::CardRemoved:
                written = tell(when, name, "card removed");
                break;
            case Kind::CardArrived:
                written = arrived(when, *change.reader, "card arrived");
                break;
            }
            if (!written)
                return false;
        }
        return true;
    }

private:
    bool arrived(const std::string &when, const talvolink_reader_info &r, const char *how)
    {
        return tell(when, reader_name(r), how, reader_atr(r),
                    reader_card_serial(backend_, reader_name(r)));
    }

    std::string backend_;
};

// The command line named no reader of the backend, nor a channel.
int watch_readers(const Options &options, const std::string &backend, ReaderList &now,
                  uint16_t count)
{
    if (!set_up_library(options))
        return kExitFailure;
    ReaderWatch watch(backend);
    if (!watch.start(std::span(now).first(count)))
        return kExitFailure;
    const std::string title = backend_title(backend);
    for (;;) {
        const ReaderList before = now;
        const uint16_t before_count = count;
        uint16_t known = count;
        const int16_t s = TALVOLINK_WaitForReaderChange(backend.c_str(), now.data(), kMaxReaders,
                                                        &known, TALVOLINK_WAIT_FOREVER);
        library_called();
        if (stopped(s))
            return kExitOk;
        if (s != 0) {
            failed("waiting for a change of the " + title + " readers", s);
            return kExitFailure;
        }
        count = std::min(known, kMaxReaders);
        if (!watch.changed(std::span(before).first(before_count), std::span(now).first(count)))
            return kExitFailure;
    }
}

// --- A reader that cannot list ("sim"): the card of one role ---

int watch_open_reader(const Options &options, const std::string &backend)
{
    OpenReader reader(options);
    if (!reader)
        return kExitFailure;
    uint8_t channel = TALVO_CHANNEL_TCL;
    channel_byte(options.channel, channel);
    const int role = channel == TALVO_CHANNEL_TCL || channel == TALVO_CHANNEL_BPRIME
                         ? TALVOLINK_ROLE_TCL
                         : channel;
    if (!tell(now_text(), backend, "found"))
        return kExitFailure;
    // At the start: is a card there?
    int16_t s = TALVOLINK_WaitForCard(role, 1, 0);
    library_called();
    bool present = s == 0;
    if (s != 0 && s != TALVOLINK_E_TIMEOUT) {
        if (stopped(s))
            return kExitOk;
        failed("asking for a card", s);
        return kExitFailure;
    }
    if (present && !tell(now_text(), backend, "card present", {}, card_serial()))
        return kExitFailure;
    for (;;) {
        s = TALVOLINK_WaitForCard(role, present ? 0 : 1, TALVOLINK_WAIT_FOREVER);
        library_called();
        if (stopped(s))
            return kExitOk;
        if (s != 0) {
            failed(present ? "waiting for the card to leave" : "waiting for a card", s);
            return kExitFailure;
        }
        const std::string when = now_text();
        present = !present;
        if (!(present ? tell(when, backend, "card arrived", {}, card_serial())
                      : tell(when, backend, "card removed")))
            return kExitFailure;
    }
}

void arguments(CLI::App &sub)
{
    add_json_option(sub, "Print each event as a JSON object, one a line (docs/tool.md lists "
                         "their fields)");
}

// A backend that lists its readers is watched whole: no reader of it is
// named, nor a channel.
bool check(const Parsed &p, int &exit_code)
{
    const std::string &reader = p.options.reader;
    if (is_simulator(reader))
        return true;
    const std::string backend = reader.substr(0, reader.find(':'));
    if (backend != reader)
        return refuse(exit_code, "--reader " + shown(reader) + ": watch watches every reader of " +
                                     shown(backend) + "; give --reader " + shown(backend));
    return !p.given("--channel") ||
           refuse(exit_code, "--channel: only with the simulated reader (watch watches every "
                             "reader of " +
                                 shown(backend) + ")");
}

// Card arrivals and removals, one line each, until Ctrl-C or SIGTERM (exit
// 0): on every reader of a backend that lists them (and readers that come
// and go), else on the open reader's card of the channel.
int run(const Options &options)
{
    // From here Ctrl-C ends the next wait, or the one in progress.
    const InterruptibleWait interruptible;
    const std::string backend = options.reader.substr(0, options.reader.find(':'));
    if (is_simulator(options.reader))
        return watch_open_reader(options, backend);
    ReaderList now{};
    uint16_t count = kMaxReaders;
    const int16_t s = TALVOLINK_ListReaders(backend.c_str(), now.data(), &count);
    library_called();
    if (s == TALVOLINK_E_NOT_SUPPORTED)
        return watch_open_reader(options, backend);
    if (s != 0) {
        failed("listing the " + backend_title(backend) + " readers", s);
        return kExitFailure;
    }
    return watch_readers(options, backend, now, std::min(count, kMaxReaders));
}

// The events and their lines, in its help after its options.
constexpr const char *kDetails =
    "Readers: --reader pcsc, every PC/SC reader, and readers that come and go;\n"
    "sim, sim:card=PATH, sim:taps=PATH: the simulated reader's card of --channel,\n"
    "the reader named \"sim\". One line per event on standard output, TIME in UTC\n"
    "(2026-12-25T08:00:00.125Z):\n"
    "  TIME reader \"NAME\" found                  a reader there at the start\n"
    "  TIME reader \"NAME\" card present[ ATR HEX][ serial HEX]\n"
    "                                            a card there at the start\n"
    "  TIME reader \"NAME\" card arrived[ ATR HEX][ serial HEX]\n"
    "  TIME reader \"NAME\" card removed\n"
    "  TIME reader \"NAME\" added                  a reader plugged in\n"
    "  TIME reader \"NAME\" removed                unplugged (its card removed first)\n"
    "  TIME no PC/SC reader                      none at the start\n"
    "ATR: as the reader tells it (PC/SC). serial: a Calypso card's, read by\n"
    "connecting to it for a moment, which holds the reader that long and resets\n"
    "the card at the end. Ctrl-C or SIGTERM ends it, exit 0.\n";

}  // namespace

extern constexpr Command watch_command{
    .name = "watch",
    .help = "Print card arrivals and removals on every reader (time, reader, ATR, the serial "
            "number of a Calypso card) until Ctrl-C",
    .details = kDetails,
    .options = kCardCommand,
    .arguments = arguments,
    .check = check,
    .run = run,
};

}  // namespace cli
