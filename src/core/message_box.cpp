/*
 * Picks the Windows box or standard error at compile time, so the trace writer needs no platform
 * test.
 */
#include "core/message_box.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdio>
#include <cstring>
#endif

namespace talvo {

#if defined(_WIN32)

static_assert(kMessageBoxTopmost == MB_TOPMOST);

void show_message_box(const char *caption, const char *text, unsigned flags)
{
    MessageBoxA(nullptr, text, caption, flags);
}

#else

void show_message_box(const char *caption, const char *text, unsigned /*flags*/)
{
    const std::size_t len = std::strlen(text);
    // A text such as "\n" from dump_frame already ends its line; an empty one still gets a
    // newline.
    const bool ends_line = len > 0 && text[len - 1] == '\n';
    std::fprintf(stderr, "%s: %s%s", caption, text, ends_line ? "" : "\n");
    std::fflush(stderr);
}

#endif

}  // namespace talvo
