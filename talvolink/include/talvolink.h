/*
 * talvolink: the reader driver that talvo_calypso reaches every card and SAM
 * through. Any library that defines the twelve transport functions below,
 * with these exact C signatures, can stand in for this one at load time.
 *
 * Every function returns a 16-bit status: 0 on success, a TALVOLINK_E_*
 * value otherwise. An in/out length holds the capacity of the answer buffer
 * on entry and the number of bytes received on return; a driver never
 * writes more bytes than that capacity. Command and answer may be the same
 * buffer: the command is read in full before the answer is written.
 *
 * Statuses common to the transport functions:
 *   TALVOLINK_E_NO_READER      no reader is open (checked before anything else)
 *   TALVOLINK_E_NOT_SUPPORTED  the open reader lacks the capability or mode
 *   TALVOLINK_E_PARAMETER      a null pointer, or a length beyond the reader's
 *                              limits (an APDU of more than 261 bytes, a raw
 *                              frame of fewer than 4 or more than 259 bytes)
 *   TALVOLINK_E_BUFFER_TOO_SMALL  the answer arrived but does not fit its buffer
 * On any failure the answer buffer and the in/out length are left as they
 * were. An exchange that fails with TALVOLINK_E_BUFFER_TOO_SMALL did reach
 * the card: only its answer is lost.
 */
#ifndef TALVOLINK_H
#define TALVOLINK_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(TALVOLINK_BUILD)
#    define TALVOLINK_API __declspec(dllexport)
#  else
#    define TALVOLINK_API __declspec(dllimport)
#  endif
#  define TALVOLINK_CALL __stdcall
#else
#  define TALVOLINK_API __attribute__((visibility("default")))
#  define TALVOLINK_CALL
#endif

/* The driver's statuses: X(value, name, meaning). */
#define TALVOLINK_STATUS_LIST(X)                                                   \
    X(-2001, TALVOLINK_E_NO_READER, "no reader open")                              \
    X(-2002, TALVOLINK_E_NOT_SUPPORTED, "not supported by this reader")            \
    X(-2003, TALVOLINK_E_UNKNOWN_READER, "no reader of that name")                 \
    X(-2004, TALVOLINK_E_PARAMETER, "invalid argument (null pointer or length)")   \
    X(-2005, TALVOLINK_E_BUFFER_TOO_SMALL, "the answer does not fit the buffer")   \
    X(-2010, TALVOLINK_E_NO_CARD, "no card in the field or in the slot")           \
    X(-2011, TALVOLINK_E_NOT_ACTIVATED, "the card is not activated or powered")    \
    X(-2012, TALVOLINK_E_CARD_GONE, "the card left during the exchange")           \
    X(-2013, TALVOLINK_E_FIELD_OFF, "the RF field is off")                         \
    X(-2014, TALVOLINK_E_MUTE, "no answer from the card (timeout)")                \
    X(-2015, TALVOLINK_E_WRONG_CID, "no card activated under that identifier")     \
    X(-2016, TALVOLINK_E_BAD_SLOT, "no such contact slot")                         \
    X(-2017, TALVOLINK_E_NOT_CONFIGURED, "the reader is not set up for type B")

/* The longest command APDU a transport function carries, in bytes. */
#define TALVOLINK_MAX_APDU 261

#define TALVOLINK_STATUS_ENUM_ENTRY_(value, name, meaning) name = (value),
enum talvolink_status { TALVOLINK_STATUS_LIST(TALVOLINK_STATUS_ENUM_ENTRY_) };
#undef TALVOLINK_STATUS_ENUM_ENTRY_

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the reader the transport functions below work on. "sim" is the
 * simulated reader (a virtual Calypso card and SAM, see talvolink_sim.h).
 * Returns TALVOLINK_E_UNKNOWN_READER for any other name, leaving an open
 * reader open, and TALVOLINK_E_PARAMETER for a null name. Opening while a
 * reader is open closes that one first. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Open(const char *reader);

/* Closes the open reader; afterwards every transport function answers
 * TALVOLINK_E_NO_READER. Closing with no reader open does nothing. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Close(void);

/* The name and meaning of a driver status, or NULL when it is not one. */
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusName(int16_t status);
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusMeaning(int16_t status);

