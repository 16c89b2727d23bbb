#include "core/trace.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#endif

#include "core/message_box.h"
#include "core/state.h"

namespace talvo {
namespace {

#if !defined(_WIN32)
// For its lifetime, keeps the signals that a failed write raises (SIGPIPE:
// a pipe without a reader; SIGXFSZ: a file past its size limit) from ending
// the application: they are blocked in the calling thread, one that a write
// raised meanwhile is consumed, and the thread's mask is put back. A signal
// of the application's own that was pending already stays pending. The
// trace drops what it cannot write.
//
// Only a failed write raises them, so the pending set is looked at only
// when the writer has not reported every write done (no_write_failed()), and
// before the writes only when the application had one of them blocked: a
// signal of its own can be pending then only.
class QuietWrites {
public:
    QuietWrites()
    {
        sigset_t quiet;
        sigemptyset(&quiet);
        sigaddset(&quiet, SIGPIPE);
        sigaddset(&quiet, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &quiet, &mask_before_);
        sigemptyset(&pending_before_);
        if (sigismember(&mask_before_, SIGPIPE) == 1 || sigismember(&mask_before_, SIGXFSZ) == 1)
            sigpending(&pending_before_);
    }

    ~QuietWrites()
    {
        const int saved_errno = errno;
        if (!wrote_all_) {
            sigset_t pending;
            sigpending(&pending);
            for (const int signal : {SIGPIPE, SIGXFSZ})
                if (sigismember(&pending, signal) == 1 &&
                    sigismember(&pending_before_, signal) != 1)
                    consume(signal);
        }
        pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
        errno = saved_errno;
    }

    QuietWrites(const QuietWrites &) = delete;
    QuietWrites &operator=(const QuietWrites &) = delete;

    // Every write under the guard succeeded, or none was made.
    void no_write_failed() { wrote_all_ = true; }

private:
    static void consume(int signal)
    {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        const timespec no_wait{};
        while (sigtimedwait(&one, nullptr, &no_wait) == -1 && errno == EINTR) {
        }
    }

