#include "card/fci.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace talvo {
namespace {

// The tags that lead from the answer down to the serial number, one per level.
constexpr std::array<uint16_t, 4> kSerialChain = {0x6F, 0xA5, 0xBF0C, 0xC7};
constexpr std::size_t kSerialSize = 8;

struct Element {
    uint16_t tag;
    std::size_t value_at;   // where the value starts in the data
    std::size_t value_len;  // the value lies within the data
};

// Reads the element at p of data holding limit bytes. False when there is
// none whose header and value lie within the data, or when the byte at p is
// 00 or FF (which ends a scan). Positions are std::size_t, so that no sum
// below wraps before it is bounded.
inline bool read_element(const uint8_t *data, std::size_t limit, std::size_t p, Element &element)
{
    if (p >= limit)
        return false;
    const uint8_t first = data[p];
    if (first == 0x00 || first == 0xFF)
        return false;

    uint16_t tag = first;
    ++p;
    if ((first & 0x1F) == 0x1F) {
        // A tag has at most two bytes, whatever the second one is.
        if (p >= limit)
            return false;
        tag = static_cast<uint16_t>(first << 8 | data[p]);
        ++p;
    }

    if (p >= limit)
        return false;
    const uint8_t length_byte = data[p++];
    std::size_t len = 0;
    if (length_byte < 0x80) {
        len = length_byte;
    } else if (length_byte == 0x81) {
        if (p + 1 > limit)
            return false;
        len = data[p];
        p += 1;
    } else if (length_byte == 0x82) {
        if (p + 2 > limit)
            return false;
        len = static_cast<std::size_t>(data[p] << 8 | data[p + 1]);
        p += 2;
    } else {
        return false;
    }

    // An element that would reach beyond the data ends the scan as a
    // malformed one does.
    if (len > limit - p)
        return false;
    element = {tag, p, len};
    return true;
}

// Scans every element of one level; a match is searched at the next level,
// or, at the last level, taken as the serial number when it fits. Every
// element is visited, so the last serial number in the answer wins.
template <std::size_t Level>
bool scan_level(const uint8_t *data, std::size_t len, uint8_t *serial)
{
    bool found = false;
    Element element{};
    for (std::size_t pos = 0; read_element(data, len, pos, element);
         pos = element.value_at + element.value_len) {
        if (element.tag != kSerialChain[Level])
            continue;
        const uint8_t *value = data + element.value_at;
        if constexpr (Level + 1 < kSerialChain.size()) {
            if (scan_level<Level + 1>(value, element.value_len, serial))
                found = true;
        } else if (element.value_len <= kSerialSize) {
            if (serial != nullptr) {
                const auto at = std::fill_n(serial, kSerialSize - element.value_len, uint8_t{0});
                std::copy_n(value, element.value_len, at);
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
    Element element{};
    if (!read_element(data, limit, pos != nullptr ? *pos : 0, element))
        return 0;
    if (tag != nullptr)
        *tag = element.tag;
    if (len != nullptr)
        *len = static_cast<uint16_t>(element.value_len);
    if (value != nullptr)
        *value = data + element.value_at;
    if (pos != nullptr)
        *pos = static_cast<uint16_t>(element.value_at + element.value_len);
    return 1;
}

int Calypso_FciFindSerial(const uint8_t *data, uint16_t len, uint8_t *serial)
{
    if (data == nullptr)
        return 0;
    return scan_level<0>(data, len, serial) ? 1 : 0;
}

}  // namespace talvo
