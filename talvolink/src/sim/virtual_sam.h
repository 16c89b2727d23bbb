// A virtual Calypso SAM: a stateful "command APDU in, answer APDU out" object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/sim_keys.h"

namespace talvolink::sim {

class VirtualSam {
public:
    VirtualSam();

    // Processes one command APDU; writes data and status word into ans and
    // returns the length (cut to ans.size() when it does not fit).
    std::size_t process(std::span<const uint8_t> cmd, std::span<uint8_t> ans);

    // Power lost: the digest in progress and the diversifier are forgotten.
    void interrupt();
    void reset();

    std::span<const uint8_t> atr() const;
    void set_keys(const Keys &keys);

private:
    // The object's state: plain members, defined by its implementer.
};

}  // namespace talvolink::sim
