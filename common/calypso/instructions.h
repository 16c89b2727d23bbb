// The class and instruction bytes of Calypso card and SAM commands.
#pragma once

#include <cstdint>

namespace calypso {

// Classes. A card before revision 3 takes kClassCalypso, and kClassIso for
// SELECT and GET RESPONSE only; revision 3 takes both for every command.
inline constexpr uint8_t kClassIso = 0x00;
inline constexpr uint8_t kClassCalypso = 0x94;
inline constexpr uint8_t kClassStoredValue = 0xFA;  // SV commands before revision 3
// The SAM's commands as the library and the tool send them; the SAM takes
// kSamClassIso too.
inline constexpr uint8_t kSamClass = 0x94;
inline constexpr uint8_t kSamClassIso = 0x80;

// The card's commands.
inline constexpr uint8_t kInsSelect = 0xA4;
inline constexpr uint8_t kInsGetData = 0xCA;
inline constexpr uint8_t kInsReadRecord = 0xB2;
inline constexpr uint8_t kInsReadRecordMultiple = 0xB3;
inline constexpr uint8_t kInsSearchRecordMultiple = 0xA2;
inline constexpr uint8_t kInsUpdateRecord = 0xDC;
inline constexpr uint8_t kInsWriteRecord = 0xD2;
inline constexpr uint8_t kInsAppendRecord = 0xE2;
inline constexpr uint8_t kInsReadBinary = 0xB0;
inline constexpr uint8_t kInsUpdateBinary = 0xD6;
inline constexpr uint8_t kInsWriteBinary = 0xD0;
inline constexpr uint8_t kInsIncrease = 0x32;
inline constexpr uint8_t kInsDecrease = 0x30;
inline constexpr uint8_t kInsIncreaseMultiple = 0x3A;
inline constexpr uint8_t kInsDecreaseMultiple = 0x38;
inline constexpr uint8_t kInsGetChallenge = 0x84;  // the SAM's too
inline constexpr uint8_t kInsOpenSession = 0x8A;
inline constexpr uint8_t kInsCloseSession = 0x8E;
inline constexpr uint8_t kInsInvalidate = 0x04;
inline constexpr uint8_t kInsRehabilitate = 0x44;
inline constexpr uint8_t kInsGetResponse = 0xC0;
inline constexpr uint8_t kInsVerifyPin = 0x20;
inline constexpr uint8_t kInsChangePin = 0xD8;  // and CHANGE KEY
inline constexpr uint8_t kInsSvGet = 0x7C;
inline constexpr uint8_t kInsSvReload = 0xB8;
inline constexpr uint8_t kInsSvDebit = 0xBA;
inline constexpr uint8_t kInsSvUndebit = 0xBC;

// The SAM's commands (and kInsGetChallenge).
inline constexpr uint8_t kInsSelectDiversifier = 0x14;
inline constexpr uint8_t kInsDigestInit = 0x8A;
inline constexpr uint8_t kInsDigestUpdate = 0x8C;
inline constexpr uint8_t kInsDigestClose = 0x8E;
inline constexpr uint8_t kInsDigestAuthenticate = 0x82;
inline constexpr uint8_t kInsPrepareLoad = 0x56;
inline constexpr uint8_t kInsPrepareDebit = 0x54;
inline constexpr uint8_t kInsPrepareUndebit = 0x5C;
inline constexpr uint8_t kInsSvCheck = 0x58;
inline constexpr uint8_t kInsGiveRandom = 0x86;
inline constexpr uint8_t kInsCardCipherPin = 0x12;

}  // namespace calypso
