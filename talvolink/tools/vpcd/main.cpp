// talvosim-vpcd: serves the simulator's virtual Calypso card and virtual SAM
// to vsmartcard's vpcd reader driver, so that any PC/SC program (pcscd's
// clients: this driver's "pcsc" backend, pcsc_scan, scriptor) sees them in
// two readers. The card is contactless (T=CL), the SAM a contact card; both
// the built-in ones or those of a card image (--card). With a tap schedule
// (--taps) the cards of the schedule come and go in the card's reader, one
// after another, and the server ends after the schedule's last gap.
// SIGTERM and SIGINT end it at once, exit status 0, in every state; once it
// serves, the card goes to the file --save names first.
#include <poll.h>
#include <time.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cardsim/image/tap_schedule.h"
#include "messages.h"
#include "served_devices.h"
#include "stop_signals.h"
#include "vpcd_link.h"

namespace {

using Clock = talvolink::sim::TapClock;
using talvolink::sim::TapTimeline;

constexpr auto kRetry = std::chrono::milliseconds(100);
constexpr std::size_t kMaxMessage = 4096;

// Faults for tests, each once, counted in APDUs the device has answered
// (negative: none). A device that leaves its reader comes back after
// `away`.
struct Faults {
    long leaves_after = -1;  // the link drops right after that answer
    long mute_after = -1;    // the next APDU gets no answer; after mute_for, the link drops
    long cut_after = -1;     // the next answer is cut to its first byte, the link stays
    std::chrono::milliseconds mute_for{1000};
    std::chrono::milliseconds away{1000};
};

struct Served {
    const char *what;
    vpcd::Device *device;
    uint16_t port;
    Faults faults;
    vpcd::Link link;
    Clock::time_point next_attempt{};
    std::optional<Clock::time_point> mute_until;  // muted: the link drops then
    bool left = false;
    bool muted = false;
    bool cut = false;
    bool in_reader = true;  // false: a tap schedule has no card in the reader now
};

bool due(long after, bool done, std::size_t answered)
{
    return !done && after >= 0 && answered == static_cast<std::size_t>(after);
}

// One APDU: the device's answer, or a fault's.
bool serve_apdu(Served &s, std::span<const uint8_t> cmd)
{
    vpcd::Device &device = *s.device;
    if (due(s.faults.mute_after, s.muted, device.commands())) {
        s.muted = true;
        s.mute_until = Clock::now() + s.faults.mute_for;
        vpcd::tell("%s stopped answering", s.what);
        return true;
    }
    std::array<uint8_t, kMaxMessage> out{};
    const bool cut = due(s.faults.cut_after, s.cut, device.commands());
    const std::size_t n = device.process(cmd, out);
    if (cut && device.commands() > static_cast<std::size_t>(s.faults.cut_after)) {
        s.cut = true;
        return s.link.send(std::span(out).first(std::min<std::size_t>(n, 1)));
    }
    return s.link.send(std::span(out).first(n));
}

// One message from vpcd; false when the connection is over. apdu: the
// message was an APDU (not a control code).
bool serve_one(Served &s, bool &apdu)
{
    std::array<uint8_t, kMaxMessage> in{};
    std::size_t len = 0;
    apdu = false;
    if (!s.link.receive(in, len))
        return false;
    if (len == 1) {
        switch (static_cast<vpcd::Control>(in[0])) {
        case vpcd::Control::power_off:
        case vpcd::Control::power_on:
        case vpcd::Control::reset:
            s.device->interrupt();
            return true;
        case vpcd::Control::atr:
            return s.link.send(s.device->atr());
        }
        return true;  // an unknown control code asks for nothing
    }
    apdu = true;
    return serve_apdu(s, std::span(in).first(len));
}

void drop(Served &s, const char *why, Clock::duration away)
{
    s.link.close();
    s.device->interrupt();
    s.mute_until.reset();
    s.next_attempt = Clock::now() + away;
    vpcd::tell("%s %s", s.what, why);
}

// CLOCK_MONOTONIC in nanoseconds, the tap log's time.
uint64_t monotonic_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// A tap schedule played in the card's reader: each tap's card connects its
// link at its arrival and closes it at its departure; the tap log has one
// line per event.
class Taps {
public:
    Taps(const talvolink::sim::TapSchedule &schedule, std::FILE *log)
        : schedule_(schedule), cards_(schedule.cards.size()), timeline_(schedule, Clock::now()),
          log_(log)
    {
        for (std::size_t i = 0; i < cards_.size(); ++i)
            cards_[i].load(schedule.cards[i].image);
    }

