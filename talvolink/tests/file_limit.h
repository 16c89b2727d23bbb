// A save run where the disk is full: in a child process whose files may not
// grow past a limit (RLIMIT_FSIZE, with SIGXFSZ ignored, so that a write
// past it fails with EFBIG as one on a full disk fails with ENOSPC). POSIX
// only; no privileges needed.
#pragma once

#if !defined(_WIN32)

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>

namespace file_limit {

// What `save` gave in the child (its error text, empty for a success), or
// "no answer from the child" when the child did not say.
inline std::string save_with_limit(rlim_t limit, const std::function<std::string()> &save)
{
    std::array<int, 2> pipe_fds{};
    if (pipe(pipe_fds.data()) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit most{limit, limit};
        const std::string said = setrlimit(RLIMIT_FSIZE, &most) == 0 ? "=" + save() : "no limit";
        const char *at = said.data();
        std::size_t left = said.size();
        while (left > 0) {
            const ssize_t n = write(pipe_fds[1], at, left);
            if (n <= 0)
                break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string said;
    std::array<char, 512> chunk{};
    for (ssize_t n = 0; (n = read(pipe_fds[0], chunk.data(), chunk.size())) > 0;)
        said.append(chunk.data(), static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!said.starts_with("="))
        return said.empty() ? "no answer from the child" : said;
    return said.substr(1);
}

}  // namespace file_limit

#endif
