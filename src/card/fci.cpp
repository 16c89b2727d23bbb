#include "card/fci.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace talvo {
namespace {

// The tags that lead from the answer down to the serial number, one per level.
constexpr std::array<uint16_t, 4> kSerialChain = {0x6F, 0xA5, 0xBF0C, 0xC7};
constexpr std::size_t kSerialSize = 8;

// Scans every element of one level; a match is searched at the next level,
// or, at the last level, taken as the serial number when it fits. Every
// element is visited, so the last serial number in the answer wins.
bool scan_level(const uint8_t *data, uint16_t len, std::size_t level, uint8_t *serial)
{
    bool found = false;
    uint16_t pos = 0;
    uint16_t tag = 0;
    uint16_t value_len = 0;
    const uint8_t *value = nullptr;
    while (pos < len && Calypso_TlvNext(data, len, &pos, &tag, &value_len, &value) != 0) {
        if (tag != kSerialChain[level])
            continue;
        if (level + 1 < kSerialChain.size()) {
            if (scan_level(value, value_len, level + 1, serial))
                found = true;
        } else if (value_len <= kSerialSize) {
            if (serial != nullptr) {
                std::memset(serial, 0, kSerialSize);
                if (value_len > 0)
                    std::memcpy(serial + (kSerialSize - value_len), value, value_len);
            }
            found = true;
        }
    }
    return found;
}

}  // namespace

int Calypso_TlvNext(const uint8_t *data, uint16_t limit, uint16_t *pos, uint16_t *tag,
                    uint16_t *len, const uint8_t **value)
{
    if (data == nullptr)
        return 0;
    // Positions in std::size_t, so that no sum below wraps before it is bounded.
    std::size_t p = pos != nullptr ? *pos : 0;
    if (p >= limit)
        return 0;
    const uint8_t first = data[p];
    if (first == 0x00 || first == 0xFF)
        return 0;

    uint16_t element_tag = first;
    ++p;
    if ((first & 0x1F) == 0x1F) {
        // A tag has at most two bytes, whatever the second one is.
        if (p >= limit)
            return 0;
        element_tag = static_cast<uint16_t>(first << 8 | data[p]);
        ++p;
    }

    if (p >= limit)
        return 0;
    const uint8_t length_byte = data[p++];
    std::size_t element_len = 0;
    if (length_byte < 0x80) {
        element_len = length_byte;
    } else if (length_byte == 0x81) {
        if (p + 1 > limit)
            return 0;
        element_len = data[p];
        p += 1;
    } else if (length_byte == 0x82) {
        if (p + 2 > limit)
            return 0;
        element_len = static_cast<std::size_t>(data[p] << 8 | data[p + 1]);
        p += 2;
    } else {
        return 0;
    }

    // The value must lie within the data: an element that would reach beyond
    // it ends the scan as a malformed one does.
    if (element_len > limit - p)
        return 0;

    if (tag != nullptr)
        *tag = element_tag;
    if (len != nullptr)
        *len = static_cast<uint16_t>(element_len);
    if (value != nullptr)
        *value = data + p;
    if (pos != nullptr)
        *pos = static_cast<uint16_t>(p + element_len);
    return 1;
}

int Calypso_FciFindSerial(const uint8_t *data, uint16_t len, uint8_t *serial)
{
    return scan_level(data, len, 0, serial) ? 1 : 0;
}

}  // namespace talvo