    // Applies the changes due by now to the card's reader; false once the
    // schedule is over.
    bool catch_up(Served &card)
    {
        for (;;) {
            switch (timeline_.next_due(Clock::now())) {
            case TapTimeline::Event::none:
                return true;
            case TapTimeline::Event::arrive:
                arrive(card);
                break;
            case TapTimeline::Event::leave:
                leave(card);
                break;
            case TapTimeline::Event::end:
                return false;
            }
        }
    }

    // The card's link is up: the card is in the reader (logged once a tap).
    void connected()
    {
        if (!logged_arrival_) {
            logged_arrival_ = true;
            log("arrive " + tap().image);
        }
    }

    // One message served to the card: an APDU's first, and the APDUs the
    // card answered (its reader's own request not counted) for the stay.
    void served(const Served &card, bool apdu)
    {
        if (apdu && !logged_first_apdu_) {
            logged_first_apdu_ = true;
            log("first-apdu");
        }
        while (card.device->commands() > counted_) {
            ++counted_;
            timeline_.answered(Clock::now());
        }
    }

    // How long until the next timed change, at most `longest`.
    int poll_ms(std::chrono::milliseconds longest) const
    {
        const std::optional<Clock::time_point> change = timeline_.next_change();
        if (!change)
            return static_cast<int>(longest.count());
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*change - Clock::now());
        return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), longest).count());
    }

private:
    const talvolink::sim::Tap &tap() const { return schedule_.taps[timeline_.tap()]; }

    void arrive(Served &card)
    {
        vpcd::ServedCard &device = cards_[tap().card];
        card.device = &device;
        card.in_reader = true;
        card.next_attempt = Clock::now();
        counted_ = device.commands();
        at_arrival_ = counted_;
        logged_arrival_ = false;
        logged_first_apdu_ = false;
    }

    void leave(Served &card)
    {
        card.in_reader = false;
        if (card.link.connected())
            drop(card, "left its reader (tap schedule)", {});
        card.device->interrupt();
        log("leave " + std::to_string(counted_ - at_arrival_));
        const talvolink::sim::ScheduledCard &c = schedule_.cards[tap().card];
        if (!c.save_path.empty()) {
            std::string error;
            if (!talvolink::sim::save_card_image(c.save_path.c_str(), cards_[tap().card].image(),
                                                 error))
                vpcd::tell("card image %s: %s", c.save_path.c_str(), error.c_str());
        }
    }

    void log(const std::string &event)
    {
        if (log_ == nullptr)
            return;
        std::fprintf(log_, "%" PRIu64 " tap %zu %s\n", monotonic_ns(), timeline_.tap() + 1,
                     event.c_str());
        std::fflush(log_);
    }

    const talvolink::sim::TapSchedule &schedule_;
    std::vector<vpcd::ServedCard> cards_;  // by the schedule's card index, each keeping its state
    TapTimeline timeline_;
    std::FILE *log_;
    std::size_t counted_ = 0;     // the card's APDUs already told to the timeline
    std::size_t at_arrival_ = 0;  // its count when the tap began
    bool logged_arrival_ = false;
    bool logged_first_apdu_ = false;
};

// The command line.
struct Options {
    std::string host = "127.0.0.1";
    uint16_t card_port = 35963;
    uint16_t sam_port = 35964;
    std::string image_path;
    std::string save_path;
    std::string taps_path;
    std::string tap_log_path;
    Faults card_faults;
    Faults sam_faults;
    unsigned returns_after_ms = 1000;
    unsigned mute_for_ms = 1000;
};

// Where vpcd listens, what is served and the tap schedule; returns --taps.
CLI::Option *add_serving_options(CLI::App &app, Options &o)
{
    app.add_option("--host", o.host, "Where vpcd listens")->capture_default_str();
    app.add_option("--card-port", o.card_port, "vpcd port of the card's reader")
        ->capture_default_str();
    app.add_option("--sam-port", o.sam_port, "vpcd port of the SAM's reader")
        ->capture_default_str();
    app.add_option("--card", o.image_path,
                   "The card image (JSON) whose card and SAM to serve, instead of the built-in "
                   "ones (with --taps: its SAM)")
        ->option_text("PATH");
    CLI::Option *save_option =
        app.add_option("--save", o.save_path,
                       "When the server ends, the card as it is then is written to OUT (it may "
                       "be --card's PATH), as TALVOSIM_SaveCardImage writes: whole or not at all")
            ->option_text("OUT");
    CLI::Option *taps_option =
        app.add_option("--taps", o.taps_path,
                       "A tap schedule (lines IMAGE STAY GAP, as TALVOSIM_PlayTaps takes): its "
                       "cards come into the card's reader and leave it in turn; the server ends "
                       "after the last gap")
            ->option_text("FILE");
    app.add_option("--tap-log", o.tap_log_path,
                   "With --taps: one line per event, CLOCK_MONOTONIC nanoseconds first: "
                   "\"NS tap N arrive IMAGE\", \"NS tap N first-apdu\", \"NS tap N leave APDUS\"")
        ->option_text("FILE")
        ->needs(taps_option);
    // A schedule saves its cards by its own save line.
    save_option->excludes(taps_option);
    return taps_option;
}

