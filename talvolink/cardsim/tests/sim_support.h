// Driving the virtual card and SAM directly, APDU by APDU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One command to a virtual card or SAM; its answer, status word included.
template <class Device>
Bytes run(Device &device, const Bytes &cmd, std::size_t capacity = 261)
{
    Bytes ans(capacity);
    ans.resize(device.process(cmd, ans));
    return ans;
}

// The answer's status word; 0 when it has none.
inline uint16_t sw(const Bytes &ans)
{
    return ans.size() < 2 ? 0 : static_cast<uint16_t>(ans[ans.size() - 2] << 8 | ans.back());
}
