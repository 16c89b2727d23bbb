/*
 * Asks the driver for a backend's readers and copies its fixed-size records into strings and byte
 * vectors that the caller owns.
 */
#include "readers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "talvolink.h"

namespace cli {

int16_t list_readers(const std::string &backend, std::vector<ReaderInfo> &readers)
{
    std::vector<talvolink_reader_info> found(16);
    auto count = static_cast<uint16_t>(found.size());
    int16_t s = TALVOLINK_ListReaders(backend.c_str(), found.data(), &count);
    // count then holds the number needed: with 20 readers the 16 entries grow to 20 and the call
    // is made once more. A second failure is returned, with readers untouched.
    if (s == TALVOLINK_E_BUFFER_TOO_SMALL) {
        found.resize(count);
        s = TALVOLINK_ListReaders(backend.c_str(), found.data(), &count);
    }
    if (s != 0)
        return s;
    readers.clear();
    for (std::size_t i = 0; i < count && i < found.size(); ++i) {
        const talvolink_reader_info &r = found[i];
        const std::size_t atr_len = std::min<std::size_t>(r.atr_len, sizeof r.atr);
        readers.push_back({std::string(r.name, strnlen(r.name, sizeof r.name)), r.card_present != 0,
                           Bytes(r.atr, r.atr + atr_len)});
    }
    return 0;
}

std::string backend_title(const std::string &backend)
{
    return backend == "pcsc" ? "PC/SC" : escaped(backend);
}

}  // namespace cli
