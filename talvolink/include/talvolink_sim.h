/*
 * Settings and faults of the simulated reader ("sim", see TALVOLINK_Open).
 *
 * TALVOLINK_Open("sim") opens it; "sim:PARAMS" takes:
 * "card=PATH", the card image at PATH (everything after "card=", up to a
 * ";save=") is loaded first, as TALVOSIM_LoadCardImage does; one that
 * cannot be read refuses the open with TALVOLINK_E_FILE_UNREADABLE, one
 * that is malformed with TALVOLINK_E_FILE_MALFORMED, and
 * TALVOLINK_FailureDetail "card image PATH: " and the field and why;
 * "card=PATH;save=OUT" (OUT all that follows, PATH itself or another file)
 * or "save=OUT" alone: the simulator's card is written to OUT, as
 * TALVOSIM_SaveCardImage writes it, when the reader closes: at
 * TALVOLINK_Close, at TALVOLINK_Open of another simulated reader in its
 * place (before that one loads its card; a save that fails refuses that
 * open, this reader staying open with its save), or at the program's end
 * (exit, a return from main) with the reader still open, a failure then
 * said on standard error; a save that fails at TALVOLINK_Close is
 * TALVOLINK_E_FILE_UNWRITABLE, the detail "card image OUT: cannot be
 * written: " and why, OUT as it was. Or "taps=PATH", the tap schedule at
 * PATH starts playing, as TALVOSIM_PlayTaps does (everything after "taps="
 * is the path; a ";save=" in it is refused, a schedule saving its cards by
 * its own save line); one that cannot be read or is malformed refuses the
 * open with TALVOLINK_E_FILE_UNREADABLE or TALVOLINK_E_FILE_MALFORMED and
 * the detail "taps PATH:LINE: " and why.
 * TALVOLINK_Close with a tap schedule whose save of a card failed since the
 * last report gives TALVOLINK_E_FILE_UNWRITABLE and that failure in
 * TALVOLINK_FailureDetail, as TALVOSIM_PlayTaps(NULL) does. The timeout of
 * TALVO_B_Exchange is ignored.
 *
 * The simulated reader has an RF field with one contactless card position
 * and contact slots 1 to TALVOSIM_SLOTS. Slot 1 holds the virtual SAM. The
 * virtual Calypso card sits in the field, answering as an ISO/IEC 14443-B
 * card with T=CL or as a B-prime card, or in a contact slot, or nowhere.
 *
 * These functions are in the driver only when it is built with the simulator
 * (TALVOLINK_WITH_SIM); a program that must also run beside a driver without
 * it looks them up by name at run time. A failing driver call, for any
 * reader, is TALVOLINK_FailCall in talvolink.h.
 *
 * Every function here works whether or not the simulated reader is open, and
 * returns 0 or TALVOLINK_E_PARAMETER; those that take a file return
 * TALVOLINK_E_FILE_UNREADABLE, TALVOLINK_E_FILE_MALFORMED or
 * TALVOLINK_E_FILE_UNWRITABLE when it cannot be read, is malformed or
 * cannot be written. TALVOSIM_Reset brings the simulator
 * back to its factory state: the default card (below; the built-in card
 * image) in the field over T=CL with its default keys, SAM in slot 1, field
 * off, nothing powered, no fault.
 * Opening "sim" does not reset it; closing the reader interrupts the card
 * and the SAM (as a field off and a power-down would) and drops the reader's
 * own state (set-up, field, activations, power); settings, faults and a
 * tap schedule stay.
 * Threads: a program makes its transport calls from one thread, as the
 * library does. The functions here and the simulated reader's calls each
 * hold the simulator's lock, so another thread may place or remove the card
 * or start a schedule while TALVOLINK_WaitForCard waits: the wait wakes at
 * once. TALVOLINK_WaitForCard on "sim": role 0 has a card when the card is
 * in the field (T=CL or B-prime), role 1 (the SAM's slot) always has one,
 * roles 2 to 4 when the card is in that slot. Each tap of a schedule, each
 * card placed by TALVOSIM_PlaceCard, TALVOSIM_Reset's card and each loaded
 * card image (which replaces the SAM as well) is a new card.
 *
 * What the simulated reader answers:
 * - T=CL: TALVO_SetConfig(2) sets up type B and switches the field on;
 *   TALVO_B_SelectAny answers every AFI with the record 50, the card's
 *   4-byte UID as PUPI, application data 00 00 00 00, protocol info 00 81 71
 *   (106 kbit/s, frames up to 256 bytes, ISO/IEC 14443-4, FWI 7, CID).
 * - B-prime: the card answers APGEN with its UID followed by the historical
 *   bytes of its answer to reset; ATTRIB or COM_RA with its UID attaches it,
 *   COM_R carries APDUs once attached, DISC releases it (a new APGEN starts
 *   over). Data frames are answered under the frame number they carry. A
 *   frame the card does not take draws TALVOLINK_E_MUTE.
 * - Contact: slot 1 answers with the SAM's ATR, the card's slot with the
 *   card's.
 *
 * Keys are settings. Their defaults are the simulator's documented test
 * keys (see TALVOSIM_DEFAULT_MASTER_KEY); they protect nothing.
 */
