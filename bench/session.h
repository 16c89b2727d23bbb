// A whole secure session as an application runs it: what the benchmarks time
// and the probe counts.
#pragma once

#include <array>
#include <cstdint>

namespace bench {

inline constexpr uint8_t kRecordSize = 29;
inline constexpr uint8_t kSfiEventLog = 0x08;
inline constexpr uint8_t kSfiContracts = 0x09;

// READ RECORD 1 of the event log: 5 bytes out, the record and 90 00 back.
inline constexpr std::array<uint8_t, 5> kReadEvent = {0x94, 0xB2, 0x01, kSfiEventLog << 3 | 4,
                                                      kRecordSize};

// SAM and card connected, the session opened (contract record 1 read),
// the newest event read, one appended, the session closed and its signature
// checked, card and SAM released: 14 APDUs, 5 to the card and 9 to the SAM.
// The card is reached over the channel chosen before. With ratify, the
// newest event is read once more after the close: the command that ratifies
// the session, so that the next session's open answers as this one's did.
// True when every call succeeded.
bool whole_session(bool ratify = false);

}  // namespace bench
