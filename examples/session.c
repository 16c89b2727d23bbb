/*
 * A whole Calypso secure session, every status checked: the SAM and the card
 * are connected, a session is opened with the SAM's challenge (the card reads
 * a contract record into its answer), the newest event is read and a new
 * event appended, the session is closed and the SAM checks the card's
 * signature. The appended event is then read back outside the session.
 *
 *   session [READER]
 *
 * READER is what TALVOLINK_Open takes: "sim" (the default) is the driver's
 * simulated reader; "pcsc:tcl=NAME;1=NAME" names the contactless reader that
 * holds the card and the contact reader of the SAM (slot 1) through PC/SC,
 * each NAME a reader name or a part of one ("talvo-calypso readers" lists
 * them); "pcsc" alone picks the readers by itself.
 *
 * Exit status: 0 when every step succeeded, 1 when one failed (said on
 * standard error), 2 for a wrong command line.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <talvo_calypso.h>
#include <talvo_calypso_status.h>
#include <talvolink.h>

/* The card's files and keys (a Calypso card's usual layout), and the SAM's
 * work key as the simulated SAM holds it: put your cards' and SAM's here. */
#define SFI_EVENT_LOG 0x08 /* cyclic: record 1 is the newest event */
#define SFI_CONTRACTS 0x09
#define RECORD_SIZE 29
#define KEY_INDEX_DEBIT 3 /* the card key of the session: 1 issuer, 2 load, 3 debit */
#define SAM_KEY_ID 0x30
#define SAM_KEY_VERSION 0x79

#define SW_SUCCESS 0x9000

static const char *program = "session";

static void print_hex(const char *label, const uint8_t *bytes, size_t n)
{
    size_t i;
    printf("%s:", label);
    for (i = 0; i < n; ++i)
        printf(" %02X", (unsigned)bytes[i]);
    printf("\n");
}

/* Says on standard error that a step failed, with the status's name and
 * meaning, and the driver's detail when it has one. Returns 0. */
static int failed(const char *step, int16_t status)
{
    const char *detail = "";
    /* The driver's detail is that of its last failure: only for its own
     * statuses, passed on by the library. */
    if (TALVOLINK_StatusName(status) != NULL)
        detail = TALVOLINK_FailureDetail();
    fprintf(stderr, "%s: %s failed: %d %s (%s)%s%s\n", program, step, status,
            TALVO_StatusName(status), TALVO_StatusMeaning(status), detail[0] != '\0' ? ": " : "",
            detail);
    return 0;
}

/* A SAM command's status; a refusal also shows the SAM's status word. */
static int sam_done(const char *step, int16_t status)
{
    if (status == 0)
        return 1;
    failed(step, status);
    if (TALVO_CalypsoSam_SW() != 0xFFFF)
        fprintf(stderr, "%s: SAM status word %04X\n", program, (unsigned)TALVO_CalypsoSam_SW());
    return 0;
}

/* Sends one card command and judges its answer: the exchange carried, status
 * word 9000 and answer_size bytes before it. The answer's data stays in ans. */
static int card_command(const char *step, const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans,
                        uint16_t ans_capacity, uint16_t answer_size)
{
    uint16_t ans_len = ans_capacity;
    uint16_t sw;
    int16_t status = TALVO_Calypso_Exchange(cmd, cmd_len, ans, &ans_len);
    if (status != 0)
        return failed(step, status); /* TALVO_Calypso_SW() is not this command's */
    sw = TALVO_Calypso_SW();
    if (sw != SW_SUCCESS) {
        fprintf(stderr, "%s: %s refused by the card: status word %04X\n", program, step,
                (unsigned)sw);
        return 0;
    }
    if (ans_len != answer_size + 2) {
        fprintf(stderr, "%s: %s: %u bytes of answer, %u expected\n", program, step,
                (unsigned)ans_len, (unsigned)answer_size + 2);
        return 0;
    }
    return 1;
}

/* Reads the newest event into record. */
static int read_newest_event(const char *step, uint8_t record[RECORD_SIZE])
{
    /* READ RECORD: CLA 94, INS B2, P1 record 1, P2 SFI << 3 | 4 (P1 is a
     * record number), Le 29. */
    const uint8_t read[5] = {0x94, 0xB2, 0x01, SFI_EVENT_LOG << 3 | 0x04, RECORD_SIZE};
    uint8_t answer[RECORD_SIZE + 2];
    if (!card_command(step, read, sizeof read, answer, sizeof answer, RECORD_SIZE))
        return 0;
    memcpy(record, answer, RECORD_SIZE);
    return 1;
}

/* From the SAM's power-up to the check of the card's signature. The card and
 * the SAM stay connected, for the caller to release. */