// The faults for tests; the card's own exclude a tap schedule, whose cards
// come and go by the schedule alone.
void add_fault_options(CLI::App &app, Options &o, CLI::Option *taps_option)
{
    const CLI::Range count(0L, 1000000L);
    CLI::Option *leaves =
        app.add_option("--card-leaves-after", o.card_faults.leaves_after,
                       "The card leaves its reader after answering N APDUs (fault for tests)")
            ->check(CLI::Range(1L, 1000000L));
    app.add_option("--card-returns-after", o.returns_after_ms,
                   "Milliseconds until a card or SAM that left comes back")
        ->capture_default_str();
    CLI::Option *mute =
        app.add_option("--mute-after", o.card_faults.mute_after,
                       "After answering N APDUs the card answers no more; after --mute-for its "
                       "link drops, as a reader gives up on a mute card (fault for tests)")
            ->check(count);
    app.add_option("--sam-mute-after", o.sam_faults.mute_after, "The same for the SAM")
        ->check(count);
    app.add_option("--mute-for", o.mute_for_ms,
                   "Milliseconds a mute card or SAM is waited for before its link drops")
        ->capture_default_str();
    CLI::Option *cut =
        app.add_option("--cut-answer-after", o.card_faults.cut_after,
                       "After answering N APDUs the card's next answer is cut to its first byte "
                       "(fault for tests)")
            ->check(count);
    for (CLI::Option *card_fault : {leaves, mute, cut})
        card_fault->excludes(taps_option);
}

// Reads the command line into `o`. An exit status when the program ends
// here: --help (printed), or a value refused (said).
std::optional<int> parse_options(int argc, char **argv, Options &o)
{
    CLI::App app{"Serves the simulator's virtual Calypso card and SAM to vsmartcard's vpcd\n"
                 "(pcscd with the vpcd reader driver), as two PC/SC readers."};
    add_fault_options(app, o, add_serving_options(app, o));
    // A refused value is shown escaped, as every message is.
    app.failure_message([](const CLI::App *parser, const CLI::Error &e) {
        const std::string text = CLI::FailureMessage::simple(parser, e);
        const std::string what = e.what();
        return text.compare(0, what.size(), what) == 0
                   ? vpcd::escaped(what) + text.substr(what.size())
                   : vpcd::escaped(text);
    });
    CLI11_PARSE(app, argc, argv);
    for (Faults *f : {&o.card_faults, &o.sam_faults}) {
        f->away = std::chrono::milliseconds(o.returns_after_ms);
        f->mute_for = std::chrono::milliseconds(o.mute_for_ms);
    }
    return std::nullopt;
}

// The card and the SAM of the card image at `path`, when one is given (the
// built-in ones otherwise); false when it cannot be loaded (said).
bool load_devices(const std::string &path, vpcd::ServedCard &card, vpcd::ServedSam &sam)
{
    if (path.empty())
        return true;
    static talvolink::sim::CardImage image;
    std::string error;
    if (!talvolink::sim::load_card_image(path.c_str(), image, error)) {
        vpcd::tell("card image %s: %s", path.c_str(), error.c_str());
        return false;
    }
    card.load(image);
    sam.load(image.sam);
    return true;
}

// The tap schedule at `path`, when one is given; false when it cannot be
// loaded (said).
bool load_schedule(const std::string &path, std::optional<talvolink::sim::TapSchedule> &schedule)
{
    if (path.empty())
        return true;
    std::string error;
    if (!talvolink::sim::load_tap_schedule(path, schedule.emplace(), error)) {
        vpcd::tell("%s", error.c_str());
        return false;
    }
    return true;
}

