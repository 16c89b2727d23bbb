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
 * Statuses common to the transport functions:
 *   TALVOLINK_E_NO_READER      no reader is open (checked before anything else)
 *   TALVOLINK_E_NOT_SUPPORTED  the open reader lacks the capability or mode
 *   TALVOLINK_E_PARAMETER      a needed pointer that is null (a buffer with a
 *                              length or capacity above 0 included), or a
 *                              value beyond the reader's limits (an APDU of
 *                              more than 261 bytes, a raw frame of fewer than
 *                              4 or more than 259 bytes, a register above
 *                              0x3F, a card identifier above 14 but 0xFF)
 *   TALVOLINK_E_BUFFER_TOO_SMALL  the answer arrived but does not fit its buffer
 * On any failure the answer buffer and the in/out length are left as they
 * were. An exchange that fails with TALVOLINK_E_BUFFER_TOO_SMALL did reach
 * the card: only its answer is lost.
 *
 * Through "pcsc" (see TALVOLINK_Open) the transport calls mean:
 *   TALVO_SetConfig (modes 1, 2), TALVO_WriteRCRegister, TALVO_ControlRF:
 *     0; the PC/SC reader drives its field itself. Mode 1 and switching the
 *     field off release a card connected on the tcl reader, as a deselect.
 *   TALVO_B_SelectAny: waits for a card in the tcl reader (wait=MS) and
 *     connects to it (shared, T=0 or T=1), releasing a card connected
 *     before as a deselect does. The identification record: byte 0 0x50;
 *     bytes 1-4 the first four bytes of the UID that the reader answers to
 *     FF CA 00 00 00 (zeros after a shorter one), or, when it does not, the
 *     first four historical bytes of the ATR; bytes 5-11 the first seven
 *     historical bytes of the ATR (for a type B card, the ATQB's application
 *     data and protocol info), zeros when there are fewer. A Calypso
 *     revision 1 card, which a reader presents with its 20-byte ATR
 *     3B 8F 80 01 80 5A <10 bytes> 82 90 00 TCK, has no ATQB: byte 0 is
 *     0x00 and bytes 1-4 are its ATR's bytes 12-15, the serial number's
 *     last 4.
 *   TALVO_TclB_Attrib: 0 when the card is connected (the reader activated
 *     it), TALVOLINK_E_MUTE when not. TALVO_Tcl_Exchange: SCardTransmit.
 *     TALVO_Tcl_Deselect, TALVO_TclB_Halt: disconnect with a reset. That
 *     ends the card's activation as a deselect does on any reader: what the
 *     card had open (a secure session and its writes) is lost, also when it
 *     is connected again at once. TALVOLINK_Close releases it so too.
 *   TALVO_Card_PowerUp_Auto: connects to the slot's reader (a reset when it
 *     is connected; a new connection when the card left and came back) and
 *     gives the ATR; TALVO_Card_Exchange: SCardTransmit;
 *     TALVO_Card_PowerDown: disconnect with power off (0 when not connected).
 *   TALVO_B_Exchange: TALVOLINK_E_NOT_SUPPORTED. PC/SC readers pass no raw
 *     type B frames; a reader that speaks B-prime to the card itself
 *     presents it as an ordinary card on the tcl channel.
 *   A role without a reader: TALVOLINK_E_NOT_SUPPORTED (tcl) or
 *   TALVOLINK_E_BAD_SLOT (a slot). PC/SC errors map to: TALVOLINK_E_NO_CARD
 *   (no card), TALVOLINK_E_CARD_GONE (the card was removed, also during an
 *   exchange), TALVOLINK_E_CARD_RESET, TALVOLINK_E_SHARING,
 *   TALVOLINK_E_READER_GONE (the reader unplugged), TALVOLINK_E_NO_SERVICE,
 *   TALVOLINK_E_MUTE (timeout, unresponsive card), TALVOLINK_E_NOT_ACTIVATED
 *   (unpowered card), TALVOLINK_E_BUFFER_TOO_SMALL, and TALVOLINK_E_PCSC
 *   for the rest (TALVOLINK_FailureDetail names the call and the code:
 *   "SCardTransmit: 0x80100016 (SCARD_E_NOT_TRANSACTED)").
 *   An exchange that fails as not transacted, or whose answer is cut off
 *   before its status word (fewer than 2 bytes: the card's link dropped),
 *   is TALVOLINK_E_CARD_GONE when the reader shows no card, now or within
 *   0.1 s; otherwise it keeps its status: TALVOLINK_E_PCSC (not transacted)
 *   or TALVOLINK_E_MUTE (cut off). A reader that PC/SC polls (pcsc-lite
 *   polls readers without card events every 400 ms: vpcd, serial readers)
 *   may show a card that left only later.
 *   A card or SAM that never answers: the driver keeps no timer of its own,
 *   and neither does pcsc-lite's SCardTransmit; an exchange ends when the
 *   reader gives up on the card, after the reader's own timeouts (its
 *   driver's, from the card's frame or block waiting time), with
 *   TALVOLINK_E_MUTE, TALVOLINK_E_CARD_GONE or TALVOLINK_E_PCSC, never 0.
 *   A reader without such timeouts (vsmartcard's vpcd) holds the call until
 *   the card's link drops.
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
    X(-2031, TALVOLINK_E_CANCELLED, "the wait was cancelled")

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

/* Opens the reader the transport functions below work on, named
 * "BACKEND" or "BACKEND:PARAMS":
 *   "sim"   the simulated reader (a virtual Calypso card and SAM, see
 *           talvolink_sim.h), when the driver is built with it. PARAMS:
 *           none, or "card=PATH": the card image at PATH (everything after
 *           "card=") is loaded first, as TALVOSIM_LoadCardImage does; one
 *           that cannot be read or is malformed refuses the open with
 *           TALVOLINK_E_PARAMETER and TALVOLINK_FailureDetail
 *           "card image PATH: " and the field and why; or "taps=PATH":
 *           the tap schedule at PATH starts playing, as TALVOSIM_PlayTaps
 *           does (everything after "taps=" is the path); one that cannot be
 *           read or is malformed refuses the open with TALVOLINK_E_PARAMETER
 *           and the detail "taps PATH:LINE: " and why.
 *   "pcsc"  readers reached through PC/SC. PARAMS is a list of ROLE=NAME
 *           separated by ';': ROLE is "tcl" (the contactless reader that
 *           carries the T=CL channel) or a contact slot number 1..4; NAME is
 *           a reader name as PC/SC lists it, or a part of one that matches
 *           exactly one reader (an exact name always wins). "wait=MS" sets
 *           how long TALVO_B_SelectAny waits for a card (default 1000 ms).
 *           "pcsc" alone picks by itself: the first reader whose card has a
 *           contactless ATR (3B 8n 80 01 ...) or whose name contains
 *           "contactless" or "PICC" (any case) is tcl, the others are slots
 *           1, 2, ... in PC/SC order. It picks once the readers tell: at
 *           open when a reader's card or name shows the tcl reader, or every
 *           reader holds a card; else when a role is first needed. Then
 *           TALVO_B_SelectAny waits (wait=MS) for a contactless card on any
 *           reader and picks (TALVOLINK_E_NO_CARD when none comes), and a
 *           contact slot call that comes first is TALVOLINK_E_BAD_SLOT; both
 *           say in TALVOLINK_FailureDetail to name the readers
 *           (pcsc:tcl=NAME). The choice then holds until the reader is
 *           closed.
 * Statuses: TALVOLINK_E_PARAMETER (a null name, or PARAMS the backend does
 * not take), TALVOLINK_E_UNKNOWN_READER (no such backend, or a NAME that
 * matches no reader), TALVOLINK_E_AMBIGUOUS_READER (a NAME that matches
 * several), TALVOLINK_E_NO_SERVICE (PC/SC is not running). A name that fails
 * leaves an open reader open; opening while a reader is open closes that one
 * first. TALVOLINK_FailureDetail says why PARAMS were refused ("wait: not a
 * number of milliseconds: abc", "5: not a role (tcl, 1 to 4, wait)"), and
 * for a NAME that failed the readers there are or those it matched
 * ("tcl=Virtual PCD: in the names of 2 readers: "Virtual PCD 00 00",
 * "Virtual PCD 00 01""). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_Open(const char *reader);

/* Closes the open reader; afterwards every transport function answers
 * TALVOLINK_E_NO_READER. Closing with no reader open does nothing. 0, or
 * what the reader could not do before it closed (closed all the same):
 * "sim" with a tap schedule whose save of a card failed since the last
 * report gives TALVOLINK_E_PARAMETER and that failure in
 * TALVOLINK_FailureDetail, as TALVOSIM_PlayTaps(NULL) does. */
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

/* Lists the readers a backend sees ("pcsc": every reader PC/SC knows, in its
 * order), whether or not a reader is open. *count holds the capacity of
 * readers on entry and the number of readers on return.
 * readers may be null when *count is 0, to learn how many there are.
 * Statuses: TALVOLINK_E_PARAMETER (a null pointer), TALVOLINK_E_UNKNOWN_READER
 * (no such backend), TALVOLINK_E_NOT_SUPPORTED (a backend that cannot list,
 * such as "sim"), TALVOLINK_E_BUFFER_TOO_SMALL (more readers than the
 * capacity; *count then holds how many there are), TALVOLINK_E_NO_SERVICE. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_ListReaders(const char *backend,
                                                           talvolink_reader_info *readers,
                                                           uint16_t *count);

/* Fault injection for tests and tools, around whichever reader is open: the
 * nth transport call from now (1: the next one) fails with status, without
 * reaching the reader. Calls refused before they would reach it (no reader
 * open, arguments refused with TALVOLINK_E_PARAMETER) are not counted. One
 * such fault at a time: a new one replaces it, nth 0 lifts it. It outlives
 * TALVOLINK_Open and TALVOLINK_Close. A status of 0 with a non-zero nth is
 * TALVOLINK_E_PARAMETER. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_FailCall(uint32_t nth, int16_t status);

/* Watches the transport calls that TALVOLINK_FailCall counts: after each
 * one, watcher receives its number (1: the first call after this one), the
 * transport function's name ("TALVO_Tcl_Exchange") and the status it
 * returned (an injected one included). A null watcher stops watching. It
 * outlives TALVOLINK_Open and TALVOLINK_Close. Always 0. */
typedef void(TALVOLINK_CALL *talvolink_call_watcher)(uint32_t number, const char *function,
                                                     int16_t status, void *context);
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_WatchCalls(talvolink_call_watcher watcher,
                                                          void *context);

/* Card presence, outside the transport functions (neither TALVOLINK_FailCall
 * nor TALVOLINK_WatchCalls counts these calls). A wait blocks its caller's
 * thread; while it does, no other thread makes a driver call but
 * TALVOLINK_CancelWait. One wait at a time. */

/* The roles TALVOLINK_WaitForCard takes: the contactless reader, or a
 * contact slot 1..4. */
#define TALVOLINK_ROLE_TCL 0
/* A timeout that never runs out. */
#define TALVOLINK_WAIT_FOREVER 0xFFFFFFFFu

/* Waits until the open reader's reader of role has a card (present 1) or
 * has none (present 0), and returns 0 at once when it already does. A
 * timeout_ms of 0 only asks; TALVOLINK_WAIT_FOREVER never runs out.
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
 * unchanged: it returns while a card is there, a new one too. On "sim"
 * each tap of a schedule, each card placed by TALVOSIM_PlaceCard,
 * TALVOSIM_Reset's card and each loaded card image (which replaces the SAM
 * as well) is a new card.
 * Statuses: TALVOLINK_E_NO_READER, TALVOLINK_E_PARAMETER (role not 0 to 4,
 * present neither 0 nor 1), TALVOLINK_E_NOT_SUPPORTED (a reader that cannot
 * tell; the tcl role without a reader), TALVOLINK_E_BAD_SLOT (a slot without
 * a reader), TALVOLINK_E_TIMEOUT, TALVOLINK_E_CANCELLED
 * (TALVOLINK_CancelWait), TALVOLINK_E_READER_GONE, TALVOLINK_E_NO_SERVICE.
 *
 * Through "pcsc": SCardGetStatusChange on the role's reader, which PC/SC
 * wakes on the reader's own events (a reader that pcsc-lite polls, such as
 * vpcd, tells within 400 ms); a card counts from when PC/SC shows it, a
 * mute one too. A card is known by the reader's event count (the upper 16
 * bits of dwEventState, kept by pcsc-lite and WinSCard alike, counting
 * arrivals and removals): a wait for no card returns when the reader shows
 * no card or its count differs from the one when the caller saw the card;
 * a swap that PC/SC never saw (both within one of its polls) cannot be
 * told. A role without a reader answers as the transport calls do.
 * "pcsc" alone before its roles are chosen (see TALVOLINK_Open): a wait for
 * a card on the tcl role watches every reader, and readers plugged in
 * meanwhile, until one holds a contactless card, and chooses the roles then
 * as TALVO_B_SelectAny does; a wait for no card there returns 0 at once (no
 * reader holds a contactless card); a slot is TALVOLINK_E_BAD_SLOT until
 * the roles are chosen.
 * The reader unplugged, before or during the wait: TALVOLINK_E_READER_GONE,
 * and so every wait on it until a reader of that name is back.
 * pcscd (the Windows smart card service) stopping during the wait, or not
 * running: TALVOLINK_E_NO_SERVICE. The open reader's PC/SC context ends
 * with it: every later call on that reader fails (TALVOLINK_E_NO_SERVICE)
 * until it is closed and opened again once the service runs (until then
 * TALVOLINK_Open answers TALVOLINK_E_NO_SERVICE). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_WaitForCard(int role, int present,
                                                           unsigned timeout_ms);

/* Ends the wait in progress (TALVOLINK_WaitForCard or
 * TALVOLINK_WaitForReaderChange), which returns TALVOLINK_E_CANCELLED, and
 * returns once that wait has returned. With no wait in progress, the next
 * wait to begin returns TALVOLINK_E_CANCELLED at once, without looking at
 * the readers; a wait refused for its arguments does not begin, and
 * several cancels before a wait end that one wait alone. The one driver
 * call that may come from another thread; not from a signal handler (a
 * thread that waits for the signal, sigwait, or a Windows console control
 * handler may call it). Always 0. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_CancelWait(void);

/* Waits until the readers a backend sees differ from what the caller last
 * saw: a reader came or went, or a reader's card came, went or changed
 * (readers are compared in order, by name, card_present as 0 or not, and
 * ATR). On entry readers[0..*known) is what the caller saw (the last
 * TALVOLINK_ListReaders or TALVOLINK_WaitForReaderChange; *known 0 when it
 * saw none), capacity its room; on return, 0 and the readers as they are
 * now (*known their number), as TALVOLINK_ListReaders gives them, at once
 * when they already differ. A timeout_ms of 0 only asks;
 * TALVOLINK_WAIT_FOREVER never runs out. Needs no open reader.
 * Statuses: TALVOLINK_E_PARAMETER (a null backend or known, *known above
 * capacity, a null readers with a capacity above 0),
 * TALVOLINK_E_UNKNOWN_READER (no such backend), TALVOLINK_E_NOT_SUPPORTED
 * (a backend that cannot list, such as "sim"), TALVOLINK_E_BUFFER_TOO_SMALL
 * (more readers now than capacity: *known then holds how many there are),
 * TALVOLINK_E_TIMEOUT, TALVOLINK_E_CANCELLED, TALVOLINK_E_NO_SERVICE. On
 * any failure readers is left as it was, and *known too but for
 * TALVOLINK_E_BUFFER_TOO_SMALL.
 * Through "pcsc": SCardGetStatusChange over every reader and PC/SC's
 * "\\?PnP?\Notification", which changes when a reader is plugged in or
 * unplugged. pcscd (the Windows smart card service) stopping during the
 * wait, or not running: TALVOLINK_E_NO_SERVICE; a later call finds the
 * service again once it runs. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOLINK_WaitForReaderChange(const char *backend,
                                                                   talvolink_reader_info *readers,
                                                                   uint16_t capacity,
                                                                   uint16_t *known,
                                                                   unsigned timeout_ms);

/* The name and meaning of a driver status, or NULL when it is not one. */
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusName(int16_t status);
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_StatusMeaning(int16_t status);

/* The detail of the driver's last failure, when it knows more than the
 * status says: the reader parameter that TALVOLINK_Open refused and why
 * ("wait: not a number of milliseconds: abc"), the PC/SC code behind
 * TALVOLINK_E_PCSC. A NUL-terminated text that stays valid until the next
 * driver call; empty after a success or a failure with nothing to add.
 * Never NULL. Paths are told whole, with the field and the reason after
 * them: a text of up to 16383 bytes (two PATH_MAX paths and the reason) is
 * kept whole; a longer one keeps its first 256 bytes, "..." and its end, so
 * that the field and the reason always survive. */
TALVOLINK_API const char *TALVOLINK_CALL TALVOLINK_FailureDetail(void);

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
                                                      uint8_t *ans, uint16_t *ans_len, uint8_t mode,
                                                      uint16_t timeout);

#ifdef __cplusplus
}
#endif

#endif /* TALVOLINK_H */