#ifndef TALVOLINK_SIM_H
#define TALVOLINK_SIM_H

#include <stdint.h>

#include "talvolink.h"

/* Where the virtual card is. */
#define TALVOSIM_CARD_NOWHERE 0 /* removed */
#define TALVOSIM_CARD_TCL 1     /* in the field, ISO/IEC 14443-B with T=CL */
#define TALVOSIM_CARD_BPRIME 2  /* in the field, B-prime */
#define TALVOSIM_CARD_CONTACT 3 /* in a contact slot */

#define TALVOSIM_SLOTS 4
#define TALVOSIM_SAM_SLOT 1

/* Who a setting is for. */
#define TALVOSIM_TARGET_CARD 0
#define TALVOSIM_TARGET_SAM 1

/* The default card: a Calypso card of revision 2 (application type 04, the
 * ratification command required), serial 00 00 00 00 C4 7E 15 A9, AID
 * "1TIC.ICA", startup information 0A 3C 04 05 14 10 01, transaction counter
 * 1000000, KIF 30 / KVC 79 under its three key indexes (1 personalization,
 * 2 load, 3 debit). Each key index has its own card key, derived from the
 * master key, the serial number and that key's KIF and KVC. Its files (SFI,
 * LID), records of 29 bytes: record r of file s holds s, r, then
 * (s * 16 + r + i) mod 256 for i = 2 to 28 (the counters record's last two
 * bytes, past its 9 counters, 00). Reads are always allowed; every change
 * needs a secure session, under any key index (outside one: 6982). */
#define TALVOSIM_SFI_ENVIRONMENT 0x07 /* 2001, 1 record */
#define TALVOSIM_SFI_EVENT_LOG 0x08   /* 2010, cyclic, 3 records, record 1 the newest */
#define TALVOSIM_SFI_CONTRACTS 0x09   /* 2020, 4 records */
#define TALVOSIM_SFI_COUNTERS 0x19    /* 2069, counters: 1 record of 9 counters */
#define TALVOSIM_RECORD_SIZE 29

/* The default master key, 16 bytes 00 11 22 ... FF, known to every reader of
 * this header: a test key. */
#define TALVOSIM_DEFAULT_MASTER_KEY                                                               \
    {                                                                                             \
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, \
            0xFF                                                                                  \
    }

