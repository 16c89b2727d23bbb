/*
 * Runs one B-prime request and its answer through the driver in a single buffer, and copies answer
 * data out to callers, telling them when it was cut.
 */
#include "bprime/frame.h"

#include <algorithm>

#include "core/driver.h"

namespace talvo::bprime {

Answer exchange(std::span<uint8_t> buffer, std::size_t request_len)
{
    auto count = static_cast<uint16_t>(buffer.size());
    const Status s =
        TALVO_B_Exchange(buffer.data(), static_cast<uint16_t>(request_len), buffer.data(), &count,
                         TALVOLINK_B_MODE_CRC, TALVOLINK_B_TIMEOUT_LONGEST);
    if (s != 0)
        return {s, {}};
    // A driver count of 300 for a 254-byte buffer yields a view of 254 bytes.
    return {status::TALVO_OK, buffer.first(std::min<std::size_t>(count, buffer.size()))};
}

bool deliver(std::span<const uint8_t> data, uint8_t *out, uint8_t *count)
{
    const std::size_t n = std::min<std::size_t>(data.size(), *count);
    std::copy_n(data.begin(), n, out);
    *count = static_cast<uint8_t>(n);
    return n < data.size();
}

}  // namespace talvo::bprime
