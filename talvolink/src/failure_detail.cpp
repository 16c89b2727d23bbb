#include "failure_detail.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "talvolink.h"

namespace talvolink {

// Not in an anonymous namespace: the exported function below reads it.
char detail[kFailureDetailSize];

namespace {

constexpr char kElided[] = "...";
// What a text too long keeps of its beginning ("taps " or "card image " and
// the start of the path); the rest of the room goes to its end.
constexpr std::size_t kKeptHead = 256;

}  // namespace

void set_failure_detail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    if (n < 0 || static_cast<std::size_t>(n) < sizeof detail) {
        va_end(again);
        return;
    }
    // Too long: the whole text, once, to keep its end. Rare (a path far past
    // PATH_MAX), and on a failure; without memory the beginning stays.
    try {
        std::vector<char> whole(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(whole.data(), whole.size(), format, again);
        const std::size_t tail = sizeof detail - 1 - kKeptHead - (sizeof kElided - 1);
        std::memcpy(detail + kKeptHead, kElided, sizeof kElided - 1);
        std::memcpy(detail + kKeptHead + sizeof kElided - 1,
                    whole.data() + (static_cast<std::size_t>(n) - tail), tail);
        detail[sizeof detail - 1] = '\0';
    } catch (const std::bad_alloc &) {
    }
    va_end(again);
}

void clear_failure_detail()
{
    detail[0] = '\0';
}

}  // namespace talvolink

extern "C" TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_FailureDetail(void)
{
    return talvolink::detail;
}
