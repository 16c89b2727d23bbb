/*
 * Chains card and SAM calls so that each side's output feeds the other: the card's serial number
 * selects the SAM's diversifier, the SAM's challenge opens the session, and each side's closing
 * signature goes to the other.
 */
#include "session.h"

#include "talvo_calypso.h"

namespace bench {

bool whole_session(bool ratify)
{
    // Shares the open's first argument with the record number: 1 << 3 | 3 = 0x0B.
    constexpr uint8_t kKeyIndex = 3;
    constexpr uint8_t kKeyId = 0x30, kKeyVersion = 0x79;
    std::array<uint8_t, 64> atr{};
    uint16_t atr_len = atr.size();
    std::array<uint8_t, 8> serial{};
    std::array<uint8_t, 4> challenge{}, sam_mac{}, card_mac{};
    std::array<uint8_t, 62> open{};
    uint16_t open_len = open.size();
    std::array<uint8_t, 64> ans{};
    // In as the room in ans, out as the answer's length; the ratifying read reuses it at 31 (29 +
    // 2), still enough for the same record.
    uint16_t read_len = ans.size();
    uint16_t append_len = ans.size();
    // P2 is 0x08 << 3 = 0x40; the record's 29 bytes follow this header.
    std::array<uint8_t, 5 + kRecordSize> append{0x94, 0xE2, 0x00, kSfiEventLog << 3, kRecordSize};
    for (std::size_t i = 5; i < append.size(); ++i)
        append[i] = static_cast<uint8_t>(i);

    // The first failure skips the later calls, but not the releases below.
    const bool ok =
        TALVO_CalypsoSam_Connect(atr.data(), &atr_len) == 0 &&
        TALVO_Calypso_Connect(serial.data()) == 0 &&
        TALVO_CalypsoSam_SelectDiversifier(serial.data()) == 0 &&
        TALVO_CalypsoSam_GetChallenge(challenge.data()) == 0 &&
        TALVO_Calypso_OpenSecureSession(1 << 3 | kKeyIndex, kSfiContracts << 3, challenge.data(),
                                        open.data(), &open_len) == 0 &&
        TALVO_CalypsoSam_DigestInit(kKeyId, kKeyVersion, open.data(), open_len) == 0 &&
        TALVO_Calypso_Exchange(kReadEvent.data(), kReadEvent.size(), ans.data(), &read_len) == 0 &&
        TALVO_Calypso_Exchange(append.data(), append.size(), ans.data(), &append_len) == 0 &&
        TALVO_CalypsoSam_DigestClose(sam_mac.data()) == 0 &&
        TALVO_Calypso_CloseSecureSession(sam_mac.data(), card_mac.data()) == 0 &&
        TALVO_CalypsoSam_DigestAuthenticate(card_mac.data()) == 0 &&
        (!ratify ||
         TALVO_Calypso_Exchange(kReadEvent.data(), kReadEvent.size(), ans.data(), &read_len) == 0);
    // Kept apart from the return, whose && could skip it.
    const bool released = TALVO_Calypso_Disconnect() == 0;
    return TALVO_CalypsoSam_Disconnect() == 0 && ok && released;
}

}  // namespace bench
