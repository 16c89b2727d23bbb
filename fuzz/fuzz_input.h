// The fuzz input read front to back as the choices of one run. Once it is
// used up every read gives zeros, so a run always ends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *data, std::size_t size) : rest_(data, size) {}

    bool empty() const { return rest_.empty(); }

    uint8_t byte()
    {
        if (rest_.empty())
            return 0;
        const uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }

    uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }

    bool flag() { return (byte() & 1) != 0; }

    // Up to n bytes; fewer when the input runs out.
    std::span<const uint8_t> bytes(std::size_t n)
    {
        const std::span<const uint8_t> taken = rest_.first(std::min(n, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return taken;
    }

    // Fills out with input bytes, zeros once the input is used up.
    void fill(std::span<uint8_t> out)
    {
        const std::span<const uint8_t> taken = bytes(out.size());
        std::fill(std::copy(taken.begin(), taken.end(), out.begin()), out.end(), 0);
    }

private:
    std::span<const uint8_t> rest_;
};

}  // namespace fuzz
