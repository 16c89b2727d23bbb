// A FIFO for the tests of what reads images and schedules: made at a path,
// and a thread that feeds it the given text as soon as a reader opens it
// (until the feeder is destroyed, 2 s at most). A reader that takes a FIFO
// would read that text; one that refuses it has nothing to wait for. POSIX
// only.
#pragma once

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

class FifoFeeder {
public:
    FifoFeeder(const std::string &path, std::string text) : text_(std::move(text))
    {
        signal(SIGPIPE, SIG_IGN);
        made_ = mkfifo(path.c_str(), 0600) == 0;
        if (made_)
            feeder_ = std::thread([this, path] { feed(path); });
    }
    FifoFeeder(const FifoFeeder &) = delete;
    FifoFeeder &operator=(const FifoFeeder &) = delete;
    ~FifoFeeder()
    {
        done_ = true;
        if (feeder_.joinable())
            feeder_.join();
    }

    bool made() const { return made_; }

private:
    void feed(const std::string &path) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int fd = -1;
        while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && !done_ &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd < 0)
            return;
        (void)!write(fd, text_.data(), text_.size());
        close(fd);
    }

    std::string text_;
    bool made_ = false;
    std::atomic<bool> done_{false};
    std::thread feeder_;
};

#endif
