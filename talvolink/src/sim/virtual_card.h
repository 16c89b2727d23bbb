// A virtual Calypso card: a stateful "command APDU in, answer APDU out" object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/sim_keys.h"

namespace talvolink::sim {

inline constexpr std::size_t kRecordSize = 29;

class VirtualCard {
public:
    VirtualCard();

    // Processes one command APDU and writes the answer (data, then the status
    // word) into ans. Returns the answer's length; never writes beyond ans
    // (an answer that does not fit is cut to ans.size()).
    std::size_t process(std::span<const uint8_t> cmd, std::span<uint8_t> ans);

    // The card lost power or its link (deselect, field off, power-down,
    // removal): an open secure session is discarded with its changes.
    void interrupt();

    // Back to the factory state: default records, keys and settings, no
    // session, last session ratified, no faults.
    void reset();

    const std::array<uint8_t, 8> &serial() const;
    // The 4 bytes a B-prime APGEN answers and a type B ATQB carries: the
    // serial number's last four bytes.
    std::array<uint8_t, 4> uid() const;
    // The answer to reset in a contact slot.
    std::span<const uint8_t> atr() const;

    // Reads a record straight from the card's memory, outside any protocol
    // (committed contents only). False when the file or record is unknown.
    bool peek_record(uint8_t sfi, uint8_t record, std::span<uint8_t, kRecordSize> out) const;

    void set_keys(const Keys &keys);
    // Fault: the card's close-session signature is wrong.
    void set_wrong_signature(bool wrong);
    // Fault: the next open (ins 0x8A) or close (ins 0x8E) is answered 6C xx;
    // its answer is then given to GET RESPONSE (00 C0 00 00 Le).
    void set_defer_answer(uint8_t ins, bool defer);

private:
    // The object's state: plain members, defined by its implementer.
};

}  // namespace talvolink::sim