    sigset_t pending_before_;
    sigset_t mask_before_;
    bool wrote_all_ = false;
};
#else
// Windows raises no signal for a failed write.
class QuietWrites {
public:
    QuietWrites() {}  // user-provided: a guard, not a variable left unused
    void no_write_failed() {}
};
#endif

constexpr const char kTraceTargetMessage[] = "Trace file set to %s";
constexpr const char kMessageBoxCaption[] = "TalvoLink API";

// Large enough for the longest message of the library's own: the target
// message with a 259-character target. Longer foreign messages are cut.
constexpr std::size_t kLineBufferSize =
    sizeof(kTraceTargetMessage) - sizeof("%s") + (kTraceTargetSize - 1) + 1;
static_assert(kLineBufferSize >= 278);

enum class Target { MessageBox, Stdout, Stderr, File };

struct PrefixRule {
    std::string_view prefix;
    Target target;
};

// Matched in order, case-sensitively, over the prefix's length only.
constexpr PrefixRule kPrefixRules[] = {
    {"DLG", Target::MessageBox}, {"CON", Target::Stdout},    {"stdout", Target::Stdout},
    {"ERR", Target::Stderr},     {"stderr", Target::Stderr},
};

Target resolve(std::string_view target)
{
    for (const PrefixRule &rule : kPrefixRules)
        if (target.starts_with(rule.prefix))
            return rule.target;
    return Target::File;
}

// Everything one message or one frame dump writes to a stream or file
// target, under one open, handed over in as few writes as possible (one for
// a frame of up to 300 bytes): standard error is unbuffered, so each write
// there is a system call of its own. A file is written unbuffered, for the
// same reason.
class Output {
public:
    // Opens the file (appended to, created if missing) or takes the standard
    // stream. False when the file cannot be opened: nothing is written then.
    bool open(Target kind, const char *target)
    {
        switch (kind) {
        case Target::Stdout:
            out_ = stdout;
            break;
        case Target::Stderr:
            out_ = stderr;
            break;
        case Target::File:
#if !defined(_WIN32)
            // As fopen's "a+" opens it.
            fd_ = ::open(target, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
            return fd_ >= 0;
#else
            out_ = std::fopen(target, "at+");
            is_file_ = true;
            break;
#endif
        case Target::MessageBox:
            out_ = nullptr;
            break;
        }
        return out_ != nullptr;
    }

    void put(std::string_view text)
    {
        while (!text.empty()) {
            if (used_ == pending_.size())
                drain();
            const std::size_t n = std::min(text.size(), pending_.size() - used_);
            std::memcpy(pending_.data() + used_, text.data(), n);
            used_ += n;
            text.remove_prefix(n);
        }
    }

    // Writes what is pending, then closes a file or flushes a stream, so
    // that the text has reached its target and no file stays open.
    void close()
    {
        drain();
#if !defined(_WIN32)
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
#endif
        if (is_file_)
            failed_ |= std::fclose(out_) != 0;
        else
            failed_ |= std::fflush(out_) != 0;
    }

    // Whether every write so far succeeded.
    bool wrote_all() const
    {
        return !failed_;
    }

private:
    void drain()
    {
#if !defined(_WIN32)
        if (fd_ >= 0) {
            std::string_view left(pending_.data(), used_);
            while (!left.empty() && !failed_) {
                const ssize_t n = ::write(fd_, left.data(), left.size());
                if (n > 0)
                    left.remove_prefix(static_cast<std::size_t>(n));
                else if (n == 0 || errno != EINTR)
                    failed_ = true;
            }
            used_ = 0;
            return;
        }
#endif
        if (used_ > 0)
            failed_ |= std::fwrite(pending_.data(), 1, used_, out_) != used_;
        used_ = 0;
    }

#if !defined(_WIN32)
    int fd_ = -1;
#endif
    std::FILE *out_ = nullptr;
    bool is_file_ = false;
    bool failed_ = false;
    std::array<char, 1024> pending_;
    std::size_t used_ = 0;
};

// The line rules for stream and file targets; text is one formatted message.
void write_classed(Output &out, std::string_view text)
{
    char &last = g_state.trace_last_class;
    const char first = text.empty() ? '\0' : text.front();
    switch (first) {
    case '+':
    case '-':
        if (last != first)
            out.put("\n");
        out.put(text);
        last = first;
        break;
    case '.':
    case ':':
    case '>':
        out.put(text);
        break;
    case '_':
        out.put(text.substr(1));
        break;
    default:
        out.put("\n");
        out.put(text);
        last = 0;
        break;
    }
}

// A text passed as "%s": what the line buffer keeps of it.
std::string_view as_message(const char *text)
{
    return {text, strnlen(text, kLineBufferSize - 1)};
}

void vtrace(const char *format, std::va_list args) TALVO_PRINTF_FORMAT(1, 0);

void vtrace(const char *format, std::va_list args)
{
    QuietWrites quiet;
    const char *target = g_state.trace_target.data();
    const Target kind = resolve(target);
    Output out;
    if (kind != Target::MessageBox && !out.open(kind, target)) {
        quiet.no_write_failed();
        return;
    }

    char line[kLineBufferSize];
    line[0] = '\0';
    if (format != nullptr)
        std::vsnprintf(line, sizeof line, format, args);

    if (kind == Target::MessageBox) {
        if (format != nullptr)
            show_message_box(kMessageBoxCaption, line, kMessageBoxTopmost);
        return;
    }

    if (format == nullptr) {
        out.put("\n");
        g_state.trace_last_class = 0;
    } else {
        write_classed(out, line);
    }
    out.close();
    if (out.wrote_all())
        quiet.no_write_failed();
}

}  // namespace

void dump_frame(const char *head, const char *direction, std::span<const uint8_t> bytes)
{
    const char *target = g_state.trace_target.data();
    const Target kind = resolve(target);
    if (kind == Target::MessageBox) {
        // A box per message, as with any other trace.
        Calypso_Trace("%s", head);
        Calypso_Trace("%s", direction);
        for (const uint8_t byte : bytes)
            Calypso_Trace("_%02X ", byte);
        Calypso_Trace("\n");
        return;
    }

    // The messages head, direction, "_%02X " per byte and "\n" under one open.
    QuietWrites quiet;
    Output out;
    if (!out.open(kind, target)) {
        quiet.no_write_failed();
        return;
    }
    write_classed(out, as_message(head));
    write_classed(out, as_message(direction));
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    for (const uint8_t byte : bytes) {
        // "_%02X " continues the line and loses its '_'.
        const char hex[] = {kHexDigits[byte >> 4], kHexDigits[byte & 0x0F], ' '};
        out.put({hex, sizeof hex});
    }
    write_classed(out, "\n");
    out.close();
    if (out.wrote_all())
        quiet.no_write_failed();
}

void write_trace(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    vtrace(format, args);
    va_end(args);
}

#if !defined(TALVO_TRACE_INLINE)
void Calypso_Trace(const char *format, ...)
{
    if (!tracing_on())
        return;
    std::va_list args;
    va_start(args, format);
    vtrace(format, args);
    va_end(args);
}
#endif

void set_trace_target(const char *target)
{
    auto &current = g_state.trace_target;
    if (target == nullptr) {
        current[0] = '\0';
        return;
    }
    const std::size_t len = strnlen(target, kTraceTargetSize);
    if (len >= kTraceTargetSize)
        return;

    if (std::strcmp(target, current.data()) != 0)
        Calypso_Trace(kTraceTargetMessage, target);
    std::memcpy(current.data(), target, len + 1);
    Calypso_Trace(kTraceTargetMessage, target);
}

}  // namespace talvo
