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
 * Pointers: an in/out length and an identification record are always
 * needed; a buffer may be null exactly when its length (or the capacity its
 * in/out length holds) is 0. An empty command is not refused: the reader
 * carries it, or answers as it does to any command it cannot carry. An
 * answer capacity of 0 takes no answer: the exchange reaches the card and
 * gives TALVOLINK_E_BUFFER_TOO_SMALL.
 *
 * Each function's comment lists the statuses every driver gives; on any
 * failure the answer buffer and the in/out length are left as they were.
 * An exchange that fails with TALVOLINK_E_BUFFER_TOO_SMALL did reach the
 * card: only its answer is lost. A transport function may also return the
 * status TALVOLINK_FailCall injects, and a backend its own statuses for
 * failures only it has. What one backend does beyond this contract is in
 * its own document: the simulated reader's in talvolink_sim.h, PC/SC's in
 * docs/pcsc.md.
 */
#ifndef TALVOLINK_H
#define TALVOLINK_H

#include <stdint.h>

/*
 * On Windows the DLL's export table comes from talvolink.def alone (plain
 * names); callers import. On x86 every function is __stdcall, as Windows'
 * own APIs are; x64 has a single convention.
 */
#if defined(_WIN32)
#if defined(TALVOLINK_BUILD)
#define TALVOLINK_API
#else
#define TALVOLINK_API __declspec(dllimport)
#endif
#define TALVOLINK_CALL __stdcall
#else
#define TALVOLINK_API __attribute__((visibility("default")))
#define TALVOLINK_CALL
#endif

/* The driver's statuses: X(value, name, meaning). */
#define TALVOLINK_STATUS_LIST(X)                                                         \
    X(-2001, TALVOLINK_E_NO_READER, "no reader open")                                    \
    X(-2002, TALVOLINK_E_NOT_SUPPORTED, "not supported by this reader")                  \
    X(-2003, TALVOLINK_E_UNKNOWN_READER, "no reader of that name")                       \
    X(-2004, TALVOLINK_E_PARAMETER, "invalid argument (null pointer or length)")         \
    X(-2005, TALVOLINK_E_BUFFER_TOO_SMALL, "the answer does not fit the buffer")         \
    X(-2010, TALVOLINK_E_NO_CARD, "no card in the field or in the slot")                 \
    X(-2011, TALVOLINK_E_NOT_ACTIVATED, "the card is not activated or powered")          \
    X(-2012, TALVOLINK_E_CARD_GONE, "the card left during the exchange")                 \
    X(-2013, TALVOLINK_E_FIELD_OFF, "the RF field is off")                               \
    X(-2014, TALVOLINK_E_MUTE, "no answer from the card (timeout)")                      \
    X(-2015, TALVOLINK_E_WRONG_CID, "no card activated under that identifier")           \
    X(-2016, TALVOLINK_E_BAD_SLOT, "no such contact slot")                               \
    X(-2017, TALVOLINK_E_NOT_CONFIGURED, "the reader is not set up for type B")          \
    X(-2020, TALVOLINK_E_NO_SERVICE, "the PC/SC service is not running")                 \
    X(-2021, TALVOLINK_E_AMBIGUOUS_READER, "the name matches several readers")           \
    X(-2022, TALVOLINK_E_READER_GONE, "the reader is unplugged or unavailable")          \
    X(-2023, TALVOLINK_E_SHARING, "the card is held exclusively by another application") \
    X(-2024, TALVOLINK_E_CARD_RESET, "the card was reset by another application")        \
    X(-2025, TALVOLINK_E_PCSC, "another PC/SC failure")                                  \
    X(-2030, TALVOLINK_E_TIMEOUT, "the wait ran out of time")                            \
    X(-2031, TALVOLINK_E_CANCELLED, "the wait was cancelled")                            \
    X(-2032, TALVOLINK_E_FILE_UNREADABLE, "the file cannot be read")                     \
    X(-2033, TALVOLINK_E_FILE_MALFORMED, "the file is malformed")                        \
    X(-2034, TALVOLINK_E_FILE_UNWRITABLE, "the file cannot be written")

