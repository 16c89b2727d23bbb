#include "core/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/message_box.h"
#include "core/state.h"

namespace talvo {
namespace {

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

void write_text(std::FILE *out, const char *text)
{
    std::fputs(text, out);
}

// The line rules for stream and file targets.
void write_classed(std::FILE *out, const char *text)
{
    char &last = g_state.trace_last_class;
    const char first = text[0];
    switch (first) {
    case '+':
    case '-':
        if (last != first)
            write_text(out, "\n");
        write_text(out, text);
        last = first;
        break;
    case '.':
    case ':':
    case '>':
        write_text(out, text);
        break;
    case '_':
        write_text(out, text + 1);
        break;
    default:
        write_text(out, "\n");
        write_text(out, text);
        last = 0;
        break;
    }
}

void vtrace(const char *format, std::va_list args)
{
    const char *target = g_state.trace_target.data();
    if (target[0] == '\0')
        return;

    const Target kind = resolve(target);
    std::FILE *out = nullptr;
    switch (kind) {
    case Target::Stdout:
        out = stdout;
        break;
    case Target::Stderr:
        out = stderr;
        break;
    case Target::File:
        out = std::fopen(target, "at+");
        if (out == nullptr)
            return;
        break;
    case Target::MessageBox:
        break;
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
        write_text(out, "\n");
        g_state.trace_last_class = 0;
    } else {
        write_classed(out, line);
    }

    if (kind == Target::File)
        std::fclose(out);
    else
        std::fflush(out);
}

}  // namespace

void Calypso_Trace(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    vtrace(format, args);
    va_end(args);
}

void trace_frame(const char *head, const char *direction, std::span<const uint8_t> bytes)
{
    Calypso_Trace("%s", head);
    Calypso_Trace("%s", direction);
    for (const uint8_t byte : bytes)
        Calypso_Trace("_%02X ", byte);
    Calypso_Trace("\n");
}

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
