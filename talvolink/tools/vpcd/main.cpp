// talvosim-vpcd: serves the simulator's virtual Calypso card and virtual SAM
// to vsmartcard's vpcd reader driver, so that any PC/SC program (pcscd's
// clients: this driver's "pcsc" backend, pcsc_scan, scriptor) sees them in
// two readers. The card is contactless (T=CL), the SAM a contact card.
#include <poll.h>
#include <signal.h>

#include <CLI/CLI.hpp>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "served_devices.h"
#include "vpcd_link.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopping = 0;

void on_signal(int) { stopping = 1; }

constexpr auto kRetry = std::chrono::milliseconds(100);
constexpr std::size_t kMaxMessage = 4096;

struct Served {
    const char *what;
    vpcd::Device &device;
    uint16_t port;
    vpcd::Link link;
    Clock::time_point next_attempt{};
    bool announced = false;
};

// One message from vpcd; false when the connection is over.
bool serve_one(Served &s)
{
    std::array<uint8_t, kMaxMessage> in{};
    std::array<uint8_t, kMaxMessage> out{};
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
    const std::size_t n = s.device.process(std::span(in).first(len), out);
    return s.link.send(std::span(out).first(n));
}

void drop(Served &s, const char *why, Clock::duration away)
{
    s.link.close();
    s.device.interrupt();
    s.next_attempt = Clock::now() + away;
    std::fprintf(stderr, "talvosim-vpcd: %s %s\n", s.what, why);
    s.announced = false;
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Serves the simulator's virtual Calypso card and SAM to vsmartcard's vpcd\n"
                 "(pcscd with the vpcd reader driver), as two PC/SC readers."};
    std::string host = "127.0.0.1";
    uint16_t card_port = 35963;
    uint16_t sam_port = 35964;
    long leaves_after = -1;
    unsigned returns_after_ms = 1000;
    app.add_option("--host", host, "Where vpcd listens")->capture_default_str();
    app.add_option("--card", card_port, "vpcd port of the card's reader")->capture_default_str();
    app.add_option("--sam", sam_port, "vpcd port of the SAM's reader")->capture_default_str();
    app.add_option("--card-leaves-after", leaves_after,
                   "The card leaves its reader after answering N APDUs (fault for tests)")
        ->check(CLI::Range(1L, 1000000L));
    app.add_option("--card-returns-after", returns_after_ms,
                   "Milliseconds until a card that left comes back")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    std::signal(SIGPIPE, SIG_IGN);

    vpcd::ServedCard card;
    vpcd::ServedSam sam;
    std::array<Served, 2> served = {{{"card", card, card_port, {}, {}, false},
                                     {"SAM", sam, sam_port, {}, {}, false}}};
    bool card_left = false;

    while (stopping == 0) {
        std::array<pollfd, 2> fds{};
        for (std::size_t i = 0; i < served.size(); ++i) {
            Served &s = served[i];
            if (!s.link.connected() && Clock::now() >= s.next_attempt) {
                if (s.link.connect(host, s.port)) {
                    std::fprintf(stderr, "talvosim-vpcd: %s in the reader at %s:%u\n", s.what,
                                 host.c_str(), s.port);
                } else {
                    s.next_attempt = Clock::now() + kRetry;
                }
            }
            fds[i] = {s.link.fd(), POLLIN, 0};  // fd -1: ignored by poll
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(kRetry.count())) < 0)
            continue;  // EINTR: a signal, checked above
        for (std::size_t i = 0; i < served.size(); ++i) {
            Served &s = served[i];
            if (!s.link.connected() || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            if (!serve_one(s)) {
                drop(s, "lost its reader (vpcd closed the connection)", kRetry);
                continue;
            }
            if (&s.device == &card && !card_left && leaves_after > 0 &&
                card.commands() >= static_cast<std::size_t>(leaves_after)) {
                card_left = true;
                drop(s, "left its reader", std::chrono::milliseconds(returns_after_ms));
            }
        }
    }
    return 0;
}
