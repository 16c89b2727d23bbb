/*
 * talvo_calypso: Calypso cards and a Calypso SAM through the talvolink
 * reader driver.
 *
 * Every function but three returns a status: 0 on success, one of the
 * TALVO_E_* values below, or a non-zero status of the reader driver passed on
 * unchanged. Lengths are byte counts; an answer length is passed by address:
 * the capacity of the answer buffer on entry, the number of bytes received
 * (status word included) on return. The B-prime primitives count in 8 bits.
 *
 * Pointers: every pointer a function takes is needed unless its comment
 * says it may be null; a buffer of length 0 (or capacity 0) may always be
 * null. A needed pointer that is null gives TALVO_E_PARAMETERS with the
 * trace line "<function>:null pointer (<argument>)", before anything is
 * sent and with nothing changed but the end of a secure session where the
 * function ends one anyway. A call with a null empty buffer reaches the
 * driver, which takes it too: an answer capacity of 0 gets no answer
 * (TALVOLINK_E_BUFFER_TOO_SMALL, the command having reached the card).
 *
 * The library keeps one process-wide state and takes no lock: make one call
 * at a time. Nothing is allocated and no pointer is kept after a call.
 *
 * The library opens no reader: open one with the driver first,
 * TALVOLINK_Open (talvolink.h: "sim", "pcsc", ...), and close it with
 * TALVOLINK_Close at the end. Until then every call that reaches the reader
 * returns TALVOLINK_E_NO_READER.
 *
 * A secure session, call by call (the library checks none of this order):
 *   TALVO_CalypsoSam_Connect            the SAM (TALVO_CalypsoSam_Select
 *                                       before, when it is not in slot 1)
 *   TALVO_Calypso_Connect(serial)       the card (TALVO_Calypso_Select
 *                                       before, when it is not on T=CL)
 *   TALVO_CalypsoSam_SelectDiversifier(serial)
 *   TALVO_CalypsoSam_GetChallenge(challenge)
 *   TALVO_Calypso_OpenSecureSession(p1, p2, challenge, data, &data_len)
 *   TALVO_CalypsoSam_DigestInit(key_id, key_version, data, data_len)
 *   TALVO_Calypso_Exchange, any number  the library feeds each to the digest
 *   TALVO_CalypsoSam_DigestClose(sam_mac)
 *   TALVO_Calypso_CloseSecureSession(sam_mac, card_mac)
 *   TALVO_CalypsoSam_DigestAuthenticate(card_mac)
 * then TALVO_Calypso_Disconnect and TALVO_CalypsoSam_Disconnect. The session
 * is open from a successful open to the next open, close, card connect or
 * card disconnect, whatever their outcome.
 */
#ifndef TALVO_CALYPSO_H
#define TALVO_CALYPSO_H

#include <stdint.h>

/*
 * On Windows the DLL's export table comes from talvo_calypso.def alone (plain
 * names); callers import. On x86 every function is __stdcall, as Windows'
 * own APIs are; x64 has a single convention.
 */
#if defined(_WIN32)
#if defined(TALVO_CALYPSO_BUILD)
#define TALVO_API
#else
#define TALVO_API __declspec(dllimport)
#endif
#define TALVO_CALL __stdcall
#else
#define TALVO_API __attribute__((visibility("default")))
#define TALVO_CALL
#endif

/*
 * The library's own statuses: X(value, name, meaning). Any other non-zero
 * status comes from the reader driver.
 */
#define TALVO_STATUS_LIST(X)                                                                  \
    X(0, TALVO_OK, "success")                                                                 \
    X(-100, TALVO_E_NOT_AVAILABLE, "operation not available")                                 \
    X(-1000, TALVO_E_BPRIME_ADDRESS, "B-prime answer from the wrong address")                 \
    X(-1001, TALVO_E_BPRIME_KIND, "B-prime answer of the wrong kind")                         \
    X(-1002, TALVO_E_BPRIME_LENGTH, "B-prime answer of the wrong length")                     \
    X(-1004, TALVO_E_TRUNCATED, "answer cut to the caller's buffer")                          \
    X(-1006, TALVO_E_TOO_SHORT, "answer too short")                                           \
    X(-1020, TALVO_E_PARAMETERS, "wrong parameters, or object not found")                     \
    X(-1021, TALVO_E_LENGTH, "wrong length")                                                  \
    X(-1022, TALVO_E_NOT_SUPPORTED, "function not supported, or record not found")            \
    X(-1028, TALVO_E_OPEN_EXECUTION, "card execution error on opening a session")             \
    X(-1029, TALVO_E_CLOSE_CONDITIONS,                                                        \
      "conditions of use not satisfied while closing or digesting")                           \
    X(-1030, TALVO_E_REFUSED, "command refused")                                              \
    X(-1031, TALVO_E_CONTENT, "answer without the expected content")                          \
    X(-1032, TALVO_E_NOT_ALLOWED, "command not allowed")                                      \
    X(-1033, TALVO_E_OPEN_CONDITIONS, "conditions of use not satisfied on opening a session") \
    X(-1034, TALVO_E_SAM_CONDITIONS, "conditions of use not satisfied at the SAM")            \
    X(-1035, TALVO_E_SECURITY, "security check failed")

