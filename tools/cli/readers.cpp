#include "readers.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "hex.h"
#include "output.h"
#include "talvolink.h"
#include "values.h"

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
        step_failed("listing the PC/SC readers", Side::Reader, s, 0xFFFF, driver_detail());
        return 1;
    }
    if (count == 0)
        say("no PC/SC reader");
    for (std::size_t i = 0; i < count && i < readers.size(); ++i) {
        const talvolink_reader_info &r = readers[i];
        say("%u: %s", static_cast<unsigned>(i),
            escaped(std::string_view(r.name, strnlen(r.name, sizeof r.name))).c_str());
        if (r.card_present == 0)
            say("   no card");
        else
            say("   card present, ATR %s",
                to_hex(std::span<const uint8_t>(r.atr, std::min<std::size_t>(r.atr_len, sizeof r.atr))).c_str());
    }
    return 0;
}

}  // namespace cli