// The tap log at `path`, when one is given (log stays null otherwise);
// false when it cannot be written (said).
bool open_tap_log(const std::string &path, std::FILE *&log)
{
    if (path.empty())
        return true;
    log = std::fopen(path.c_str(), "w");
    if (log == nullptr) {
        vpcd::tell("tap log %s: cannot be written: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Before a poll: a mute device's link drops once its time is up, and a
// device in its reader connects its link when its next attempt is due. taps:
// the schedule played in this reader (null for none).
void attend(Served &s, const std::string &host, Taps *taps)
{
    if (s.mute_until && Clock::now() >= *s.mute_until)
        drop(s, "left its reader (its link dropped while it was mute)", s.faults.away);
    if (s.in_reader && !s.link.connected() && Clock::now() >= s.next_attempt) {
        if (s.link.connect(host, s.port)) {
            vpcd::tell("%s in the reader at %s:%u", s.what, host.c_str(), s.port);
            if (taps != nullptr)
                taps->connected();
        } else {
            s.next_attempt = Clock::now() + kRetry;
        }
    }
}

// The message waiting on a device's link, then the fault due after it;
// false when the server is stopping. taps: as attend() takes it.
bool serve_ready(Served &s, Taps *taps)
{
    bool apdu = false;
    const bool served_one = serve_one(s, apdu);
    if (taps != nullptr)
        taps->served(s, apdu);
    if (!served_one) {
        if (vpcd::stop_requested())
            return false;
        drop(s, "lost its reader (vpcd closed the connection)", kRetry);
        return true;
    }
    if (due(s.faults.leaves_after, s.left, s.device->commands())) {
        s.left = true;
        drop(s, "left its reader", s.faults.away);
    }
    return true;
}

// Serves the card's reader (served[0]) and the SAM's until a stop signal,
// or until the tap schedule played in the card's reader is over.
void serve(std::array<Served, 2> &served, const std::string &host, std::optional<Taps> &taps)
{
    Served &card_reader = served[0];
    Taps *card_taps = taps ? &*taps : nullptr;
    while (!vpcd::stop_requested()) {
        if (card_taps != nullptr && !card_taps->catch_up(card_reader))
            break;
        std::array<pollfd, 2> fds{};
        for (std::size_t i = 0; i < served.size(); ++i) {
            Served &s = served[i];
            attend(s, host, &s == &card_reader ? card_taps : nullptr);
            // fd -1 is ignored by poll: no link, or a mute device that reads nothing more.
            fds[i] = {s.mute_until ? -1 : s.link.fd(), POLLIN, 0};
        }
        const int wait_ms =
            card_taps != nullptr ? card_taps->poll_ms(kRetry) : static_cast<int>(kRetry.count());
        if (poll(fds.data(), fds.size(), wait_ms) < 0)
            continue;  // EINTR: a signal, checked above
        for (std::size_t i = 0; i < served.size(); ++i) {
            Served &s = served[i];
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            if (!serve_ready(s, &s == &card_reader ? card_taps : nullptr))
                break;
        }
    }
}

// The exit status: 1 when the tap log could not be written to its end.
int close_tap_log(std::FILE *log)
{
    return log != nullptr && std::fclose(log) != 0 ? 1 : 0;
}

// The served card written to `path`, when one is given; false when it
// cannot be (said), the file as it was.
bool save_card(const std::string &path, const vpcd::ServedCard &card)
{
    if (path.empty())
        return true;
    std::string error;
    if (!talvolink::sim::save_card_image(path.c_str(), card.image(), error)) {
        vpcd::tell("card image %s: %s", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (const std::optional<int> exit_status = parse_options(argc, argv, options))
        return *exit_status;

    vpcd::catch_stop_signals();

    vpcd::ServedCard card;
    vpcd::ServedSam sam;
    std::optional<talvolink::sim::TapSchedule> schedule;
    std::FILE *tap_log = nullptr;
    if (!load_devices(options.image_path, card, sam) ||
        !load_schedule(options.taps_path, schedule) || !open_tap_log(options.tap_log_path, tap_log))
        return 1;
    std::array<Served, 2> served = {
        {{"card", &card, options.card_port, options.card_faults, {}, {}, {}},
         {"SAM", &sam, options.sam_port, options.sam_faults, {}, {}, {}}}};
    std::optional<Taps> taps;
    if (schedule) {
        // The schedule's cards come into the card's reader in turn: none yet.
        served[0].in_reader = false;
        taps.emplace(*schedule, tap_log);
    }

    vpcd::serving();
    serve(served, options.host, taps);
    const bool saved = save_card(options.save_path, card);
    return close_tap_log(tap_log) != 0 || !saved ? 1 : 0;
}
