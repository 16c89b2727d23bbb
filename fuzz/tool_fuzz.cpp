// The tool's command-line parsing: hex texts and colon-separated fields
// with the numbers in them.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fields.h"
#include "hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    // A parsed hex text prints and parses back to the same bytes.
    if (const auto bytes = cli::parse_hex(text)) {
        const std::string printed = cli::to_hex(*bytes);
        const auto again = cli::parse_hex(printed);
        if (!again || *again != *bytes)
            std::abort();
    }

    // The fields joined with colons give the text back.
    const std::vector<std::string> fields = cli::split_fields(text);
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i)
        joined += (i == 0 ? "" : ":") + fields[i];
    if (joined != text)
        std::abort();

    for (const std::string &field : fields) {
        unsigned value = 0;
        if (cli::parse_decimal_or_hex(field, value) && field.empty())
            std::abort();
        uint8_t small = 0;
        static_cast<void>(cli::parse_number(field, small, 16));
        int number = 0;
        static_cast<void>(cli::parse_number(std::string_view(field), number));
    }
    return 0;
}
