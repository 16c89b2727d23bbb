// Selection of the Calypso application, which the T=CL and contact channels
// make on connecting, and the serial number its answer carries.
#pragma once

#include <cstdint>
#include <span>

#include "calypso/instructions.h"
#include "core/status.h"

namespace talvo::card {

// SELECT APPLICATION of the Calypso application by its DF name.
inline constexpr uint8_t kSelectApplication[] = {
    // CLA 94, INS A4 (SELECT), P1 04 (by DF name), P2 00, Lc 08
    calypso::kClassCalypso, calypso::kInsSelect, 0x04, 0x00, 0x08,
    // DF name "1TIC.ICA"
    0x31, 0x54, 0x49, 0x43, 0x2E, 0x49, 0x43, 0x41,
    // Le
    0x00};

// Judges the answer to SELECT APPLICATION and delivers the serial number
// (serial: 8 bytes, may be null). TALVO_E_TOO_SHORT leaves card_sw as it
// was; the other outcomes have set it from the answer. Traces its failure
// line for TALVO_Calypso_Connect.
Status take_application_answer(std::span<const uint8_t> answer, uint8_t *serial);

}  // namespace talvo::card
