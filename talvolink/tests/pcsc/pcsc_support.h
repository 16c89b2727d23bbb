// What the tests through pcscd share: the mode with_pcscd.sh runs them in,
// the readers' cards as pcscd sees them, and talvosim-vpcd as a process.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "talvolink.h"

extern char **environ;

namespace pcsc_test {

inline constexpr const char *kCardReader = "Virtual PCD 00 00";
inline constexpr const char *kSamReader = "Virtual PCD 00 01";

// Runs a program with arguments and waits for it: its exit status, or -1.
inline int run(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string_view mode()
{
    const char *m = std::getenv("TALVO_PCSC_MODE");
    return m != nullptr ? m : "";
}

// The readers' cards as pcscd sees them: present or not.
inline bool cards_are(bool present)
{
    std::array<talvolink_reader_info, 8> readers{};
    uint16_t count = readers.size();
    if (TALVOLINK_ListReaders("pcsc", readers.data(), &count) != 0)
        return false;
    int found = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = readers[i].name;
        if ((name == kCardReader || name == kSamReader) &&
            (readers[i].card_present != 0) == present)
            ++found;
    }
    return found == 2;
}

inline bool wait_until_cards_are(bool present)
{
    for (int i = 0; i < 100; ++i) {
        if (cards_are(present))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// One reader's card as pcscd sees it, waited for.
inline bool wait_until_card_in(const char *reader, bool present)
{
    for (int i = 0; i < 100; ++i) {
        std::array<talvolink_reader_info, 8> readers{};
        uint16_t count = readers.size();
        if (TALVOLINK_ListReaders("pcsc", readers.data(), &count) == 0)
            for (std::size_t r = 0; r < count; ++r)
                if (std::string_view(readers[r].name) == reader &&
                    (readers[r].card_present != 0) == present)
                    return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A card or SAM whose link dropped: pcscd sees it leave, then come back.
inline bool wait_until_back(const char *reader)
{
    return wait_until_card_in(reader, false) && wait_until_card_in(reader, true);
}

// talvosim-vpcd, started with the given options, stopped by its pid.
class Server {
public:
    bool start(std::vector<std::string> options = {})
    {
        return launch(std::move(options)) && wait_until_cards_are(true);
    }

    // Starts it without waiting for pcscd to see its cards.
    bool launch(std::vector<std::string> options = {})
    {
        const char *path = std::getenv("TALVOSIM_VPCD");
        if (path == nullptr)
            return false;
        std::vector<std::string> args = {path};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path, nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
            return false;
        }
        return true;
    }

    void stop()
    {
        if (pid_ == 0)
            return;
        kill_now();
        EXPECT_TRUE(wait_until_cards_are(false));
    }

    // Ends the server, without asking the driver anything (from any thread).
    void kill_now()
    {
        if (pid_ == 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

    ~Server() { stop(); }

private:
    pid_t pid_ = 0;
};

}  // namespace pcsc_test
