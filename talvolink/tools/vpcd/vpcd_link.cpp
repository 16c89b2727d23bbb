#include "vpcd_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "stop_signals.h"

namespace vpcd {
namespace {

constexpr std::size_t kHeader = 2;

// Without these each APDU waits for delayed acknowledgements (~48 ms through
// pcscd instead of ~0.1 ms): vpcd writes the length and the payload apart,
// and the payload waits for the length's acknowledgement. Linux clears
// TCP_QUICKACK again by itself, so it is set after every read.
void set_quick(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef TCP_QUICKACK
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

// Reads len bytes; false when the connection ends, or the server is to
// stop: it waits for them kStopCheckMs at a time, looking in between.
bool read_all(int fd, uint8_t *data, std::size_t len)
{
    while (len > 0) {
        if (stop_requested())
            return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kStopCheckMs);
        if (polled < 0 && errno != EINTR)
            return false;
        if (polled <= 0)
            continue;
        const ssize_t n = ::read(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        set_quick(fd);
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

// Header and payload in one segment where they fit.
bool write_message(int fd, std::span<const uint8_t, kHeader> header,
                   std::span<const uint8_t> payload)
{
    std::array<iovec, 2> parts = {{{const_cast<uint8_t *>(header.data()), header.size()},
                                   {const_cast<uint8_t *>(payload.data()), payload.size()}}};
    std::size_t first = 0;
    while (first < parts.size()) {
        msghdr msg{};
        msg.msg_iov = parts.data() + first;
        msg.msg_iovlen = parts.size() - first;
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR && !stop_requested())
            continue;
        if (n <= 0)
            return false;
        auto sent = static_cast<std::size_t>(n);
        while (first < parts.size() && sent >= parts[first].iov_len)
            sent -= parts[first++].iov_len;
        if (first < parts.size()) {
            parts[first].iov_base = static_cast<uint8_t *>(parts[first].iov_base) + sent;
            parts[first].iov_len -= sent;
        }
    }
    return true;
}

}  // namespace

bool Link::connect(const std::string &host, uint16_t port)
{
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0)
        return false;
    for (const addrinfo *a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            set_quick(fd);
            fd_ = fd;
        } else {
            ::close(fd);
        }
    }
    freeaddrinfo(found);
    return fd_ >= 0;
}

void Link::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing rather than close a reused
    // descriptor number.
    fd_ = -1;
}

bool Link::receive(std::span<uint8_t> buf, std::size_t &len)
{
    std::array<uint8_t, kHeader> header{};
    if (!read_all(fd_, header.data(), header.size()))
        return false;
    // Header bytes 01 05 give 261.
    len = static_cast<std::size_t>(header[0]) << 8 | header[1];
    // The size is compared first, so an oversized message never overruns buf; its payload stays
    // unread.
    return len <= buf.size() && read_all(fd_, buf.data(), len);
}

bool Link::send(std::span<const uint8_t> payload)
{
    // The 2-byte length can express at most 65535.
    if (payload.size() > 0xFFFF)
        return false;
    const std::array<uint8_t, kHeader> header = {static_cast<uint8_t>(payload.size() >> 8),
                                                 static_cast<uint8_t>(payload.size() & 0xFF)};
    return write_message(fd_, header, payload);
}

}  // namespace vpcd