/* The longest command APDU a transport function carries, in bytes. */
#define TALVOLINK_MAX_APDU 261

#define TALVOLINK_STATUS_ENUM_ENTRY_(value, name, meaning) name = (value),
enum talvolink_status { TALVOLINK_STATUS_LIST(TALVOLINK_STATUS_ENUM_ENTRY_) };
#undef TALVOLINK_STATUS_ENUM_ENTRY_

/* Argument values of the transport functions below, named once. */
#define TALVOLINK_CONFIG_RESET 1    /* TALVO_SetConfig: reset, field off */
#define TALVOLINK_CONFIG_TYPE_B 2   /* TALVO_SetConfig: ISO/IEC 14443 type B */
#define TALVOLINK_AFI_ANY 0x00      /* TALVO_B_SelectAny: every family */
#define TALVOLINK_CID_ONE_CARD 0xFF /* the one card TALVO_TclB_Attrib activated */
#define TALVOLINK_TYPE_B_ID_SIZE 12 /* the identification record */
#define TALVOLINK_B_MODE_CRC 1      /* TALVO_B_Exchange: check bytes by the driver */
#define TALVOLINK_B_TIMEOUT_LONGEST 0x8000

#ifdef __cplusplus
extern "C" {
#endif

/* --- Readers ------------------------------------------------------------ */

/*
 * Opens the reader the transport functions below work on, named "BACKEND"
 * or "BACKEND:PARAMS". BACKEND is one built into the driver: "sim", the
 * simulated reader (talvolink_sim.h), when the driver is built with it, or
 * "pcsc", readers reached through PC/SC (docs/pcsc.md); each tells what its
 * PARAMS are. Opening while a reader is open closes that one once the new
 * one is open: a name that fails leaves an open reader open.
 *
 * Parameters:
 *   reader  needed: the name
 * Returns:
 *   0                             the reader is open
 *   TALVOLINK_E_PARAMETER         reader null, or PARAMS that the backend
 *                                 does not take; TALVOLINK_FailureDetail
 *                                 says why ("wait: not a number of
 *                                 milliseconds: abc")
 *   TALVOLINK_E_UNKNOWN_READER    no such backend, or a reader named in
 *                                 PARAMS that matches no reader
 *   TALVOLINK_E_AMBIGUOUS_READER  a reader named in PARAMS that matches
 *                                 several
 *   TALVOLINK_E_FILE_UNREADABLE   a file that PARAMS name cannot be read
 *                                 (the simulated reader's card image or tap
 *                                 schedule, or an image that the schedule
 *                                 names); the detail says which and why
 *   TALVOLINK_E_FILE_MALFORMED    such a file is malformed; the detail says
 *                                 where and why
 *   TALVOLINK_E_FILE_UNWRITABLE   the simulated reader open in the new one's
 *                                 place could not save its card
 *                                 (talvolink_sim.h); it stays open
 *   TALVOLINK_E_*                 a backend's own failures (PC/SC's:
 *                                 docs/pcsc.md)
 * See also: TALVOLINK_Close, TALVOLINK_ListReaders, TALVOLINK_FailureDetail.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Open(const char *reader);

/*
 * Closes the open reader; afterwards every transport function answers
 * TALVOLINK_E_NO_READER. Closing with no reader open does nothing. The
 * reader is closed whatever the status.
 *
 * Parameters: none.
 * Returns:
 *   0                            the reader is closed
 *   TALVOLINK_E_FILE_UNWRITABLE  what the reader could not do as it closed
 *                                or before, as TALVOLINK_FailureDetail
 *                                tells it (the simulated reader: its card
 *                                that "save=OUT" writes, or a card that its
 *                                tap schedule failed to save,
 *                                talvolink_sim.h)
 * See also: TALVOLINK_Open.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Close(void);

/* What TALVOLINK_ListReaders tells of one reader. */
#define TALVOLINK_READER_NAME_SIZE 128
#define TALVOLINK_ATR_SIZE 36
typedef struct talvolink_reader_info {
    char name[TALVOLINK_READER_NAME_SIZE]; /* NUL-terminated; a longer name is cut */
    uint8_t card_present;                  /* 1: a card is in the reader */
    uint8_t atr_len;                       /* 0 when no card or no ATR */
    uint8_t atr[TALVOLINK_ATR_SIZE];
} talvolink_reader_info;

/*
 * Lists the readers a backend sees, in the backend's order, whether or not
 * a reader is open.
 *
 * Parameters:
 *   backend  needed: the backend's name ("pcsc")
 *   readers  receives the readers; may be null when *count is 0, to learn
 *            how many there are
 *   count    needed: the capacity of readers on entry; on 0 and on
 *            TALVOLINK_E_BUFFER_TOO_SMALL the number of readers there are
 * Returns:
 *   0                             readers holds every reader
 *   TALVOLINK_E_PARAMETER         backend or count null, or readers null
 *                                 with *count above 0
 *   TALVOLINK_E_UNKNOWN_READER    no such backend
 *   TALVOLINK_E_NOT_SUPPORTED     a backend that cannot list, such as "sim"
 *   TALVOLINK_E_BUFFER_TOO_SMALL  more readers than the capacity
 *   TALVOLINK_E_*                 a backend's own failures (PC/SC's:
 *                                 docs/pcsc.md)
 * See also: TALVOLINK_WaitForReaderChange, TALVOLINK_Open.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_ListReaders(const char *backend,
                                                           talvolink_reader_info *readers,
                                                           uint16_t *count);

/* --- Faults and watching, for tests and tools --------------------------- */

/*
 * Fault injection around whichever reader is open: the nth transport call
 * from now fails with status, without reaching the reader. Calls refused
 * before they would reach it (no reader open, arguments refused with
 * TALVOLINK_E_PARAMETER) are not counted. One such fault at a time: a new
 * one replaces it. It outlives TALVOLINK_Open and TALVOLINK_Close.
 *
 * Parameters:
 *   nth     the call that fails (1: the next one); 0 lifts the fault
 *   status  what that call returns
 * Returns:
 *   0                      the fault is set, or lifted
 *   TALVOLINK_E_PARAMETER  a status of 0 with a non-zero nth
 * See also: TALVOLINK_WatchCalls.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_FailCall(uint32_t nth, int16_t status);

/* What TALVOLINK_WatchCalls calls after each transport call it counts. */
typedef void(TALVOLINK_CALL *talvolink_call_watcher)(uint32_t number, const char *function,
                                                     int16_t status, void *context);

/*
 * Watches the transport calls that TALVOLINK_FailCall counts: after each
 * one, watcher receives its number (1: the first call after this one), the
 * transport function's name ("TALVO_Tcl_Exchange") and the status it
 * returned (an injected one included). It outlives TALVOLINK_Open and
 * TALVOLINK_Close.
 *
 * Parameters:
 *   watcher  may be null: stops watching
 *   context  handed to watcher with each call; may be null
 * Returns:
 *   0  always
 * See also: TALVOLINK_FailCall.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_WatchCalls(talvolink_call_watcher watcher,
                                                          void *context);

/* --- Card presence -------------------------------------------------------
 * Outside the transport functions: neither TALVOLINK_FailCall nor
 * TALVOLINK_WatchCalls counts these calls. A wait blocks its caller's
 * thread; while it does, no other thread makes a driver call but
 * TALVOLINK_CancelWait. One wait at a time.
 */

/* The roles TALVOLINK_WaitForCard takes: the contactless reader, or a
 * contact slot 1..4. */
#define TALVOLINK_ROLE_TCL 0
/* A timeout that never runs out. */
#define TALVOLINK_WAIT_FOREVER 0xFFFFFFFFu

/*
 * Waits until the open reader's reader of role has a card (present 1) or
 * has none (present 0), and returns 0 at once when it already does.
 * A wait for no card also returns 0 once the card the caller last saw in
 * that reader has gone, even when another card took its place before the
 * wait looked (a card swapped within a reader's poll, or while the caller
 * worked with the first): it waits for a departure, not for an empty
 * field. The card the caller last saw there is, per role, the last of:
 * the card present when a wait for a card on that role returned 0, and
 * the card present when the reader connected to it (TALVO_B_SelectAny on
 * the tcl role, TALVO_Card_PowerUp_Auto on a slot). When the caller saw
 * none since TALVOLINK_Open or since the last wait for no card returned 0,
 * it is the card present when the wait for no card begins. So a gate that
 * waits for a card, connects, works with it, releases it and waits for no
 * card sees that card leave, whatever came after it. A wait for a card is
 * unchanged: it returns while a card is there, a new one too. What is a
 * new card on the simulated reader: talvolink_sim.h; how PC/SC tells one:
 * docs/pcsc.md.
 *
 * Parameters:
 *   role        TALVOLINK_ROLE_TCL or a contact slot 1..4
 *   present     1: wait for a card; 0: wait for none
 *   timeout_ms  0 only asks; TALVOLINK_WAIT_FOREVER never runs out
 * Returns:
 *   0                          the reader has a card, or none, as asked
 *   TALVOLINK_E_NO_READER      no reader is open
 *   TALVOLINK_E_PARAMETER      role not 0 to 4, present neither 0 nor 1
 *   TALVOLINK_E_NOT_SUPPORTED  a reader that cannot tell, or the tcl role
 *                              on a reader without one
 *   TALVOLINK_E_BAD_SLOT       a slot the reader does not have
 *   TALVOLINK_E_TIMEOUT        timeout_ms ran out
 *   TALVOLINK_E_CANCELLED      TALVOLINK_CancelWait ended the wait
 *   TALVOLINK_E_*              a backend's own failures (PC/SC's:
 *                              docs/pcsc.md)
 * See also: TALVOLINK_CancelWait, TALVOLINK_WaitForReaderChange.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_WaitForCard(int role, int present,
                                                           unsigned timeout_ms);

/*
 * Ends the wait in progress (TALVOLINK_WaitForCard or
 * TALVOLINK_WaitForReaderChange), which returns TALVOLINK_E_CANCELLED, and
 * returns once that wait has returned. With no wait in progress, the next
 * wait to begin returns TALVOLINK_E_CANCELLED at once, without looking at
 * the readers; a wait refused for its arguments does not begin, and
 * several cancels before a wait end that one wait alone. The one driver
 * call that may come from another thread; not from a signal handler (a
 * thread that waits for the signal, sigwait, or a Windows console control
 * handler may call it).
 *
 * Parameters: none.
 * Returns:
 *   0  always
 * See also: TALVOLINK_WaitForCard, TALVOLINK_WaitForReaderChange.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_CancelWait(void);

/*
 * Waits until the readers a backend sees differ from what the caller last
 * saw: a reader came or went, or a reader's card came, went or changed
 * (readers are compared in order, by name, card_present as 0 or not, and
 * ATR); at once when they already differ. Needs no open reader. On any
 * failure readers is left as it was, and *known too but for
 * TALVOLINK_E_BUFFER_TOO_SMALL.
 *
 * Parameters:
 *   backend     needed: the backend's name ("pcsc")
 *   readers     on entry readers[0..*known) is what the caller saw (the
 *               last TALVOLINK_ListReaders or TALVOLINK_WaitForReaderChange);
 *               on 0 the readers as they are now, as TALVOLINK_ListReaders
 *               gives them; may be null when capacity is 0
 *   capacity    the room in readers
 *   known       needed: on entry how many readers the caller saw (0: none),
 *               on 0 how many there are now
 *   timeout_ms  0 only asks; TALVOLINK_WAIT_FOREVER never runs out
 * Returns:
 *   0                             the readers differ; readers holds them
 *   TALVOLINK_E_PARAMETER         backend or known null, *known above
 *                                 capacity, or readers null with a
 *                                 capacity above 0
 *   TALVOLINK_E_UNKNOWN_READER    no such backend
 *   TALVOLINK_E_NOT_SUPPORTED     a backend that cannot list, such as "sim"
 *   TALVOLINK_E_BUFFER_TOO_SMALL  more readers now than capacity: *known
 *                                 then holds how many there are
 *   TALVOLINK_E_TIMEOUT           timeout_ms ran out
 *   TALVOLINK_E_CANCELLED         TALVOLINK_CancelWait ended the wait
 *   TALVOLINK_E_*                 a backend's own failures (PC/SC's:
 *                                 docs/pcsc.md)
 * See also: TALVOLINK_ListReaders, TALVOLINK_CancelWait.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_WaitForReaderChange(const char *backend,
                                                                   talvolink_reader_info *readers,
                                                                   uint16_t capacity,
                                                                   uint16_t *known,
                                                                   unsigned timeout_ms);

/* --- Status texts and failure details ----------------------------------- */

/*
 * The name of a driver status, as TALVOLINK_STATUS_LIST gives it.
 *
 * Parameters:
 *   status  any value
 * Returns:
 *   a static NUL-terminated name ("TALVOLINK_E_NO_READER"), or NULL when
 *   status is not a driver status
 * See also: TALVOLINK_StatusMeaning, TALVO_StatusName (talvo_calypso_status.h).
 */
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusName(int16_t status);

/*
 * The meaning of a driver status, as TALVOLINK_STATUS_LIST gives it.
 *
 * Parameters:
 *   status  any value
 * Returns:
 *   a static NUL-terminated text ("no reader open"), or NULL when status is
 *   not a driver status
 * See also: TALVOLINK_StatusName, TALVOLINK_FailureDetail.
 */
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusMeaning(int16_t status);

/*
 * The detail of the driver's last failure, when it knows more than the
 * status says: the reader parameter that TALVOLINK_Open refused and why
 * ("wait: not a number of milliseconds: abc"), the PC/SC code behind
 * TALVOLINK_E_PCSC. Paths are told whole, with the field and the reason
 * after them: a text of up to 16383 bytes (two PATH_MAX paths and the
 * reason) is kept whole; a longer one keeps its first 256 bytes, "..." and
 * its end, so that the field and the reason always survive.
 *
 * Parameters: none.
 * Returns:
 *   a NUL-terminated text that stays valid until the next driver call;
 *   empty after a success or a failure with nothing to add; never NULL
 * See also: TALVOLINK_StatusMeaning.
 */
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_FailureDetail(void);

/* --- The twelve transport functions ------------------------------------- */

/*
 * Reader configuration: TALVOLINK_CONFIG_RESET (1) resets the reader's
 * protocol set-up and switches the RF field off; TALVOLINK_CONFIG_TYPE_B
 * (2) sets the reader up for ISO/IEC 14443 type B and switches the field
 * on.
 *
 * Parameters:
 *   mode  1 or 2
 * Returns:
 *   0                          the reader is set up
 *   TALVOLINK_E_NO_READER      no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED  another mode, or a reader without this call
 *   TALVOLINK_E_*              a backend's own failures (PC/SC's:
 *                              docs/pcsc.md)
 * See also: TALVO_ControlRF, TALVO_B_SelectAny.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_SetConfig(uint8_t mode);

/*
 * Writes one register of the reader's RF front end.
 *
 * Parameters:
 *   reg    the register, 0x00..0x3F
 *   value  what it is set to
 * Returns:
 *   0                          the register is written
 *   TALVOLINK_E_NO_READER      no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED  a reader without this call
 *   TALVOLINK_E_PARAMETER      reg above 0x3F
 *   TALVOLINK_E_*              a backend's own failures (PC/SC's:
 *                              docs/pcsc.md)
 * See also: TALVO_SetConfig.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_WriteRCRegister(uint8_t reg, uint8_t value);

/*
 * Switches the RF field on or off. Switching it off resets every card in
 * the field: an activation or B-prime link is lost.
 *
 * Parameters:
 *   on  non-zero: on; 0: off
 * Returns:
 *   0                          the field is as asked
 *   TALVOLINK_E_NO_READER      no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED  a reader without this call
 *   TALVOLINK_E_*              a backend's own failures (PC/SC's:
 *                              docs/pcsc.md)
 * See also: TALVO_SetConfig.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_ControlRF(uint8_t on);

/*
 * Wakes and selects any type B card in the field (a halted one too) and
 * gives its identification record, its answer to the request without
 * check bytes:
 *   byte 0      0x50
 *   bytes 1-4   PUPI, the card's 4-byte identifier
 *   bytes 5-8   application data: AFI, CRC_B of the application identifier
 *               (2 bytes), number of applications
 *   bytes 9-11  protocol info: bit rates, frame size and protocol type,
 *               frame waiting time and frame options
 * An activation in progress is released first.
 *
 * Parameters:
 *   afi  the application family asked for; TALVOLINK_AFI_ANY (0): every
 *        family
 *   id   needed: receives the 12-byte identification record
 * Returns:
 *   0                            a card is selected
 *   TALVOLINK_E_NO_READER        no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED    a reader without this call
 *   TALVOLINK_E_PARAMETER        id null
 *   TALVOLINK_E_NOT_CONFIGURED   no type B set-up (TALVO_SetConfig)
 *   TALVOLINK_E_FIELD_OFF        the field is off
 *   TALVOLINK_E_NO_CARD          no type B card answered
 *   TALVOLINK_E_*                a backend's own failures (PC/SC's:
 *                                docs/pcsc.md)
 * See also: TALVO_TclB_Attrib, TALVOLINK_WaitForCard.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_SelectAny(uint8_t afi, uint8_t id[12]);

/*
 * Activates the card named by its identification record for T=CL.
 *
 * Parameters:
 *   id   needed: the card's 12-byte identification record
 *   cid  the card identifier, 0..14, or TALVOLINK_CID_ONE_CARD (0xFF): the
 *        one card
 * Returns:
 *   0                           the card is activated
 *   TALVOLINK_E_NO_READER       no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED   a reader without this call
 *   TALVOLINK_E_PARAMETER       id null, or cid neither 0..14 nor 0xFF
 *   TALVOLINK_E_NOT_CONFIGURED  no type B set-up
 *   TALVOLINK_E_FIELD_OFF       the field is off
 *   TALVOLINK_E_NO_CARD         no type B card in the field
 *   TALVOLINK_E_MUTE            the card did not answer: another PUPI, or
 *                               not selected
 *   TALVOLINK_E_*               a backend's own failures (PC/SC's:
 *                               docs/pcsc.md)
 * See also: TALVO_B_SelectAny, TALVO_Tcl_Exchange, TALVO_TclB_Halt.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Attrib(const uint8_t id[12], uint8_t cid);

/*
 * Puts the card named by its identification record to HALT, from selected
 * or activated.
 *
 * Parameters:
 *   id  needed: the card's 12-byte identification record
 * Returns:
 *   0                           the card is halted
 *   TALVOLINK_E_NO_READER       no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED   a reader without this call
 *   TALVOLINK_E_PARAMETER       id null
 *   TALVOLINK_E_NOT_CONFIGURED  no type B set-up
 *   TALVOLINK_E_FIELD_OFF       the field is off
 *   TALVOLINK_E_NO_CARD         no type B card in the field
 *   TALVOLINK_E_MUTE            another PUPI, or the card was neither
 *                               selected nor activated
 *   TALVOLINK_E_*               a backend's own failures (PC/SC's:
 *                               docs/pcsc.md)
 * See also: TALVO_TclB_Attrib, TALVO_Tcl_Deselect.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Halt(const uint8_t id[12]);

/*
 * One APDU to the activated card and its answer.
 *
 * Parameters:
 *   cid           the identifier the card was activated under
 *   cmd, cmd_len  the command, at most TALVOLINK_MAX_APDU bytes; cmd may
 *                 be null when cmd_len is 0
 *   ans           receives the answer; may be the same buffer as cmd; may
 *                 be null when *ans_len is 0
 *   ans_len       needed: the capacity of ans on entry, the number of bytes
 *                 received on return
 * Returns:
 *   0                             the answer is in ans
 *   TALVOLINK_E_NO_READER         no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED     a reader without this call
 *   TALVOLINK_E_PARAMETER         a needed pointer null, or cmd_len above
 *                                 TALVOLINK_MAX_APDU
 *   TALVOLINK_E_FIELD_OFF         the field is off
 *   TALVOLINK_E_NOT_ACTIVATED     no card activated
 *   TALVOLINK_E_WRONG_CID         the card is activated under another
 *                                 identifier
 *   TALVOLINK_E_CARD_GONE         the activated card has left the field
 *   TALVOLINK_E_BUFFER_TOO_SMALL  the answer arrived but does not fit ans
 *   TALVOLINK_E_*                 a backend's own failures (PC/SC's:
 *                                 docs/pcsc.md)
 * See also: TALVO_TclB_Attrib, TALVO_Tcl_Deselect, TALVO_Card_Exchange.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Exchange(uint8_t cid, const uint8_t *cmd,
                                                        uint16_t cmd_len, uint8_t *ans,
                                                        uint16_t *ans_len);

/*
 * Releases the activated card; it goes to HALT.
 *
 * Parameters:
 *   cid  the identifier the card was activated under
 * Returns:
 *   0                          the card is released
 *   TALVOLINK_E_NO_READER      no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED  a reader without this call
 *   TALVOLINK_E_FIELD_OFF      the field is off
 *   TALVOLINK_E_NOT_ACTIVATED  no card activated
 *   TALVOLINK_E_WRONG_CID      the card is activated under another
 *                              identifier
 *   TALVOLINK_E_CARD_GONE      the activated card has left the field; the
 *                              activation is over
 *   TALVOLINK_E_*              a backend's own failures (PC/SC's:
 *                              docs/pcsc.md)
 * See also: TALVO_Tcl_Exchange, TALVO_TclB_Halt.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Deselect(uint8_t cid);

/*
 * Powers up (or resets) the card in a contact slot and gives its answer to
 * reset.
 *
 * Parameters:
 *   slot     the contact slot
 *   atr      receives the answer to reset; may be null when *atr_len is 0
 *   atr_len  needed: the capacity of atr on entry, the length of the answer
 *            to reset on return
 * Returns:
 *   0                             the card is powered
 *   TALVOLINK_E_NO_READER         no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED     a reader without this call
 *   TALVOLINK_E_PARAMETER         a needed pointer null
 *   TALVOLINK_E_BAD_SLOT          no such slot
 *   TALVOLINK_E_NO_CARD           an empty slot
 *   TALVOLINK_E_BUFFER_TOO_SMALL  the answer to reset does not fit atr;
 *                                 the slot is left unpowered
 *   TALVOLINK_E_*                 a backend's own failures (PC/SC's:
 *                                 docs/pcsc.md)
 * See also: TALVO_Card_Exchange, TALVO_Card_PowerDown.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerUp_Auto(uint8_t slot, uint8_t *atr,
                                                             uint16_t *atr_len);

/*
 * One APDU to the card in a contact slot and its answer.
 *
 * Parameters:
 *   slot          the contact slot
 *   cmd, cmd_len  the command, at most TALVOLINK_MAX_APDU bytes; cmd may
 *                 be null when cmd_len is 0
 *   ans           receives the answer; may be the same buffer as cmd; may
 *                 be null when *ans_len is 0
 *   ans_len       needed: the capacity of ans on entry, the number of bytes
 *                 received on return
 * Returns:
 *   0                             the answer is in ans
 *   TALVOLINK_E_NO_READER         no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED     a reader without this call
 *   TALVOLINK_E_PARAMETER         a needed pointer null, or cmd_len above
 *                                 TALVOLINK_MAX_APDU
 *   TALVOLINK_E_BAD_SLOT          no such slot
 *   TALVOLINK_E_NO_CARD           an empty slot
 *   TALVOLINK_E_NOT_ACTIVATED     the card is not powered
 *   TALVOLINK_E_CARD_GONE         the powered card has left the slot
 *   TALVOLINK_E_BUFFER_TOO_SMALL  the answer arrived but does not fit ans
 *   TALVOLINK_E_*                 a backend's own failures (PC/SC's:
 *                                 docs/pcsc.md)
 * See also: TALVO_Card_PowerUp_Auto, TALVO_Tcl_Exchange.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_Exchange(uint8_t slot, const uint8_t *cmd,
                                                         uint16_t cmd_len, uint8_t *ans,
                                                         uint16_t *ans_len);

/*
 * Powers down the card in a contact slot.
 *
 * Parameters:
 *   slot  the contact slot
 * Returns:
 *   0                          the card is unpowered (also when it was not
 *                              powered)
 *   TALVOLINK_E_NO_READER      no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED  a reader without this call
 *   TALVOLINK_E_BAD_SLOT       no such slot
 *   TALVOLINK_E_NO_CARD        an empty slot
 *   TALVOLINK_E_*              a backend's own failures (PC/SC's:
 *                              docs/pcsc.md)
 * See also: TALVO_Card_PowerUp_Auto.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerDown(uint8_t slot);

/*
 * Sends one raw type B frame and receives the answer frame, with the check
 * bytes computed by the driver.
 *
 * Parameters:
 *   frame, frame_len  the frame, 4 to 259 bytes counting two final check
 *                     bytes that the driver fills (their contents on entry
 *                     are not read)
 *   ans               receives the answer frame, its two final check bytes
 *                     (its CRC_B) counted; may be the same buffer as frame;
 *                     may be null when *ans_len is 0
 *   ans_len           needed: the capacity of ans on entry, the number of
 *                     bytes received on return
 *   mode              TALVOLINK_B_MODE_CRC (1), the only mode
 *   timeout           in the driver's units; TALVOLINK_B_TIMEOUT_LONGEST
 *                     (0x8000): the longest
 * Returns:
 *   0                             the answer is in ans
 *   TALVOLINK_E_NO_READER         no reader is open
 *   TALVOLINK_E_NOT_SUPPORTED     another mode, or a reader that passes no
 *                                 raw frames
 *   TALVOLINK_E_PARAMETER         a needed pointer null, or frame_len out
 *                                 of 4 to 259
 *   TALVOLINK_E_NOT_CONFIGURED    no type B set-up
 *   TALVOLINK_E_FIELD_OFF         the field is off
 *   TALVOLINK_E_MUTE              no card answered the frame
 *   TALVOLINK_E_CARD_GONE         the card that was on the link has left
 *                                 the field
 *   TALVOLINK_E_BUFFER_TOO_SMALL  the answer arrived but does not fit ans
 *   TALVOLINK_E_*                 a backend's own failures (PC/SC's:
 *                                 docs/pcsc.md)
 * See also: TALVO_SetConfig, TALVO_ControlRF.
 */
TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_Exchange(const uint8_t *frame, uint16_t frame_len,
                                                      uint8_t *ans, uint16_t *ans_len, uint8_t mode,
                                                      uint16_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* TALVOLINK_H */
