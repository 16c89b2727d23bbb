#include "core/message_box.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdio>
#include <cstring>
#endif

namespace talvo {

void show_message_box(const char *caption, const char *text)
{
#if defined(_WIN32)
    MessageBoxA(nullptr, text, caption, MB_TOPMOST);
#else
    const std::size_t len = std::strlen(text);
    const bool ends_line = len > 0 && text[len - 1] == '\n';
    std::fprintf(stderr, "%s: %s%s", caption, text, ends_line ? "" : "\n");
    std::fflush(stderr);
#endif
}

}  // namespace talvo
