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
    X(-2016, TALVOLINK_E_BAD_SLOT, "no such contact slot")

#define TALVOLINK_STATUS_ENUM_ENTRY_(value, name, meaning) name = (value),
enum talvolink_status { TALVOLINK_STATUS_LIST(TALVOLINK_STATUS_ENUM_ENTRY_) };
#undef TALVOLINK_STATUS_ENUM_ENTRY_

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the reader the transport functions below work on. "sim" is the
 * simulated reader (a virtual Calypso card and SAM, see talvolink_sim.h).
 * Returns TALVOLINK_E_UNKNOWN_READER for any other name. Opening while a
 * reader is open closes that one first. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Open(const char *reader);

/* Closes the open reader; afterwards every transport function answers
 * TALVOLINK_E_NO_READER. Closing with no reader open does nothing. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Close(void);

/* The name and meaning of a driver status, or NULL when it is not one. */
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusName(int16_t status);
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusMeaning(int16_t status);

/* Reader configuration: mode 1 resets the reader's protocol set-up, mode 2
 * sets it up for ISO/IEC 14443 type B. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_SetConfig(uint8_t mode);

/* Writes one register of the reader's RF front end. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_WriteRCRegister(uint8_t reg, uint8_t value);

/* Switches the RF field on (1) or off (0). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_ControlRF(uint8_t on);

/* Selects any type B card in the field with the given AFI; id receives the
 * card's 12-byte identification record. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_SelectAny(uint8_t afi, uint8_t id[12]);

/* Activates the card named by its identification record for T=CL, under
 * the card identifier cid (0xFF: the one card). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Attrib(const uint8_t id[12], uint8_t cid);

/* Puts the card named by its identification record to HALT. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Halt(const uint8_t id[12]);

/* One APDU to the activated card cid and its answer. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Exchange(uint8_t cid, const uint8_t *cmd,
                                                        uint16_t cmd_len, uint8_t *ans,
                                                        uint16_t *ans_len);

/* Releases the activated card cid. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Deselect(uint8_t cid);

/* Powers up the card in a contact slot; atr receives its answer to reset. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerUp_Auto(uint8_t slot, uint8_t *atr,
                                                             uint16_t *atr_len);

/* One APDU to the card in a contact slot and its answer. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_Exchange(uint8_t slot, const uint8_t *cmd,
                                                         uint16_t cmd_len, uint8_t *ans,
                                                         uint16_t *ans_len);

/* Powers down the card in a contact slot. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerDown(uint8_t slot);

/* Sends one raw type B frame and receives the answer frame. frame_len counts
 * two final check bytes that the driver fills; the answer's two final check
 * bytes are counted in *ans_len. mode 1 sends with the check bytes computed
 * by the driver; timeout is in the driver's units (0x8000: the longest). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_Exchange(const uint8_t *frame, uint16_t frame_len,
                                                      uint8_t *ans, uint16_t *ans_len,
                                                      uint8_t mode, uint16_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* TALVOLINK_H */
