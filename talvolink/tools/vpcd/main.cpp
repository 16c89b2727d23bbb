// talvosim-vpcd: serves the simulator's virtual Calypso card and virtual SAM
// to vsmartcard's vpcd reader driver, so that any PC/SC program (pcscd's
// clients: this driver's "pcsc" backend, pcsc_scan, scriptor) sees them in
// two readers. The card is contactless (T=CL), the SAM a contact card; both
// the built-in ones or those of a card image (--card). With a tap schedule
// (--taps) the cards of the schedule come and go in the card's reader, one
// after another, and the server ends after the schedule's last gap.
// SIGTERM and SIGINT end it at once, exit status 0, in every state.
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

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Serves the simulator's virtual Calypso card and SAM to vsmartcard's vpcd\n"
                 "(pcscd with the vpcd reader driver), as two PC/SC readers."};
    std::string host = "127.0.0.1";
    uint16_t card_port = 35963;
    uint16_t sam_port = 35964;
    Faults card_faults;
    Faults sam_faults;
    unsigned returns_after_ms = 1000;
    unsigned mute_for_ms = 1000;
    std::string image_path;
    std::string taps_path;
    std::string tap_log_path;
    const CLI::Range count(0L, 1000000L);
    app.add_option("--host", host, "Where vpcd listens")->capture_default_str();
    app.add_option("--card-port", card_port, "vpcd port of the card's reader")
        ->capture_default_str();
    app.add_option("--sam-port", sam_port, "vpcd port of the SAM's reader")->capture_default_str();
    app.add_option("--card", image_path,
                   "The card image (JSON) whose card and SAM to serve, instead of the built-in "
                   "ones (with --taps: its SAM)")
        ->option_text("PATH");
    CLI::Option *taps_option =
        app.add_option("--taps", taps_path,
                       "A tap schedule (lines IMAGE STAY GAP, as TALVOSIM_PlayTaps takes): its "
                       "cards come into the card's reader and leave it in turn; the server ends "
                       "after the last gap")
            ->option_text("FILE");
    app.add_option("--tap-log", tap_log_path,
                   "With --taps: one line per event, CLOCK_MONOTONIC nanoseconds first: "
                   "\"NS tap N arrive IMAGE\", \"NS tap N first-apdu\", \"NS tap N leave APDUS\"")
        ->option_text("FILE")
        ->needs(taps_option);
    CLI::Option *leaves =
        app.add_option("--card-leaves-after", card_faults.leaves_after,
                       "The card leaves its reader after answering N APDUs (fault for tests)")
            ->check(CLI::Range(1L, 1000000L));
    app.add_option("--card-returns-after", returns_after_ms,
                   "Milliseconds until a card or SAM that left comes back")
        ->capture_default_str();
    CLI::Option *mute =
        app.add_option("--mute-after", card_faults.mute_after,
                       "After answering N APDUs the card answers no more; after --mute-for its "
                       "link drops, as a reader gives up on a mute card (fault for tests)")
            ->check(count);
    app.add_option("--sam-mute-after", sam_faults.mute_after, "The same for the SAM")->check(count);
    app.add_option("--mute-for", mute_for_ms,
                   "Milliseconds a mute card or SAM is waited for before its link drops")
        ->capture_default_str();
    CLI::Option *cut =
        app.add_option("--cut-answer-after", card_faults.cut_after,
                       "After answering N APDUs the card's next answer is cut to its first byte "
                       "(fault for tests)")
            ->check(count);
    // A schedule's cards come and go by the schedule alone.
    for (CLI::Option *card_fault : {leaves, mute, cut})
        card_fault->excludes(taps_option);
    // A refused value is shown escaped, as every message is.
    app.failure_message([](const CLI::App *parser, const CLI::Error &e) {
        const std::string text = CLI::FailureMessage::simple(parser, e);
        const std::string what = e.what();
        return text.compare(0, what.size(), what) == 0
                   ? vpcd::escaped(what) + text.substr(what.size())
                   : vpcd::escaped(text);
    });
    CLI11_PARSE(app, argc, argv);
    for (Faults *f : {&card_faults, &sam_faults}) {
        f->away = std::chrono::milliseconds(returns_after_ms);
        f->mute_for = std::chrono::milliseconds(mute_for_ms);
    }

    vpcd::catch_stop_signals();

    vpcd::ServedCard card;
    vpcd::ServedSam sam;
    if (!image_path.empty()) {
        static talvolink::sim::CardImage image;
        std::string error;
        if (!talvolink::sim::load_card_image(image_path.c_str(), image, error)) {
            vpcd::tell("card image %s: %s", image_path.c_str(), error.c_str());
            return 1;
        }
        card.load(image);
        sam.load(image.sam);
    }
    std::optional<talvolink::sim::TapSchedule> schedule;
    if (!taps_path.empty()) {
        std::string error;
        if (!talvolink::sim::load_tap_schedule(taps_path, schedule.emplace(), error)) {
            vpcd::tell("%s", error.c_str());
            return 1;
        }
    }
    std::FILE *tap_log = nullptr;
    if (!tap_log_path.empty()) {
        tap_log = std::fopen(tap_log_path.c_str(), "w");
        if (tap_log == nullptr) {
            vpcd::tell("tap log %s: cannot be written: %s", tap_log_path.c_str(),
                       std::strerror(errno));
            return 1;
        }
    }
    std::array<Served, 2> served = {{{"card", &card, card_port, card_faults, {}, {}, {}},
                                     {"SAM", &sam, sam_port, sam_faults, {}, {}, {}}}};
    Served &card_reader = served[0];
    std::optional<Taps> taps;
    if (schedule) {
        card_reader.in_reader = false;
        taps.emplace(*schedule, tap_log);
    }

    vpcd::serving();
    int status = 0;
    while (!vpcd::stop_requested()) {
        if (taps && !taps->catch_up(card_reader))
            break;
        std::array<pollfd, 2> fds{};
        for (std::size_t i = 0; i < served.size(); ++i) {
            Served &s = served[i];
            if (s.mute_until && Clock::now() >= *s.mute_until)
                drop(s, "left its reader (its link dropped while it was mute)", s.faults.away);
            if (s.in_reader && !s.link.connected() && Clock::now() >= s.next_attempt) {
                if (s.link.connect(host, s.port)) {
                    vpcd::tell("%s in the reader at %s:%u", s.what, host.c_str(), s.port);
                    if (taps && &s == &card_reader)
                        taps->connected();
                } else {
                    s.next_attempt = Clock::now() + kRetry;
                }
            }
            // fd -1 is ignored by poll: no link, or a mute device that reads nothing more.
            fds[i] = {s.mute_until ? -1 : s.link.fd(), POLLIN, 0};
        }
        const int wait_ms = taps ? taps->poll_ms(kRetry) : static_cast<int>(kRetry.count());
        if (poll(fds.data(), fds.size(), wait_ms) < 0)
            continue;  // EINTR: a signal, checked above
        for (std::size_t i = 0; i < served.size(); ++i) {
            Served &s = served[i];
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            bool apdu = false;
            const bool served_one = serve_one(s, apdu);
            if (taps && &s == &card_reader)
                taps->served(s, apdu);
            if (!served_one) {
                if (vpcd::stop_requested())
                    break;
                drop(s, "lost its reader (vpcd closed the connection)", kRetry);
                continue;
            }
            if (due(s.faults.leaves_after, s.left, s.device->commands())) {
                s.left = true;
                drop(s, "left its reader", s.faults.away);
            }
        }
    }
    if (tap_log != nullptr && std::fclose(tap_log) != 0)
        status = 1;
    return status;
}