#define TALVO_STATUS_ENUM_ENTRY_(value, name, meaning) name = (value),
enum talvo_status { TALVO_STATUS_LIST(TALVO_STATUS_ENUM_ENTRY_) };
#undef TALVO_STATUS_ENUM_ENTRY_

/* Card channels for TALVO_Calypso_Select; any other value is a contact slot. */
#define TALVO_CHANNEL_TCL 0xFF
#define TALVO_CHANNEL_BPRIME 0xFE

#ifdef __cplusplus
extern "C" {
#endif

/* --- Trace ------------------------------------------------------------- */

/*
 * Sets where trace lines go: a text beginning with "DLG" shows message
 * boxes, "CON" or "stdout" writes to standard output, "ERR" or "stderr" to
 * standard error (prefixes compared case-sensitively); any other text names
 * a file that is appended to, opened and closed for every message.
 * "Trace file set to <target>" is written to the old target when the
 * target changes, then to the new one. "DLG" shows one modal box per trace
 * message and the call waits until each is closed; a hex dump of a command
 * or answer is a box for its head, one for its direction, one per byte and
 * one for its line end (n + 3 boxes for n bytes). Without MessageBoxA (not
 * Windows) each box is a line on standard error: "TalvoLink API: <text>".
 * A trace that cannot be written is dropped; on POSIX systems the SIGPIPE
 * or SIGXFSZ that its write raises is consumed, and the calling thread's
 * signal mask and the handlers are left as they were.
 *
 * Parameters:
 *   target  may be null: NULL or "" turns tracing off. A text longer than
 *           259 characters is refused: the target stays as it was and
 *           nothing is written.
 * Returns: nothing.
 * See also: docs/design.md (what is traced).
 */
TALVO_API void TALVO_CALL TALVO_Calypso_SetTraceFile(const char *target);

/* --- SAM channel (a contact slot of the reader) ------------------------ */

/*
 * Chooses the SAM's contact slot for the next SAM calls. Sends nothing to
 * the reader.
 *
 * Parameters:
 *   slot  the contact slot (initially 1)
 * Returns:
 *   0  always
 * See also: TALVO_CalypsoSam_Connect, TALVO_Calypso_Select.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Select(uint8_t slot);

/*
 * Powers the SAM up and gives its answer to reset.
 *
 * Parameters:
 *   atr      receives the answer to reset; may be null when *atr_len is 0
 *   atr_len  needed: the capacity of atr on entry, the length of the answer
 *            to reset on return, never beyond the capacity
 * Returns:
 *   0                   the SAM is powered
 *   TALVO_E_PARAMETERS  atr_len null, or atr null with *atr_len above 0
 *   TALVOLINK_E_*       the statuses of TALVO_Card_PowerUp_Auto, passed on
 * See also: TALVO_CalypsoSam_Select, TALVO_CalypsoSam_Disconnect.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Connect(uint8_t *atr, uint16_t *atr_len);

/*
 * Powers the SAM down.
 *
 * Parameters: none.
 * Returns:
 *   0              the SAM is unpowered
 *   TALVOLINK_E_*  the statuses of TALVO_Card_PowerDown, passed on
 * See also: TALVO_CalypsoSam_Connect.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Disconnect(void);

/*
 * Sends one APDU to the SAM and receives its answer. Judges nothing: read
 * the answer length and TALVO_CalypsoSam_SW.
 *
 * Parameters:
 *   cmd, cmd_len  the command; cmd may be null when cmd_len is 0
 *   ans           receives the answer, status word included; may be the
 *                 same buffer as cmd; may be null when *ans_len is 0
 *   ans_len       needed: the capacity of ans on entry, the number of bytes
 *                 received on return
 * Returns:
 *   0                   the driver carried the exchange, whatever the SAM
 *                       answered
 *   TALVO_E_PARAMETERS  cmd, ans_len or ans null where needed; nothing is
 *                       sent
 *   TALVOLINK_E_*       the statuses of TALVO_Card_Exchange, passed on
 * See also: TALVO_CalypsoSam_SW, TALVO_Calypso_Exchange.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Exchange(const uint8_t *cmd, uint16_t cmd_len,
                                                       uint8_t *ans, uint16_t *ans_len);

/*
 * The status word of the last SAM answer. Every SAM exchange and SAM
 * command sets it to 0xFFFF first, so after any failure without an answer
 * (a refusal, a driver status, an answer of fewer than 2 bytes) it reads
 * 0xFFFF, never the word of an earlier exchange. Connect and Disconnect
 * leave it.
 *
 * Parameters: none.
 * Returns:
 *   the status word; 0xFFFF when none was read
 * See also: TALVO_CalypsoSam_Exchange, TALVO_Calypso_SW.
 */
TALVO_API uint16_t TALVO_CALL TALVO_CalypsoSam_SW(void);

/* --- SAM session commands: one APDU each; outputs are written only on 0 - */

/*
 * SELECT DIVERSIFIER: diversifies the SAM's keys with the card's serial
 * number.
 *
 * Parameters:
 *   diversifier  needed: the card's 8-byte serial number
 * Returns:
 *   0                       the SAM answered 0x9000
 *   TALVO_E_PARAMETERS      diversifier null; nothing is sent
 *   TALVO_E_LENGTH          status word 0x6700
 *   TALVO_E_SAM_CONDITIONS  status word 0x6985
 *   TALVO_E_REFUSED         any other status word but 0x9000
 *   TALVO_E_TOO_SHORT       an answer of fewer than 2 bytes
 *   TALVOLINK_E_*           the statuses of TALVO_Card_Exchange, passed on
 * See also: TALVO_Calypso_Connect (the serial number),
 *   TALVO_CalypsoSam_GetChallenge.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_SelectDiversifier(const uint8_t diversifier[8]);

/*
 * GET CHALLENGE: the SAM's challenge for the card's open session.
 *
 * Parameters:
 *   challenge  needed: receives the 4-byte challenge
 * Returns:
 *   0                   the challenge is in challenge
 *   TALVO_E_PARAMETERS  challenge null; nothing is sent
 *   TALVO_E_REFUSED     any status word but 0x9000
 *   TALVO_E_TOO_SHORT   an answer of fewer than 2 bytes
 *   TALVO_E_CONTENT     an answer other than 4 data bytes
 *   TALVOLINK_E_*       the statuses of TALVO_Card_Exchange, passed on
 * See also: TALVO_Calypso_OpenSecureSession.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_GetChallenge(uint8_t challenge[4]);

/*
 * DIGEST INIT: starts the session digest with the card's open-session
 * answer data, the key named by its identifier and version (P2 0xFF).
 *
 * Parameters:
 *   key_id, key_version  the key
 *   data, data_len       the open answer data, at most 249 bytes; data may
 *                        be null when data_len is 0
 * Returns:
 *   0                       the digest is started
 *   TALVO_E_PARAMETERS      data null with data_len above 0 (nothing is
 *                           sent); status word 0x6600 or 0x6A00
 *   TALVO_E_LENGTH          data_len above 249 (nothing is sent); status
 *                           word 0x6700
 *   TALVO_E_NOT_ALLOWED     status word 0x6900
 *   TALVO_E_SAM_CONDITIONS  status word 0x6985
 *   TALVO_E_NOT_SUPPORTED   status word 0x6A83
 *   TALVO_E_REFUSED         any other status word but 0x9000
 *   TALVO_E_TOO_SHORT       an answer of fewer than 2 bytes
 *   TALVOLINK_E_*           the statuses of TALVO_Card_Exchange, passed on
 * See also: TALVO_Calypso_OpenSecureSession, TALVO_CalypsoSam_DigestInit_Old.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestInit(uint8_t key_id, uint8_t key_version,
                                                         const uint8_t *data, uint16_t data_len);

/*
 * DIGEST INIT with the key named by its number in P2.
 *
 * Parameters:
 *   key_number      the key
 *   data, data_len  the open answer data, at most 251 bytes; data may be
 *                   null when data_len is 0
 * Returns:
 *   0                       the digest is started
 *   TALVO_E_PARAMETERS      data null with data_len above 0 (nothing is
 *                           sent); status word 0x6600 or 0x6A00
 *   TALVO_E_LENGTH          data_len above 251 (nothing is sent); status
 *                           word 0x6700
 *   TALVO_E_NOT_ALLOWED     status word 0x6900
 *   TALVO_E_SAM_CONDITIONS  status word 0x6985
 *   TALVO_E_NOT_SUPPORTED   status word 0x6A83
 *   TALVO_E_REFUSED         any other status word but 0x9000
 *   TALVO_E_TOO_SHORT       an answer of fewer than 2 bytes
 *   TALVOLINK_E_*           the statuses of TALVO_Card_Exchange, passed on
 * See also: TALVO_CalypsoSam_DigestInit.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestInit_Old(uint8_t key_number,
                                                             const uint8_t *data,
                                                             uint16_t data_len);

/*
 * DIGEST UPDATE: adds one block to the session digest.
 * TALVO_Calypso_Exchange feeds a session's exchanges to the digest itself.
 *
 * Parameters:
 *   data, data_len  the block, at most 123 bytes; data may be null when
 *                   data_len is 0
 * Returns:
 *   0                         the block is digested
 *   TALVO_E_PARAMETERS        data null with data_len above 0; nothing is
 *                             sent
 *   TALVO_E_LENGTH            data_len above 123 (nothing is sent); status
 *                             word 0x6700
 *   TALVO_E_CLOSE_CONDITIONS  status word 0x6985
 *   TALVO_E_REFUSED           any other status word but 0x9000
 *   TALVO_E_TOO_SHORT         an answer of fewer than 2 bytes
 *   TALVOLINK_E_*             the statuses of TALVO_Card_Exchange, passed on
 * See also: TALVO_Calypso_Exchange, TALVO_CalypsoSam_DigestClose.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestUpdate(const uint8_t *data, uint16_t data_len);

/*
 * DIGEST CLOSE: ends the digest and gives the SAM's signature for the
 * card's close.
 *
 * Parameters:
 *   mac  needed: receives the SAM's 4-byte signature
 * Returns:
 *   0                         the signature is in mac
 *   TALVO_E_PARAMETERS        mac null; nothing is sent
 *   TALVO_E_LENGTH            status word 0x6700
 *   TALVO_E_CLOSE_CONDITIONS  status word 0x6985
 *   TALVO_E_REFUSED           any other status word but 0x9000
 *   TALVO_E_TOO_SHORT         an answer of fewer than 2 bytes
 *   TALVO_E_CONTENT           fewer than 4 data bytes
 *   TALVOLINK_E_*             the statuses of TALVO_Card_Exchange, passed on
 * See also: TALVO_Calypso_CloseSecureSession.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestClose(uint8_t mac[4]);

/*
 * DIGEST AUTHENTICATE: has the SAM check the card's signature of the
 * session's close.
 *
 * Parameters:
 *   card_mac  needed: the card's 4-byte signature
 * Returns:
 *   0                         the SAM accepts the signature
 *   TALVO_E_PARAMETERS        card_mac null; nothing is sent
 *   TALVO_E_LENGTH            status word 0x6700
 *   TALVO_E_CLOSE_CONDITIONS  status word 0x6985
 *   TALVO_E_SECURITY          status word 0x6988: a wrong signature
 *   TALVO_E_REFUSED           any other status word but 0x9000
 *   TALVO_E_TOO_SHORT         an answer of fewer than 2 bytes
 *   TALVOLINK_E_*             the statuses of TALVO_Card_Exchange, passed on
 * See also: TALVO_Calypso_CloseSecureSession.
 */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestAuthenticate(const uint8_t card_mac[4]);

/* --- B-prime link: the library's frames, carried by TALVO_B_Exchange ---- */

/*
 * Configures the reader for B-prime and switches the RF field on.
 *
 * Parameters: none.
 * Returns:
 *   0              the reader is set up
 *   TALVOLINK_E_*  the statuses of TALVO_SetConfig, TALVO_WriteRCRegister
 *                  and TALVO_ControlRF, passed on
 * See also: TALVO_Calypso_APGEN, TALVO_Calypso_Select (TALVO_CHANNEL_BPRIME).
 */
TALVO_API int16_t TALVO_CALL TALVO_ConfigureForCalypso(void);

/*
 * APGEN: calls the B-prime card at an address and gives its answer data,
 * which begins with its UID. Sets the frame counter to 1 on 0 or
 * TALVO_E_TRUNCATED.
 *
 * Parameters:
 *   address    the address (its low 4 bits)
 *   long_form  non-zero: the long form, whose fourth byte is 0x80 when
 *              with_0x80 is non-zero
 *   param      the parameter byte (its low 6 bits)
 *   data       may be null; receives the answer data when data_len is
 *              given too
 *   data_len   may be null: the capacity of data on entry, the number of
 *              bytes delivered on return
 *   uid        may be null; receives the card's 4-byte UID
 * Returns:
 *   0                       the card answered
 *   TALVO_E_TRUNCATED       more answer data than *data_len: the bytes that
 *                           fit are delivered
 *   TALVO_E_BPRIME_LENGTH   an answer too short for a UID
 *   TALVO_E_BPRIME_ADDRESS  an answer from another address
 *   TALVO_E_BPRIME_KIND     an answer that is not APGEN's
 *   TALVOLINK_E_*           the statuses of TALVO_B_Exchange, passed on
 * See also: TALVO_Calypso_ATTRIB, TALVO_Calypso_COM_RA.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_APGEN(uint8_t address, int32_t long_form,
                                                 int32_t with_0x80, uint8_t param, uint8_t *data,
                                                 uint8_t *data_len, uint8_t uid[4]);

/*
 * ATTRIB: attaches the card of a UID at an address.
 *
 * Parameters:
 *   addr_low, addr_high  the address, one nibble each (their low 4 bits)
 *   uid                  needed: the card's 4-byte UID
 * Returns:
 *   0                       the card acknowledged
 *   TALVO_E_PARAMETERS      uid null; nothing is sent
 *   TALVO_E_BPRIME_LENGTH   an answer that is not 2 bytes and check bytes
 *   TALVO_E_BPRIME_ADDRESS  an answer from another address
 *   TALVO_E_BPRIME_KIND     an answer that is not an acknowledgement
 *   TALVOLINK_E_*           the statuses of TALVO_B_Exchange, passed on
 * See also: TALVO_Calypso_APGEN, TALVO_Calypso_DISC.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_ATTRIB(uint8_t addr_low, uint8_t addr_high,
                                                  const uint8_t uid[4]);

/*
 * DISC: releases the card at an address.
 *
 * Parameters:
 *   addr_low, addr_high  the address, one nibble each (their low 4 bits)
 * Returns:
 *   0                       the card acknowledged
 *   TALVO_E_BPRIME_LENGTH   an answer that is not 2 bytes and check bytes
 *   TALVO_E_BPRIME_ADDRESS  an answer from another address
 *   TALVO_E_BPRIME_KIND     an answer that is not an acknowledgement
 *   TALVOLINK_E_*           the statuses of TALVO_B_Exchange, passed on
 * See also: TALVO_Calypso_ATTRIB, TALVO_Calypso_Disconnect.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_DISC(uint8_t addr_low, uint8_t addr_high);

/*
 * WAIT: not available.
 *
 * Parameters: none.
 * Returns:
 *   TALVO_E_NOT_AVAILABLE  always
 * See also: TALVO_Calypso_DISC.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_WAIT(void);

/*
 * COM_R: one APDU in a numbered data frame to the card at an address, and
 * its response APDU.
 *
 * Parameters:
 *   addr_low, addr_high  the address, one nibble each (their low 4 bits)
 *   apdu, apdu_len       the APDU, at most 249 bytes; apdu may be null when
 *                        apdu_len is 0
 *   resp                 may be null; receives the response APDU when
 *                        resp_len is given too
 *   resp_len             may be null: the capacity of resp on entry, the
 *                        number of bytes delivered on return
 * Returns:
 *   0                       the card answered this frame
 *   TALVO_E_PARAMETERS      apdu null with apdu_len above 0; nothing is
 *                           sent
 *   TALVO_E_LENGTH          apdu_len above 249; nothing is sent
 *   TALVO_E_TRUNCATED       more than *resp_len bytes arrived: the bytes
 *                           that fit are delivered
 *   TALVO_E_BPRIME_LENGTH   an answer too short for a frame, or (with
 *                           resp given) whose length byte does not count
 *                           its data
 *   TALVO_E_BPRIME_ADDRESS  an answer from another address
 *   TALVO_E_BPRIME_KIND     an answer that is not the one to this frame
 *   TALVOLINK_E_*           the statuses of TALVO_B_Exchange, passed on
 * See also: TALVO_Calypso_COM_RA, TALVO_Calypso_Exchange.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_COM_R(uint8_t addr_low, uint8_t addr_high,
                                                 const uint8_t *apdu, uint8_t apdu_len,
                                                 uint8_t *resp, uint8_t *resp_len);

/*
 * COM_RA: as COM_R, with the card's UID behind the APDU.
 *
 * Parameters:
 *   addr_low, addr_high  the address, one nibble each (their low 4 bits)
 *   uid                  needed: the card's 4-byte UID
 *   apdu, apdu_len       the APDU, at most 245 bytes; apdu may be null when
 *                        apdu_len is 0
 *   resp                 may be null; receives the response APDU when
 *                        resp_len is given too
 *   resp_len             may be null: the capacity of resp on entry, the
 *                        number of bytes delivered on return
 * Returns:
 *   0                       the card answered this frame
 *   TALVO_E_PARAMETERS      uid null, or apdu null with apdu_len above 0;
 *                           nothing is sent
 *   TALVO_E_LENGTH          apdu_len above 245; nothing is sent
 *   TALVO_E_TRUNCATED       more than *resp_len bytes arrived: the bytes
 *                           that fit are delivered
 *   TALVO_E_BPRIME_LENGTH   an answer too short for a frame, or (with
 *                           resp given) whose length byte does not count
 *                           its data
 *   TALVO_E_BPRIME_ADDRESS  an answer from another address
 *   TALVO_E_BPRIME_KIND     an answer that is not the one to this frame
 *   TALVOLINK_E_*           the statuses of TALVO_B_Exchange, passed on
 * See also: TALVO_Calypso_COM_R, TALVO_Calypso_APGEN.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_COM_RA(uint8_t addr_low, uint8_t addr_high,
                                                  const uint8_t uid[4], const uint8_t *apdu,
                                                  uint8_t apdu_len, uint8_t *resp,
                                                  uint8_t *resp_len);

/* --- Card connection ---------------------------------------------------- */

/*
 * Chooses the card channel for the next card calls. Sends nothing and
 * releases nothing.
 *
 * Parameters:
 *   channel  TALVO_CHANNEL_TCL (initially), TALVO_CHANNEL_BPRIME or a
 *            contact slot number
 * Returns:
 *   0  always
 * See also: TALVO_Calypso_Connect, TALVO_CalypsoSam_Select.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_Select(uint8_t channel);

/*
 * Activates the card on the current channel and selects its Calypso
 * application (over B-prime: sets the reader up, calls the card with APGEN
 * and selects its master file with COM_RA). Ends any secure session first.
 *
 * Parameters:
 *   serial  may be null; receives the 8-byte serial number, right-aligned
 *           behind zero bytes: over B-prime four zero bytes and the UID; a
 *           revision 1 card, which has no FCI, on a PC/SC reader: four zero
 *           bytes and bytes 12-15 of its ATR, with TALVO_Calypso_SW giving
 *           its answer to the selection
 * Returns:
 *   0                       the card is connected
 *   TALVO_E_TOO_SHORT       an answer to the selection of fewer than 2
 *                           bytes (over B-prime: of fewer than 6)
 *   TALVO_E_REFUSED         the selection's status word is not 0x9000
 *                           (T=CL, contact)
 *   TALVO_E_CONTENT         no serial number in the answer
 *   TALVO_E_TRUNCATED       over B-prime, an answer to APGEN or to the
 *                           selection of more than 64 bytes
 *   TALVO_E_BPRIME_LENGTH   over B-prime, as TALVO_Calypso_APGEN and
 *                           TALVO_Calypso_COM_RA give it
 *   TALVO_E_BPRIME_ADDRESS  over B-prime, likewise
 *   TALVO_E_BPRIME_KIND     over B-prime, likewise
 *   TALVOLINK_E_*           the statuses of the channel's driver calls,
 *                           passed on: T=CL TALVO_SetConfig,
 *                           TALVO_B_SelectAny, TALVO_TclB_Attrib,
 *                           TALVO_Tcl_Exchange; contact
 *                           TALVO_Card_PowerUp_Auto, TALVO_Card_Exchange;
 *                           B-prime TALVO_SetConfig, TALVO_WriteRCRegister,
 *                           TALVO_ControlRF, TALVO_B_Exchange
 * See also: TALVO_Calypso_Select, TALVO_Calypso_Disconnect,
 *   TALVO_CalypsoSam_SelectDiversifier.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_Connect(uint8_t serial[8]);

/*
 * Releases the card on the current channel (T=CL: deselect; contact: power
 * down; B-prime: DISC) and ends any secure session.
 *
 * Parameters: none.
 * Returns:
 *   0                       the card is released
 *   TALVO_E_BPRIME_LENGTH   over B-prime, as TALVO_Calypso_DISC gives it
 *   TALVO_E_BPRIME_ADDRESS  over B-prime, likewise
 *   TALVO_E_BPRIME_KIND     over B-prime, likewise
 *   TALVOLINK_E_*           the statuses of TALVO_Tcl_Deselect,
 *                           TALVO_Card_PowerDown or TALVO_B_Exchange, passed
 *                           on
 * See also: TALVO_Calypso_Connect.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_Disconnect(void);

/*
 * The status word of the last card answer. Unlike TALVO_CalypsoSam_SW it is
 * not reset before a command: a transport failure or a refusal leaves it as
 * it was, so it may be the word of an earlier command.
 *
 * Parameters: none.
 * Returns:
 *   the status word; 0xFFFF until one was read, and after
 *   TALVO_Calypso_Exchange received fewer than 2 bytes
 * See also: TALVO_Calypso_Exchange, TALVO_CalypsoSam_SW.
 */
TALVO_API uint16_t TALVO_CALL TALVO_Calypso_SW(void);

/* --- Card exchange and secure session ---------------------------------- */

/*
 * Sends one APDU to the card on the current channel and receives its
 * answer. Does not judge the status word (see TALVO_Calypso_SW). While a
 * secure session is open, the command and the answer are fed to the SAM
 * digest, a command with data and an answer (CLA INS P1 P2 Lc, the data,
 * Le) without its trailing Le byte, as cards leave it out of their MAC.
 * A failure inside a secure session leaves it open, and later exchanges
 * are still fed to the digest; but when the command may have reached the
 * card (a transport failure other than TALVOLINK_E_PARAMETER, an answer the
 * digest cannot take, a failed digest update), the card and the SAM no
 * longer digest the same bytes: the session is doomed, the card refuses its
 * close and discards its changes. Open a new session. A refusal before
 * anything is sent (TALVO_E_PARAMETERS, a command too long) leaves the
 * session sound.
 *
 * Parameters:
 *   cmd, cmd_len  the command; cmd may be null when cmd_len is 0
 *   ans           receives the answer, status word included; may be the
 *                 same buffer as cmd; may be null when *ans_len is 0, but
 *                 not during a secure session, whose digest needs the answer
 *                 as the card sent it
 *   ans_len       needed: the capacity of ans on entry (over B-prime at
 *                 most 255 is used), the number of bytes received on return
 * Returns:
 *   0                         the exchange was carried (and digested)
 *   TALVO_E_PARAMETERS        cmd, ans_len or ans null where needed;
 *                             nothing is sent
 *   TALVO_E_LENGTH            a command of more than 249 bytes over
 *                             B-prime, or in a session one longer than the
 *                             digest takes (nothing is sent); in a session,
 *                             an answer longer than the digest takes, or
 *                             the digest update's status word 0x6700
 *   TALVO_E_TOO_SHORT         in a session, an answer without a status word
 *                             to digest (fewer than 2 bytes), or a digest
 *                             update answered so
 *   TALVO_E_CLOSE_CONDITIONS  in a session, the digest update's status word
 *                             0x6985
 *   TALVO_E_REFUSED           in a session, the digest update's other
 *                             status words but 0x9000
 *   TALVO_E_TRUNCATED         over B-prime, more than *ans_len bytes
 *                             arrived: the bytes that fit are delivered
 *   TALVO_E_BPRIME_LENGTH     over B-prime, as TALVO_Calypso_COM_R gives it
 *   TALVO_E_BPRIME_ADDRESS    over B-prime, likewise
 *   TALVO_E_BPRIME_KIND       over B-prime, likewise
 *   TALVOLINK_E_*             the statuses of TALVO_Tcl_Exchange,
 *                             TALVO_Card_Exchange (the card's, or the SAM's
 *                             for the digest) or TALVO_B_Exchange, passed on
 * See also: TALVO_Calypso_SW, TALVO_Calypso_OpenSecureSession,
 *   TALVO_CalypsoSam_Exchange.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_Exchange(const uint8_t *cmd, uint16_t cmd_len,
                                                    uint8_t *ans, uint16_t *ans_len);

/*
 * Opens a secure session: OPEN SECURE SESSION with P1, P2 and the SAM's
 * challenge, then GET RESPONSE while the card answers 6C xx alone. Ends any
 * secure session first; the session is open on 0.
 *
 * Parameters:
 *   p1, p2      the command's P1 and P2
 *   challenge   needed: the SAM's 4-byte challenge
 *   answer      may be null; receives the card's answer data on 0, and
 *               needs room for 62 bytes, the longest answer data taken (the
 *               data to hand to TALVO_CalypsoSam_DigestInit)
 *   answer_len  may be null; output only: its value on entry is not read,
 *               and on 0 it receives the answer data's length
 * Returns:
 *   0                        the session is open
 *   TALVO_E_PARAMETERS       challenge null (nothing is sent); status word
 *                            0x6A82, 0x6A83 or 0x6B00
 *   TALVO_E_OPEN_EXECUTION   status word 0x6400
 *   TALVO_E_LENGTH           status word 0x6700
 *   TALVO_E_OPEN_CONDITIONS  status word 0x6985
 *   TALVO_E_NOT_SUPPORTED    status word 0x6A81
 *   TALVO_E_REFUSED          any other status word but 0x9000
 *   TALVO_E_TOO_SHORT        an answer of fewer than 2 bytes
 *   TALVO_E_CONTENT          fewer than 4 answer data bytes
 *   TALVO_E_TRUNCATED        over B-prime, an answer of more than 64 bytes
 *   TALVO_E_BPRIME_LENGTH    over B-prime, as TALVO_Calypso_COM_R gives it
 *   TALVO_E_BPRIME_ADDRESS   over B-prime, likewise
 *   TALVO_E_BPRIME_KIND      over B-prime, likewise
 *   TALVOLINK_E_*            the statuses of TALVO_Tcl_Exchange,
 *                            TALVO_Card_Exchange or TALVO_B_Exchange, passed
 *                            on
 * See also: TALVO_CalypsoSam_GetChallenge, TALVO_CalypsoSam_DigestInit,
 *   TALVO_Calypso_CloseSecureSession.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_OpenSecureSession(uint8_t p1, uint8_t p2,
                                                             const uint8_t challenge[4],
                                                             uint8_t *answer, uint16_t *answer_len);

/*
 * Closes the secure session: CLOSE SECURE SESSION with the SAM's signature,
 * then GET RESPONSE while the card answers 6C xx alone. The session ends
 * whatever the outcome.
 *
 * Parameters:
 *   mac       needed: the SAM's 4-byte signature
 *   card_mac  needed: receives the card's 4-byte signature on 0, the last 4
 *             bytes of the answer data (data the card postponed, such as
 *             counter values, come before it)
 * Returns:
 *   0                         the card accepted the close
 *   TALVO_E_PARAMETERS        mac or card_mac null (nothing is sent);
 *                             status word 0x6B00
 *   TALVO_E_LENGTH            status word 0x6700
 *   TALVO_E_SECURITY          status word 0x6982
 *   TALVO_E_CLOSE_CONDITIONS  status word 0x6985
 *   TALVO_E_REFUSED           any other status word but 0x9000
 *   TALVO_E_TOO_SHORT         an answer of fewer than 2 bytes
 *   TALVO_E_CONTENT           fewer than 4 answer data bytes
 *   TALVO_E_TRUNCATED         over B-prime, an answer of more than 64 bytes
 *   TALVO_E_BPRIME_LENGTH     over B-prime, as TALVO_Calypso_COM_R gives it
 *   TALVO_E_BPRIME_ADDRESS    over B-prime, likewise
 *   TALVO_E_BPRIME_KIND       over B-prime, likewise
 *   TALVOLINK_E_*             the statuses of TALVO_Tcl_Exchange,
 *                             TALVO_Card_Exchange or TALVO_B_Exchange,
 *                             passed on
 * See also: TALVO_CalypsoSam_DigestClose,
 *   TALVO_CalypsoSam_DigestAuthenticate.
 */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_CloseSecureSession(const uint8_t mac[4],
                                                              uint8_t card_mac[4]);

#ifdef __cplusplus
}
#endif

#endif /* TALVO_CALYPSO_H */
