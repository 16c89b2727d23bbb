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
 * Sets where trace lines go: a text beginning with "DLG" shows message boxes,
 * "CON" or "stdout" writes to standard output, "ERR" or "stderr" to standard
 * error (prefixes compared case-sensitively); any other text names a file
 * that is appended to, opened and closed for every message. NULL or "" turns
 * tracing off. "Trace file set to <target>" is written to the old target when
 * the target changes, then to the new one. A text longer than 259 characters
 * is refused: the target stays as it was and nothing is written.
 * "DLG" shows one modal box per trace message and the call waits until each
 * is closed; a hex dump of a command or answer is a box for its head, one for
 * its direction, one per byte and one for its line end (n + 3 boxes for n
 * bytes). Without MessageBoxA (not Windows) each box is a line on standard
 * error: "TalvoLink API: <text>".
 * A trace that cannot be written is dropped; on POSIX systems the SIGPIPE or
 * SIGXFSZ that its write raises is consumed, and the calling thread's signal
 * mask and the handlers are left as they were.
 */
TALVO_API void TALVO_CALL TALVO_Calypso_SetTraceFile(const char *target);

/* --- SAM channel (a contact slot of the reader) ------------------------ */

/* Chooses the SAM's contact slot (initially 1) for the next SAM calls.
 * Sends nothing to the reader. Returns 0. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Select(uint8_t slot);

/* Powers the SAM up; atr and *atr_len receive its answer to reset, the
 * length never beyond the capacity. atr_len is needed; atr may be null when
 * *atr_len is 0. Returns 0 or the driver's status. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Connect(uint8_t *atr, uint16_t *atr_len);

/* Powers the SAM down. Returns 0 or the driver's status. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Disconnect(void);

/* Sends one APDU to the SAM; ans and *ans_len receive its answer. cmd and ans may
 * be the same buffer. ans_len is needed; cmd may be null when cmd_len is 0,
 * ans when *ans_len is 0. Judges nothing: returns 0 whenever the driver carried
 * the exchange, else the driver's status. Read the answer length and
 * TALVO_CalypsoSam_SW. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_Exchange(const uint8_t *cmd, uint16_t cmd_len,
                                                       uint8_t *ans, uint16_t *ans_len);

/* Status word of the last SAM answer; 0xFFFF when none was read. Every SAM
 * exchange and SAM command sets it to 0xFFFF first, so after any failure
 * without an answer (a refusal, a driver status, an answer of fewer than 2
 * bytes) it reads 0xFFFF, never the word of an earlier exchange. Connect and
 * Disconnect leave it. */
TALVO_API uint16_t TALVO_CALL TALVO_CalypsoSam_SW(void);

/* --- SAM session commands -----------------------------------------------
 * Each returns 0, the exchange's status, TALVO_E_TOO_SHORT for an answer of
 * fewer than 2 bytes, or the status its SAM status word maps to (anything
 * unnamed but 0x9000 gives TALVO_E_REFUSED). Outputs are written only on 0.
 */

/* SELECT DIVERSIFIER with the card's 8-byte serial number (needed).
 * 0x6700: TALVO_E_LENGTH; 0x6985: TALVO_E_SAM_CONDITIONS. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_SelectDiversifier(const uint8_t diversifier[8]);

/* GET CHALLENGE: challenge[4] (needed) receives the SAM's challenge. Every status
 * word but 0x9000 gives TALVO_E_REFUSED; an answer other than 4 data bytes
 * gives TALVO_E_CONTENT. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_GetChallenge(uint8_t challenge[4]);

/* DIGEST INIT, key named by identifier and version (P2 0xFF), with the
 * card's open-session answer data (at most 249 bytes, else TALVO_E_LENGTH
 * and nothing is sent; data may be null when data_len is 0). 0x6600, 0x6A00: TALVO_E_PARAMETERS;
 * 0x6700: TALVO_E_LENGTH; 0x6900: TALVO_E_NOT_ALLOWED; 0x6985: TALVO_E_SAM_CONDITIONS; 0x6A83:
 * TALVO_E_NOT_SUPPORTED. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestInit(uint8_t key_id, uint8_t key_version,
                                                         const uint8_t *data, uint16_t data_len);

/* DIGEST INIT, key named by its number in P2; at most 251 data bytes (data
 * may be null when data_len is 0).
 * Statuses as TALVO_CalypsoSam_DigestInit. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestInit_Old(uint8_t key_number,
                                                             const uint8_t *data,
                                                             uint16_t data_len);

/* DIGEST UPDATE with at most 123 bytes (else TALVO_E_LENGTH, nothing sent;
 * data may be null when data_len is 0).
 * 0x6700: TALVO_E_LENGTH; 0x6985: TALVO_E_CLOSE_CONDITIONS. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestUpdate(const uint8_t *data, uint16_t data_len);

/* DIGEST CLOSE: mac[4] (needed) receives the SAM's signature. 0x6700: TALVO_E_LENGTH;
 * 0x6985: TALVO_E_CLOSE_CONDITIONS; fewer than 4 data bytes: TALVO_E_CONTENT. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestClose(uint8_t mac[4]);

/* DIGEST AUTHENTICATE with the card's 4-byte signature (needed). 0x6700:
 * TALVO_E_LENGTH; 0x6985: TALVO_E_CLOSE_CONDITIONS; 0x6988: TALVO_E_SECURITY. */
