// ISO/IEC 7816-4 status words as Calypso cards and SAMs answer them: the
// last two bytes of an answer. A comment gives a card's or SAM's meaning
// where it is narrower.
#pragma once

#include <cstdint>

namespace calypso {

inline constexpr uint16_t kSwSuccess = 0x9000;
inline constexpr uint16_t kSwNone = 0xFFFF;  // no status word read (no card answers it)

inline constexpr uint16_t kSwBytesAvailable = 0x6100;  // low byte: how many, for GET RESPONSE
inline constexpr uint16_t kSwPostponed = 0x6200;  // card: done, the answer comes with the close
inline constexpr uint16_t kSwDataCorrupted = 0x6281;
inline constexpr uint16_t kSwEndReached = 0x6282;    // of the file or record, first
inline constexpr uint16_t kSwInvalidated = 0x6283;   // card: selected, but invalidated
inline constexpr uint16_t kSwVerifyFailed = 0x63C0;  // low digit: the attempts left
inline constexpr uint16_t kSwBufferFull = 0x6400;    // card: the session's modification buffer
inline constexpr uint16_t kSwMemoryFailure = 0x6581;
inline constexpr uint16_t kSwSamParameters = 0x6600;  // SAM: DIGEST INIT's parameters refused
inline constexpr uint16_t kSwWrongLength = 0x6700;
// Card: the transaction counter is 0; SAM: the event counter is at its end.
inline constexpr uint16_t kSwCounterExhausted = 0x6900;
inline constexpr uint16_t kSwIncompatibleFile = 0x6981;
// Card: no session, or a key the file does not allow.
inline constexpr uint16_t kSwSecurity = 0x6982;
inline constexpr uint16_t kSwBlocked = 0x6983;     // the PIN: no attempt left
inline constexpr uint16_t kSwConditions = 0x6985;  // conditions of use not satisfied
inline constexpr uint16_t kSwNoCurrentEf = 0x6986;
inline constexpr uint16_t kSwWrongSignature = 0x6988;  // card: the SAM's; SAM: the card's
inline constexpr uint16_t kSwBadParameters = 0x6A00;   // SAM: DIGEST INIT P2 00
inline constexpr uint16_t kSwWrongData = 0x6A80;
inline constexpr uint16_t kSwNotSupported = 0x6A81;  // card: SV GET P1-P2
inline constexpr uint16_t kSwFileNotFound = 0x6A82;
inline constexpr uint16_t kSwRecordNotFound = 0x6A83;  // card: no such record; SAM: no such key
inline constexpr uint16_t kSwNoMemory = 0x6A84;
inline constexpr uint16_t kSwIncorrectParameters = 0x6A86;  // card: SV GET Le not its P2's
inline constexpr uint16_t kSwDataNotFound = 0x6A88;
inline constexpr uint16_t kSwWrongParameters = 0x6B00;
inline constexpr uint16_t kSwWrongLe = 0x6C00;     // low byte: the length to ask for
inline constexpr uint16_t kSwNoFunction = 0x6D00;  // no such instruction
inline constexpr uint16_t kSwWrongClass = 0x6E00;
inline constexpr uint16_t kSwNoDiagnosis = 0x6F00;

// A status word's first byte, SW1: what tells 61 xx and 6C xx, whose second
// byte is a length.
constexpr uint8_t sw1(uint16_t sw)
{
    return static_cast<uint8_t>(sw >> 8);
}

}  // namespace calypso
