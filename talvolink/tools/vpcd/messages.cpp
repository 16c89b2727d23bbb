/*
 * Measures the formatted text in a first pass, fills a buffer of that size in a second, and prints
 * an empty message if formatting fails.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace vpcd {

void tell(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so the second needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> text(n > 0 ? static_cast<std::size_t>(n) + 1 : 1);
    if (n > 0)
        std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    std::fprintf(stderr, "talvosim-vpcd: %s\n",
                 escaped(std::string_view(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0))
                     .c_str());
}

}  // namespace vpcd