static int secure_session(int *card_connected, int *sam_powered)
{
    uint8_t atr[64];
    uint16_t atr_len = sizeof atr;
    uint8_t serial[8];
    uint8_t challenge[4];
    uint8_t open_answer[62]; /* the most the card's open answer holds */
    uint16_t open_len = sizeof open_answer;
    uint8_t event[RECORD_SIZE];
    /* APPEND RECORD: CLA 94, INS E2, P1 00, P2 SFI << 3, Lc 29, the record. */
    uint8_t append[5 + RECORD_SIZE] = {0x94, 0xE2, 0x00, SFI_EVENT_LOG << 3, RECORD_SIZE};
    uint8_t status_word[2];
    uint8_t sam_signature[4];
    uint8_t card_signature[4];
    uint8_t newest[RECORD_SIZE];
    size_t i;
    int16_t status;

    /* The SAM in contact slot 1 (TALVO_CalypsoSam_Select chooses another). */
    status = TALVO_CalypsoSam_Connect(atr, &atr_len);
    if (status != 0)
        return failed("SAM power-up", status);
    *sam_powered = 1;
    print_hex("SAM powered up, answer to reset", atr, atr_len);

    /* The card over ISO/IEC 14443-B with T=CL (TALVO_Calypso_Select chooses
     * B-prime or a contact slot); its Calypso application is selected. */
    status = TALVO_Calypso_Connect(serial);
    if (status != 0)
        return failed("card connection", status);
    *card_connected = 1;
    print_hex("card connected, serial number", serial, sizeof serial);

    /* The SAM derives the card's keys from its serial number. */
    if (!sam_done("SAM diversifier", TALVO_CalypsoSam_SelectDiversifier(serial)) ||
        !sam_done("SAM challenge", TALVO_CalypsoSam_GetChallenge(challenge)))
        return 0;
    print_hex("SAM challenge", challenge, sizeof challenge);

    /* P1: record 1 to read in the open, then the key index; P2: its file. */
    status = TALVO_Calypso_OpenSecureSession(1 << 3 | KEY_INDEX_DEBIT, SFI_CONTRACTS << 3,
                                             challenge, open_answer, &open_len);
    if (status != 0)
        return failed("opening the secure session", status);
    print_hex("secure session opened, card challenge", open_answer, 4);
    if (open_len >= 4 + RECORD_SIZE)
        print_hex("contract record 1, read in the open", open_answer + open_len - RECORD_SIZE,
                  RECORD_SIZE);

    /* The SAM's digest starts from the open answer; from here on the library
     * feeds it every card command and answer of the session by itself. */
    if (!sam_done("SAM digest init",
                  TALVO_CalypsoSam_DigestInit(SAM_KEY_ID, SAM_KEY_VERSION, open_answer, open_len)))
        return 0;

    /* A failed card command leaves the session open, but it can no longer
     * close: the caller's disconnection ends it, and the card keeps nothing
     * of it. */
    if (!read_newest_event("reading the newest event", newest))
        return 0;
    print_hex("newest event", newest, sizeof newest);

    for (i = 0; i < RECORD_SIZE; ++i)
        event[i] = (uint8_t)(0xA0 + i);
    memcpy(append + 5, event, sizeof event);
    if (!card_command("appending the event", append, sizeof append, status_word, sizeof status_word,
                      0))
        return 0;
    printf("event appended\n");

    /* The SAM signs the session, the card checks that signature and signs in
     * turn, and the SAM checks the card's: then the event is on the card. */
    if (!sam_done("SAM digest close", TALVO_CalypsoSam_DigestClose(sam_signature)))
        return 0;
    status = TALVO_Calypso_CloseSecureSession(sam_signature, card_signature);
    if (status != 0)
        return failed("closing the secure session", status);
    if (!sam_done("SAM check of the card's signature",
                  TALVO_CalypsoSam_DigestAuthenticate(card_signature)))
        return 0;
    printf("secure session closed, card signature checked by the SAM\n");

    if (!read_newest_event("reading the event back", newest))
        return 0;
    print_hex("newest event now", newest, sizeof newest);
    if (memcmp(newest, event, sizeof event) != 0) {
        fprintf(stderr, "%s: the newest event is not the one appended\n", program);
        return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    const char *reader = argc > 1 ? argv[1] : "sim";
    int card_connected = 0;
    int sam_powered = 0;
    int passed;
    int16_t status;

    if (argc > 2) {
        fprintf(stderr, "usage: %s [READER]   (READER: sim, pcsc, pcsc:tcl=NAME;1=NAME)\n",
                program);
        return 2;
    }

    /* The driver first: it chooses the reader every later call goes to. */
    status = TALVOLINK_Open(reader);
    if (status != 0) {
        failed("opening the reader", status);
        return 1;
    }
    printf("reader %s opened\n", reader);

    passed = secure_session(&card_connected, &sam_powered);

    /* Releasing the card ends a session still open. */
    if (card_connected) {
        status = TALVO_Calypso_Disconnect();
        if (status != 0)
            passed = failed("card release", status);
    }
    if (sam_powered) {
        status = TALVO_CalypsoSam_Disconnect();
        if (status != 0)
            passed = failed("SAM power-down", status);
    }
    TALVOLINK_Close();

    printf("%s\n", passed ? "secure session passed" : "secure session FAILED");
    return passed ? 0 : 1;
}