TALVO_API int16_t TALVO_CALL TALVO_CalypsoSam_DigestAuthenticate(const uint8_t card_mac[4]);

/* --- B-prime link ------------------------------------------------------
 * Frames are built by the library and carried by the driver's raw type B
 * exchange. Answer tests give TALVO_E_BPRIME_LENGTH, _ADDRESS or _KIND.
 */

/* Configures the reader for B-prime and switches the RF field on.
 * Returns 0 or the driver's status. */
TALVO_API int16_t TALVO_CALL TALVO_ConfigureForCalypso(void);

/* APGEN to address (low 4 bits). long_form != 0 sends the long form, whose
 * fourth byte is 0x80 when with_0x80 != 0. data and *data_len (both optional)
 * receive the answer data, which begins with the UID; more than *data_len
 * bytes give TALVO_E_TRUNCATED with the bytes that fit. uid[4] (optional)
 * receives the card's UID. Sets the frame counter to 1 on 0 or
 * TALVO_E_TRUNCATED. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_APGEN(uint8_t address, int32_t long_form,
                                                 int32_t with_0x80, uint8_t param, uint8_t *data,
                                                 uint8_t *data_len, uint8_t uid[4]);

/* ATTRIB with a 4-byte UID (needed) to the address made of two nibbles. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_ATTRIB(uint8_t addr_low, uint8_t addr_high,
                                                  const uint8_t uid[4]);

/* DISC to the address made of two nibbles. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_DISC(uint8_t addr_low, uint8_t addr_high);

/* Not available: always TALVO_E_NOT_AVAILABLE. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_WAIT(void);

/* COM_R: one APDU (at most 249 bytes, else TALVO_E_LENGTH and nothing is
 * sent; apdu may be null when apdu_len is 0) in a numbered data frame; resp and *resp_len (both
 * optional) receive the response APDU. TALVO_E_TRUNCATED: more than *resp_len bytes arrived, the
 * bytes that fit are delivered. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_COM_R(uint8_t addr_low, uint8_t addr_high,
                                                 const uint8_t *apdu, uint8_t apdu_len,
                                                 uint8_t *resp, uint8_t *resp_len);

/* COM_RA: as COM_R, with the card's UID (needed) behind the APDU (at most
 * 245 bytes). */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_COM_RA(uint8_t addr_low, uint8_t addr_high,
                                                  const uint8_t uid[4], const uint8_t *apdu,
                                                  uint8_t apdu_len, uint8_t *resp,
                                                  uint8_t *resp_len);

/* --- Card connection ---------------------------------------------------- */

/* Chooses the card channel for the next card calls: TALVO_CHANNEL_TCL
 * (initial), TALVO_CHANNEL_BPRIME or a contact slot number. Sends nothing
 * and releases nothing. Returns 0. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_Select(uint8_t channel);

/* Activates the card on the current channel and selects its Calypso
 * application; serial[8] (optional) receives its serial number right-aligned
 * behind zero bytes (over B-prime: four zero bytes and the UID; a revision
 * 1 card, which has no FCI, on a PC/SC reader: four zero bytes and bytes
 * 12-15 of its ATR, with TALVO_Calypso_SW giving its answer to the
 * selection). Ends any
 * secure session. Returns 0, the driver's or a B-prime primitive's status,
 * TALVO_E_TOO_SHORT, TALVO_E_REFUSED (status word not 0x9000) or
 * TALVO_E_CONTENT (no serial number in the answer). */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_Connect(uint8_t serial[8]);