/* The SAM in slot 1 answers as a Calypso SAM (class 0x80 or 0x94): its
 * answer to reset is 3B 3F 96 00 80 5A 00 80 C1 20 00 00, its 4-byte serial
 * number 12 34 56 78, then 82 90 00. Its signatures follow the simulator's
 * own key scheme, not a card's real cryptography:
 *   card key    = HMAC-SHA256(master key, card serial || KIF || KVC), the
 *                 serial given by SELECT DIVERSIFIER (4 bytes are left-padded
 *                 with zeros to 8), KIF and KVC the key DIGEST INIT names
 *   session key = HMAC-SHA256(card key, SAM challenge || card challenge), the
 *                 card challenge being the first 4 bytes of the open answer
 *                 data whatever the card's revision; in an extended session
 *                 (DIGEST INIT P1 02) both are 8 bytes
 *   signatures  = the first 4 bytes (8 extended) of HMAC-SHA256(session key,
 *                 "SAM" or "CARD" || open answer data || every command and
 *                 answer of the session digested after it)
 *   challenges  = the first 4 or 8 bytes of HMAC-SHA256(master key,
 *                 "CHALLENGE" || a 32-bit big-endian counter from 0 at reset)
 * The SAM holds one work key by default, its identifier (KIF) and version
 * (KVC) below, key number 1. DIGEST INIT names it by KIF and KVC (P2 0xFF,
 * first two data bytes) or by its number in P2; another key: 6A83. The
 * card's three key indexes hold the same KIF and KVC by default.
 * Stored value: SV PREPARE LOAD (56), DEBIT (54) and UNDEBIT (5C), P1 P2
 * 01 FF, take the SV GET's header (7C P1 P2 Le) and answer with its status
 * word, then the SV command's header and first data bytes, and answer 3
 * random bytes c0 c1 c2 (the command's P1, P2 and data byte 0), the SAM
 * transaction number (3 bytes, 000001 for the first prepare after a reset,
 * one more for each after) and SignatureHi (5 bytes); SV CHECK (58 00 00 03)
 * checks the card's 3-byte SV signature (6988 when wrong), 58 00 00 00 ends
 * the prepared operation unchecked. PIN: GIVE RANDOM (86 00 00 08) takes the
 * card's challenge, CARD CIPHER PIN (12 80 FF for VERIFY PIN, 12 40 FF for
 * CHANGE PIN, KIF and KVC first) answers the ciphered block (8 or 16 bytes)
 * under the card key of that KIF and KVC, a key the SAM holds:
 *   SV key        = HMAC-SHA256(master key, card serial || "SV" || KVC), the
 *                   KVC the SV GET answer starts with
 *   SignatureHi   = the first 5 bytes of HMAC-SHA256(SV key, "SVHI" || SV
 *                   GET header || SV GET answer and status word || the SV
 *                   command's INS P1 P2 || its data before SignatureHi)
 *   SV signature  = the first 3 bytes of HMAC-SHA256(SV key, "SVLO" ||
 *                   SignatureHi)
 *   verify block  = the first 8 bytes of HMAC-SHA256(card key, "PIN" ||
 *                   card challenge (8) || PIN (4))
 *   change block  = (new PIN XOR the first 4 bytes of HMAC-SHA256(card key,
 *                   "PINC" || card challenge)) || the first 12 bytes of
 *                   HMAC-SHA256(card key, "PINM" || card challenge || new
 *                   PIN)
 * The random bytes c0 c1 c2 are the first 3 of the next challenge. */
#define TALVOSIM_KEY_ID 0x30
#define TALVOSIM_KEY_VERSION 0x79
#define TALVOSIM_KEY_NUMBER 0x01

/* The card answers as Calypso cards of its revision do (the virtual card's
 * header lists its commands). Revision 2 takes class 94 (00 for SELECT and
 * GET RESPONSE only); OPEN SECURE SESSION 94 8A P1 P2 04 + the SAM's 4-byte
 * challenge [Le]: P1 is record << 3 | key index (plus 0x80 in the revision
 * 2.4 form), record 0 for none, the key index 1 to 3; P2 is SFI << 3. Any
 * other key index or low P2 bits: 6B00; a transaction counter of 0: 6900; an
 * open in a session: 6985 (the session ends). The answer data: in the 2.4
 * form the KVC first, then the card's challenge (the transaction counter
 * before this open, 3 bytes, and a random byte), then 2 bytes when the last
 * session was not ratified (the low 2 bytes of the number of sessions the
 * card has committed), then the 29-byte record when one was asked for. A
 * session holds 6 changes (6400 beyond), writes to a copy of the card's data
 * that only a successful close commits; INCREASE and DECREASE in it answer
 * 6200, their new values coming in the close answer (04 and the 3-byte
 * value each) before the card's 4-byte signature. A wrong SAM signature at
 * the close: 6988, the session discarded. After a close with P1 00 the
 * session is ratified by the next command the card receives (not by a
 * deselect, a power loss or a removal); P1 80 ratifies at once. */

