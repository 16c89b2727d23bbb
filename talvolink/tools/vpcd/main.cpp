// talvosim-vpcd: serves the simulator's virtual Calypso card and virtual SAM
// to vsmartcard's vpcd reader driver, so that any PC/SC program (pcscd's
// clients: this driver's "pcsc" backend, pcsc_scan, scriptor) sees them in
// two readers. The card is contactless (T=CL), the SAM a contact card; both
// the built-in ones or those of a card image (--card).
#include <poll.h>
#include <signal.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "served_devices.h"
#include "vpcd_link.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopping = 0;

void on_signal(int)
{
    stopping = 1;
}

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
    vpcd::Device &device;
    uint16_t port;
    Faults faults;
    vpcd::Link link;
    Clock::time_point next_attempt{};
    std::optional<Clock::time_point> mute_until;  // muted: the link drops then
    bool left = false;
    bool muted = false;
    bool cut = false;
};

bool due(long after, bool done, std::size_t answered)
{
    return !done && after >= 0 && answered == static_cast<std::size_t>(after);
}

// One APDU: the device's answer, or a fault's.
bool serve_apdu(Served &s, std::span<const uint8_t> cmd)
{
    if (due(s.faults.mute_after, s.muted, s.device.commands())) {
        s.muted = true;
        s.mute_until = Clock::now() + s.faults.mute_for;
        std::fprintf(stderr, "talvosim-vpcd: %s stopped answering\n", s.what);
        return true;
    }
    std::array<uint8_t, kMaxMessage> out{};
    const bool cut = due(s.faults.cut_after, s.cut, s.device.commands());
    const std::size_t n = s.device.process(cmd, out);
    if (cut && s.device.commands() > static_cast<std::size_t>(s.faults.cut_after)) {
        s.cut = true;
        return s.link.send(std::span(out).first(std::min<std::size_t>(n, 1)));
    }
    return s.link.send(std::span(out).first(n));
}

// One message from vpcd; false when the connection is over.
bool serve_one(Served &s)
{
    std::array<uint8_t, kMaxMessage> in{};
    std::size_t len = 0;
    if (!s.link.receive(in, len))
        return false;
    if (len == 1) {
        switch (static_cast<vpcd::Control>(in[0])) {
        case vpcd::Control::power_off:
        case vpcd::Control::power_on:
        case vpcd::Control::reset:
            s.device.interrupt();
            return true;
        case vpcd::Control::atr:
            return s.link.send(s.device.atr());
        }
        return true;  // an unknown control code asks for nothing
    }
    return serve_apdu(s, std::span(in).first(len));
}

void drop(Served &s, const char *why, Clock::duration away)
{
    s.link.close();
    s.device.interrupt();
    s.mute_until.reset();
    s.next_attempt = Clock::now() + away;
    std::fprintf(stderr, "talvosim-vpcd: %s %s\n", s.what, why);
}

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
    const CLI::Range count(0L, 1000000L);
    app.add_option("--host", host, "Where vpcd listens")->capture_default_str();
    app.add_option("--card-port", card_port, "vpcd port of the card's reader")
        ->capture_default_str();
    app.add_option("--sam-port", sam_port, "vpcd port of the SAM's reader")->capture_default_str();
    app.add_option("--card", image_path,
                   "The card image (JSON) whose card and SAM to serve, instead of the built-in "
                   "ones")
        ->option_text("PATH");
    app.add_option("--card-leaves-after", card_faults.leaves_after,
                   "The card leaves its reader after answering N APDUs (fault for tests)")
        ->check(CLI::Range(1L, 1000000L));
    app.add_option("--card-returns-after", returns_after_ms,
                   "Milliseconds until a card or SAM that left comes back")
        ->capture_default_str();
    app.add_option("--mute-after", card_faults.mute_after,
                   "After answering N APDUs the card answers no more; after --mute-for its link "
                   "drops, as a reader gives up on a mute card (fault for tests)")
        ->check(count);
    app.add_option("--sam-mute-after", sam_faults.mute_after, "The same for the SAM")->check(count);
    app.add_option("--mute-for", mute_for_ms,
                   "Milliseconds a mute card or SAM is waited for before its link drops")
        ->capture_default_str();
    app.add_option("--cut-answer-after", card_faults.cut_after,
                   "After answering N APDUs the card's next answer is cut to its first byte "
                   "(fault for tests)")
        ->check(count);
    CLI11_PARSE(app, argc, argv);
    for (Faults *f : {&card_faults, &sam_faults}) {
        f->away = std::chrono::milliseconds(returns_after_ms);
        f->mute_for = std::chrono::milliseconds(mute_for_ms);
    }

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    vpcd::ServedCard card;
    vpcd::ServedSam sam;
    if (!image_path.empty()) {
        static talvolink::sim::CardImage image;
        std::string error;
        if (!talvolink::sim::load_card_image(image_path.c_str(), image, error)) {
            std::fprintf(stderr, "talvosim-vpcd: card image %s: %s\n", image_path.c_str(),
                         error.c_str());
            return 1;
        }
        card.load(image);
        sam.load(image.sam);
    }
    std::array<Served, 2> served = {{{"card", card, card_port, card_faults, {}, {}, {}},
                                     {"SAM", sam, sam_port, sam_faults, {}, {}, {}}}};

    while (stopping == 0) {
        std::array<pollfd, 2> fds{};
        for (std::size_t i = 0; i < served.size(); ++i) {
            Served &s = served[i];
            if (s.mute_until && Clock::now() >= *s.mute_until)
                drop(s, "left its reader (its link dropped while it was mute)", s.faults.away);
            if (!s.link.connected() && Clock::now() >= s.next_attempt) {
                if (s.link.connect(host, s.port)) {
                    std::fprintf(stderr, "talvosim-vpcd: %s in the reader at %s:%u\n", s.what,
                                 host.c_str(), s.port);
                } else {
                    s.next_attempt = Clock::now() + kRetry;
                }
            }
            // fd -1 is ignored by poll: no link, or a mute device that reads nothing more.
            fds[i] = {s.mute_until ? -1 : s.link.fd(), POLLIN, 0};
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(kRetry.count())) < 0)
            continue;  // EINTR: a signal, checked above
        for (std::size_t i = 0; i < served.size(); ++i) {
            Served &s = served[i];
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            if (!serve_one(s)) {
                drop(s, "lost its reader (vpcd closed the connection)", kRetry);
                continue;
            }
            if (due(s.faults.leaves_after, s.left, s.device.commands())) {
                s.left = true;
                drop(s, "left its reader", s.faults.away);
            }
        }
    }
    return 0;
}
