#include "messages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace vpcd {

std::string escaped(std::string_view text)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            out.append("\\x");
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0x0F]);
        }
    }
    return out;
}

void tell(const char *format, ...)
{
    va_list args;
    va_start(args, format);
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