/* Reader configuration: mode 1 resets the reader's protocol set-up and
 * switches the RF field off; mode 2 sets the reader up for ISO/IEC 14443
 * type B and switches the field on. Other modes: TALVOLINK_E_NOT_SUPPORTED. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_SetConfig(uint8_t mode);

/* Writes one register (0x00..0x3F) of the reader's RF front end; a higher
 * register number is TALVOLINK_E_PARAMETER. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_WriteRCRegister(uint8_t reg, uint8_t value);

/* Switches the RF field on (non-zero) or off (0). Switching it off resets
 * every card in the field: an activation or B-prime link is lost. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_ControlRF(uint8_t on);

/* Wakes and selects any type B card in the field (a halted one too); id
 * receives the card's 12-byte identification record, its answer to the
 * request without check bytes:
 *   byte 0      0x50
 *   bytes 1-4   PUPI, the card's 4-byte identifier
 *   bytes 5-8   application data: AFI, CRC_B of the application identifier
 *               (2 bytes), number of applications
 *   bytes 9-11  protocol info: bit rates, frame size and protocol type,
 *               frame waiting time and frame options
 * An activation in progress is released first. afi: the application family
 * asked for, 0 for every family.
 * Statuses: TALVOLINK_E_NOT_CONFIGURED (no type B set-up),
 * TALVOLINK_E_FIELD_OFF, TALVOLINK_E_NO_CARD (no type B card answered). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_SelectAny(uint8_t afi, uint8_t id[12]);

/* Activates the card named by its identification record for T=CL, under
 * the card identifier cid (0..14, or 0xFF: the one card).
 * Statuses: TALVOLINK_E_PARAMETER (cid), TALVOLINK_E_NOT_CONFIGURED,
 * TALVOLINK_E_FIELD_OFF, TALVOLINK_E_NO_CARD (no type B card in the field),
 * TALVOLINK_E_MUTE (the card did not answer: another PUPI, or not selected). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Attrib(const uint8_t id[12], uint8_t cid);

/* Puts the card named by its identification record to HALT, from selected
 * or activated. Statuses as TALVO_TclB_Attrib (MUTE: another PUPI, or the
 * card was neither selected nor activated). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Halt(const uint8_t id[12]);

/* One APDU to the activated card cid and its answer.
 * Statuses: TALVOLINK_E_FIELD_OFF, TALVOLINK_E_NOT_ACTIVATED (no card
 * activated), TALVOLINK_E_WRONG_CID (activated under another identifier),
 * TALVOLINK_E_CARD_GONE (the activated card has left the field). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Exchange(uint8_t cid, const uint8_t *cmd,
                                                        uint16_t cmd_len, uint8_t *ans,
                                                        uint16_t *ans_len);

/* Releases the activated card cid; it goes to HALT. Statuses as
 * TALVO_Tcl_Exchange; after TALVOLINK_E_CARD_GONE the activation is over. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Deselect(uint8_t cid);

/* Powers up (or resets) the card in a contact slot; atr receives its answer
 * to reset. Statuses: TALVOLINK_E_BAD_SLOT, TALVOLINK_E_NO_CARD (empty
 * slot), TALVOLINK_E_BUFFER_TOO_SMALL (the slot is left unpowered). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerUp_Auto(uint8_t slot, uint8_t *atr,
                                                             uint16_t *atr_len);

/* One APDU to the card in a contact slot and its answer.
 * Statuses: TALVOLINK_E_BAD_SLOT, TALVOLINK_E_NO_CARD (empty slot),
 * TALVOLINK_E_NOT_ACTIVATED (not powered), TALVOLINK_E_CARD_GONE (the
 * powered card has left the slot). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_Exchange(uint8_t slot, const uint8_t *cmd,
                                                         uint16_t cmd_len, uint8_t *ans,
                                                         uint16_t *ans_len);

/* Powers down the card in a contact slot (0 when it was not powered).
 * Statuses: TALVOLINK_E_BAD_SLOT, TALVOLINK_E_NO_CARD (empty slot). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerDown(uint8_t slot);

/* Sends one raw type B frame and receives the answer frame. frame_len counts
 * two final check bytes that the driver fills (their contents on entry are
 * not read); the answer's two final check bytes, its CRC_B, are counted in
 * *ans_len. mode 1 sends with the check bytes computed by the driver (the
 * only mode; others: TALVOLINK_E_NOT_SUPPORTED); timeout is in the driver's
 * units (0x8000: the longest) and the simulated reader ignores it.
 * Statuses: TALVOLINK_E_NOT_CONFIGURED, TALVOLINK_E_FIELD_OFF,
 * TALVOLINK_E_MUTE (no card answered the frame), TALVOLINK_E_CARD_GONE (the
 * card that was on the link has left the field). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_Exchange(const uint8_t *frame, uint16_t frame_len,
                                                      uint8_t *ans, uint16_t *ans_len,
                                                      uint8_t mode, uint16_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* TALVOLINK_H */
