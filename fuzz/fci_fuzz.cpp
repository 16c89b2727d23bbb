// The FCI serial number search on arbitrary card answers.
#include <array>
#include <cstdlib>
#include <cstring>

#include "card/fci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const auto len = static_cast<uint16_t>(std::min<std::size_t>(size, 0xFFFF));
    std::array<uint8_t, 8> serial{};
    const int found = talvo::Calypso_FciFindSerial(data, len, serial.data());
    // The serial buffer changes nothing about the search.
    if (talvo::Calypso_FciFindSerial(data, len, nullptr) != found)
        std::abort();

    // No data, or a position at its end, has no element.
    if (talvo::Calypso_FciFindSerial(nullptr, len, serial.data()) != 0)
        std::abort();
    uint16_t end = len;
    if (talvo::Calypso_TlvNext(data, len, &end, nullptr, nullptr, nullptr) != 0)
        std::abort();

    // Every element a level reader yields lies within the data.
    uint16_t pos = 0;
    uint16_t tag = 0;
    uint16_t value_len = 0;
    const uint8_t *value = nullptr;
    while (pos < len && talvo::Calypso_TlvNext(data, len, &pos, &tag, &value_len, &value) != 0) {
        if (value < data || value + value_len > data + len || pos > len)
            std::abort();
    }
    return 0;
}