#ifdef __cplusplus
extern "C" {
#endif

/* Factory state; undoes every fault and setting. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_Reset(void);

/* Places the card: where is a TALVOSIM_CARD_* value; slot is the contact
 * slot for TALVOSIM_CARD_CONTACT (2..TALVOSIM_SLOTS), ignored otherwise.
 * Moving the card interrupts it (an open session is discarded). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_PlaceCard(uint8_t where, uint8_t slot);

/* Fault: the card leaves after `commands` further card APDUs (0: now), on
 * whatever channel they come. The APDU that would be number commands + 1
 * finds the card gone (TALVOLINK_E_CARD_GONE); the card stays out until
 * TALVOSIM_PlaceCard or TALVOSIM_Reset. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_RemoveCardAfter(uint16_t commands);

/* Fault: every command with this class and instruction sent to the target
 * is answered with the status word sw alone, without being processed. A new
 * sw for the same target, class and instruction replaces the old one; sw 0
 * lifts the rule. At most 8 rules at once (a ninth: TALVOLINK_E_PARAMETER). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_ForceStatusWord(uint8_t target, uint8_t cla,
                                                              uint8_t ins, uint16_t sw);

/* Fault: the card's next answer to OPEN SECURE SESSION (ins 0x8A) or CLOSE
 * SECURE SESSION (ins 0x8E) is 6C xx; the answer itself then comes to
 * GET RESPONSE. Any other ins is TALVOLINK_E_PARAMETER. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_DeferAnswer(uint8_t ins);

/* Fault: the card's close-session signature is wrong (on != 0). */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_WrongCardSignature(int32_t on);

/* Sets the 16-byte master key of the card's issuer (target card: the card's
 * key is derived from it) or of the SAM. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_SetMasterKey(uint8_t target, const uint8_t key[16]);

/* Reads a committed record of the card outside any protocol, for checks.
 * out receives TALVOSIM_RECORD_SIZE bytes: the record's first ones, 00 past
 * the end of a shorter record; an unknown file or record, or a binary file,
 * is TALVOLINK_E_PARAMETER. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_PeekRecord(uint8_t sfi, uint8_t record,
                                                         uint8_t out[TALVOSIM_RECORD_SIZE]);

/* The card's 8-byte serial number. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_CardSerial(uint8_t serial[8]);

/* Card images: JSON files describing a whole card (revision, serial number,
 * keys, files and their contents) and the SAM it goes with; their format is
 * in docs/card-image.md. TALVOSIM_Reset loads the built-in one back. */

/* Loads the card image at path (a file name, NUL-terminated) into the
 * simulator: its card and SAM replace the ones it had. An image that cannot
 * be read (TALVOLINK_E_FILE_UNREADABLE) or is malformed
 * (TALVOLINK_E_FILE_MALFORMED) changes nothing, with TALVOLINK_FailureDetail
 * saying "card image PATH: " and the field and why (e.g.
 * "files[2].record_size: must be 1 to 250", "cannot be read: No such file
 * or directory"); a path that is not a regular file (a directory, a FIFO, a
 * device) cannot be read, refused before anything is read: "card image
 * PATH: not a regular file". "sim:card=PATH" in TALVOLINK_Open loads one the
 * same way; a null path is TALVOLINK_E_PARAMETER. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_LoadCardImage(const char *path);

/* Writes the card's current committed state (what a session has not yet
 * committed is left out) to path as a card image, in canonical form: the
 * same card always gives the same text, and loading it gives the same card.
 * The file is replaced whole: the text goes to a new file in the same
 * directory, is flushed to disk and renamed over path, so that path holds
 * the old image or the new one, never a part, whatever stops the write (a
 * full disk, a crash); a killed process may leave its temporary file
 * (".NAME.PID-N.tmp") behind. The old file's permissions stay (a new file:
 * 0644 less the umask); a symbolic link stays, the file it names replaced.
 * A path that cannot be written (its directory missing or not writable, the
 * disk full, an existing path that is not a regular file) is
 * TALVOLINK_E_FILE_UNWRITABLE, the old file as it was, with the detail "card
 * image PATH: cannot be written: " and the system's reason (or "not a
 * regular file"); a null path is TALVOLINK_E_PARAMETER. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_SaveCardImage(const char *path);

/* Tap schedules: a queue of cards that come into the field one after
 * another, for tests of programs that wait for cards. The file at path has
 * one tap per line, "IMAGE STAY GAP", words separated by blanks ('#' starts
 * a comment, blank lines are skipped):
 *   IMAGE  a card image's path, relative to the schedule's directory (or
 *          absolute); the same file on several lines, by whatever path
 *          (another spelling, a link), is the same card, which keeps what
 *          earlier taps changed (its files, counters, transaction counter,
 *          an unratified session); at most 256 image files in a schedule
 *   STAY   how long the card stays in the field: "300ms", "2s" (1 ms to
 *          86400 s), or "9apdus" (1 to 65535; "1apdu" too): it leaves right
 *          after answering its 9th card APDU, whatever the channel, or 10 s
 *          after it came if the 9th has not come by then; "9apdus/5s" sets
 *          that bound (1 ms to 86400 s)
 *   GAP    how long the field stays empty before the next tap: "500ms", "1s"
 * and at most one line "save DIR" (DIR relative to the schedule's directory
 * too, an existing directory), before the first tap: after each tap, the
 * state of its card is written to DIR/<the image's file name>, as
 * TALVOSIM_SaveCardImage writes it (two images of the same file name are
 * refused). A save that fails leaves that file as it was and the schedule
 * playing; the first failure is kept, and TALVOSIM_PlayTaps(NULL) reports it
 * (below), or TALVOLINK_Close (the schedule then plays on). A time stay
 * runs from the card's arrival and a gap from its departure, by the
 * monotonic clock: the taps come and go on time whether or not a program
 * looks (a TALVOLINK_WaitForCard wakes at each change).
 * The schedule starts at once: its first card is in the field (T=CL) and
 * the card the simulator had is taken out; each card replaces the
 * simulator's card (faults and card master key stay), the SAM stays the one
 * the simulator has. After the last tap the field stays empty; the last card
 * stays the simulator's (TALVOSIM_PeekRecord reads it). A card that leaves
 * early (TALVOSIM_RemoveCardAfter) ends its stay: the gap starts then.
 * TALVOSIM_PlaceCard and TALVOSIM_Reset stop the schedule, as a new one
 * does; a null path stops it, the card out of the field, and returns 0, or
 * TALVOLINK_E_FILE_UNWRITABLE when a save of a schedule's card failed since the
 * last such report (or TALVOSIM_Reset), with the detail "taps PATH:LINE:
 * card image FILE: cannot be written: " and the system's reason (LINE the
 * tap's); the schedule is stopped all the same. A schedule or an image it
 * names that cannot be read or is not a regular file:
 * TALVOLINK_E_FILE_UNREADABLE; a malformed line or image:
 * TALVOLINK_E_FILE_MALFORMED; each with
 * TALVOLINK_FailureDetail "taps PATH:LINE: " and why ("taps s.txt:3: stay:
 * not a duration (300ms, 2s) or a number of APDUs (9apdus): 3x", "taps
 * s.txt:2: card image cards/a.json: cannot be read: No such file or
 * directory"), or "taps PATH: " and why for the file as a whole ("cannot be
 * read: ...", "no taps"); nothing changes. "sim:taps=PATH" in TALVOLINK_Open
 * plays one the same way. */
TALVOLINK_API int16_t TALVOLINK_CALL TALVOSIM_PlayTaps(const char *path);

#ifdef __cplusplus
}
#endif

#endif /* TALVOLINK_SIM_H */
