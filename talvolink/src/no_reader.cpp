// Placeholder backend: no reader is available yet.
#include "talvolink.h"

extern "C" {

// The parameters are unnamed because none is read: the status is the same whatever the arguments
// are, so a null pointer or an out-of-range value is not told apart here.
int16_t TALVOLINK_CALL TALVO_SetConfig(uint8_t) { return TALVOLINK_E_NO_READER; }
int16_t TALVOLINK_CALL TALVO_WriteRCRegister(uint8_t, uint8_t) { return TALVOLINK_E_NO_READER; }
int16_t TALVOLINK_CALL TALVO_ControlRF(uint8_t) { return TALVOLINK_E_NO_READER; }
int16_t TALVOLINK_CALL TALVO_B_SelectAny(uint8_t, uint8_t[12]) { return TALVOLINK_E_NO_READER; }
int16_t TALVOLINK_CALL TALVO_TclB_Attrib(const uint8_t[12], uint8_t) { return TALVOLINK_E_NO_READER; }
int16_t TALVOLINK_CALL TALVO_TclB_Halt(const uint8_t[12]) { return TALVOLINK_E_NO_READER; }
int16_t TALVOLINK_CALL TALVO_Tcl_Exchange(uint8_t, const uint8_t *, uint16_t, uint8_t *, uint16_t *)
{
    // Returned before the answer buffer or its length is touched, so the length still holds the
    // caller's capacity and must not be taken for a received count.
    return TALVOLINK_E_NO_READER;
}
int16_t TALVOLINK_CALL TALVO_Tcl_Deselect(uint8_t) { return TALVOLINK_E_NO_READER; }
int16_t TALVOLINK_CALL TALVO_Card_PowerUp_Auto(uint8_t, uint8_t *, uint16_t *) { return TALVOLINK_E_NO_READER; }
int16_t TALVOLINK_CALL TALVO_Card_Exchange(uint8_t, const uint8_t *, uint16_t, uint8_t *, uint16_t *)
{
    return TALVOLINK_E_NO_READER;
}
int16_t TALVOLINK_CALL TALVO_Card_PowerDown(uint8_t) { return TALVOLINK_E_NO_READER; }
int16_t TALVOLINK_CALL TALVO_B_Exchange(const uint8_t *, uint16_t, uint8_t *, uint16_t *, uint8_t, uint16_t)
{
    return TALVOLINK_E_NO_READER;
}

}