/* Releases the card on the current channel and ends any secure session.
 * Returns 0 or the status of the release. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_Disconnect(void);

/* Status word of the last card answer; 0xFFFF until one was read, and after
 * TALVO_Calypso_Exchange received fewer than 2 bytes. Unlike
 * TALVO_CalypsoSam_SW it is not reset before a command: a transport failure
 * or a refusal leaves it as it was, so it may be the word of an earlier
 * command. */
TALVO_API uint16_t TALVO_CALL TALVO_Calypso_SW(void);

/* --- Card exchange and secure session ---------------------------------- */

/* Sends one APDU to the card on the current channel; ans and *ans_len receive
 * the answer. cmd and ans may be the same buffer. ans_len is needed; cmd may
 * be null when cmd_len is 0; ans may be null when *ans_len is 0, but not
 * during a secure session, whose digest needs the answer as the card sent
 * it. Does not judge the status word (see TALVO_Calypso_SW). While a secure
 * session is open, the command and the answer are fed to the SAM digest, a
 * command with data and an answer (CLA INS P1 P2 Lc, the data, Le) without
 * its trailing Le byte, as cards leave it out of their MAC;
 * commands and answer blocks longer than the digest takes give
 * TALVO_E_LENGTH. Over B-prime at most 249 command bytes, and the answer
 * capacity is clamped to 255. Returns 0, or the status of the transport or
 * of the digest update.
 * A failure inside a secure session leaves it open, and later exchanges are
 * still fed to the digest; but when the command may have reached the card (a
 * transport failure other than TALVOLINK_E_PARAMETER, an answer the digest
 * cannot take, a failed digest update), the card and the SAM no longer digest
 * the same bytes: the session is doomed, the card refuses its close and
 * discards its changes. Open a new session. A refusal before anything is sent
 * (TALVO_E_PARAMETERS, a command too long) leaves the session sound. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_Exchange(const uint8_t *cmd, uint16_t cmd_len,
                                                    uint8_t *ans, uint16_t *ans_len);

/* Opens a secure session with P1, P2 and the SAM's 4-byte challenge (needed);
 * answer and *answer_len (both optional) receive the card's answer data on
 * success. *answer_len is output only: its value on entry is not read, and
 * answer needs room for 62 bytes, the longest answer data taken (the data to
 * hand to TALVO_CalypsoSam_DigestInit). 0x6400: TALVO_E_OPEN_EXECUTION; 0x6700:
 * TALVO_E_LENGTH; 0x6985: TALVO_E_OPEN_CONDITIONS; 0x6A81:
 * TALVO_E_NOT_SUPPORTED; 0x6A82, 0x6A83, 0x6B00: TALVO_E_PARAMETERS; other
 * status words: TALVO_E_REFUSED; fewer than 4 data bytes: TALVO_E_CONTENT. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_OpenSecureSession(uint8_t p1, uint8_t p2,
                                                             const uint8_t challenge[4],
                                                             uint8_t *answer, uint16_t *answer_len);

/* Closes the secure session with the SAM's 4-byte signature (needed); card_mac[4]
 * (needed) receives the card's signature on success: the last 4 bytes of the
 * answer data (data the card postponed, such as counter values, come
 * before it). 0x6700:
 * TALVO_E_LENGTH; 0x6982: TALVO_E_SECURITY; 0x6985: TALVO_E_CLOSE_CONDITIONS;
 * 0x6B00: TALVO_E_PARAMETERS; other status words: TALVO_E_REFUSED; fewer
 * than 4 data bytes: TALVO_E_CONTENT. */
TALVO_API int16_t TALVO_CALL TALVO_Calypso_CloseSecureSession(const uint8_t mac[4],
                                                              uint8_t card_mac[4]);

#ifdef __cplusplus
}
#endif

#endif /* TALVO_CALYPSO_H */
