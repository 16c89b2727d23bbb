#include "readers.h"

#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "hex.h"
#include "status_text.h"
#include "talvolink.h"

namespace cli {

int run_readers()
{
    std::vector<talvolink_reader_info> readers(16);
    auto count = static_cast<uint16_t>(readers.size());
    int16_t s = TALVOLINK_ListReaders("pcsc", readers.data(), &count);
    if (s == TALVOLINK_E_BUFFER_TOO_SMALL) {
        readers.resize(count);
        s = TALVOLINK_ListReaders("pcsc", readers.data(), &count);
    }
    if (s != 0) {
        std::fprintf(stderr, "talvo-calypso: listing the PC/SC readers: %s\n", describe_status(s).c_str());
        return 1;
    }
    if (count == 0)
        std::printf("no PC/SC reader\n");
    for (std::size_t i = 0; i < count && i < readers.size(); ++i) {
        const talvolink_reader_info &r = readers[i];
        std::printf("%zu: %s\n", i, r.name);
        if (r.card_present == 0)
            std::printf("   no card\n");
        else
            std::printf("   card present, ATR %s\n",
                        to_hex(std::span<const uint8_t>(r.atr, r.atr_len)).c_str());
    }
    return 0;
}

}  // namespace cli
