// The card side of one vsmartcard vpcd reader: a TCP client of the port the
// reader listens on. Each message is a 2-byte big-endian length and its
// payload; vpcd sends 1-byte control codes and APDUs, the card answers the
// ATR request and each APDU. Closing the connection is the card leaving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vpcd {

enum class Control : uint8_t { power_off = 0, power_on = 1, reset = 2, atr = 4 };

class Link {
public:
    Link() = default;
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;
    ~Link() { close(); }

    // One attempt to reach the reader; false when it does not listen.
    bool connect(const std::string &host, uint16_t port);
    void close();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Reads one message into buf and sets len; false when the reader closed
    // the connection or sent a message longer than buf.
    bool receive(std::span<uint8_t> buf, std::size_t &len);
    bool send(std::span<const uint8_t> payload);

private:
    int fd_ = -1;
};

}  // namespace vpcd
