/*
 * A card over B-prime, two ways. First frame by frame: the reader set up for
 * B-prime, APGEN finds the card and gives its UID, ATTRIB gives it an
 * address, COM_R carries a READ RECORD, DISC releases it. Then as the
 * library's card channel does it all: TALVO_Calypso_Select(TALVO_CHANNEL_BPRIME)
 * and the same calls as on any other channel (a secure session included).
 *
 *   bprime [READER]
 *
 * READER is what TALVOLINK_Open takes, "sim" (the simulated reader) by
 * default. The reader must pass raw type B frames (TALVO_B_Exchange): PC/SC
 * readers do not, a reader that speaks B-prime itself presents the card as
 * an ordinary one (see session.c).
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
#include <talvolink_sim.h> /* only to put the simulated card in the field as a B-prime card */

/* The address ATTRIB gives the card, as two nibbles. */
#define ADDRESS_LOW 0x0A
#define ADDRESS_HIGH 0x0A

#define SFI_ENVIRONMENT 0x07
#define RECORD_SIZE 29
#define SW_SUCCESS 0x9000

static const char *program = "bprime";

static void print_hex(const char *label, const uint8_t *bytes, size_t n)
{
    size_t i;
    printf("%s:", label);
    for (i = 0; i < n; ++i)
        printf(" %02X", (unsigned)bytes[i]);
    printf("\n");
}

/* Says on standard error that a step failed, with the status's name and
 * meaning. Returns 0. */
static int failed(const char *step, int16_t status)
{
    fprintf(stderr, "%s: %s failed: %d %s (%s)\n", program, step, status, TALVO_StatusName(status),
            TALVO_StatusMeaning(status));
    return 0;
}

/* READ RECORD of the environment: CLA 94, INS B2, P1 record 1, P2 SFI << 3 | 4
 * (P1 is a record number), Le 29. */
static const uint8_t read_environment[5] = {0x94, 0xB2, 0x01, SFI_ENVIRONMENT << 3 | 0x04,
                                            RECORD_SIZE};

/* Judges a card answer: status word 9000 behind a whole record. */
static int record_read(const char *step, const uint8_t *answer, size_t len)
{
    unsigned sw;
    if (len < 2) {
        fprintf(stderr, "%s: %s: %u bytes of answer, no status word\n", program, step,
                (unsigned)len);
        return 0;
    }
    sw = (unsigned)answer[len - 2] << 8 | answer[len - 1];
    if (sw != SW_SUCCESS) {
        fprintf(stderr, "%s: %s refused by the card: status word %04X\n", program, step, sw);
        return 0;
    }
    if (len != RECORD_SIZE + 2) {
        fprintf(stderr, "%s: %s: %u bytes of answer, %u expected\n", program, step, (unsigned)len,
                RECORD_SIZE + 2);
        return 0;
    }
    print_hex("environment record", answer, RECORD_SIZE);
    return 1;
}

/* The link frame by frame. */
static int frames(void)
{
    uint8_t data[64];
    uint8_t data_len = sizeof data;
    uint8_t uid[4];
    uint8_t answer[RECORD_SIZE + 2];
    uint8_t answer_len = sizeof answer;
    int16_t status;

    /* Type B set-up, B-prime register values, field on. */
    status = TALVO_ConfigureForCalypso();
    if (status != 0)
        return failed("reader set-up", status);

    /* APGEN to address 0, long form with 0x80, every card. */
    status = TALVO_Calypso_APGEN(0x00, 1, 1, 0xFF, data, &data_len, uid);
    if (status != 0)
        return failed("APGEN", status);
    print_hex("APGEN answered, UID", uid, sizeof uid);
    print_hex("APGEN answer data", data, data_len);

    status = TALVO_Calypso_ATTRIB(ADDRESS_LOW, ADDRESS_HIGH, uid);
    if (status != 0)
        return failed("ATTRIB", status);
    printf("ATTRIB: card at address %X%X\n", ADDRESS_HIGH, ADDRESS_LOW);

    /* COM_R numbers its frames itself, from the APGEN on. */
    status = TALVO_Calypso_COM_R(ADDRESS_LOW, ADDRESS_HIGH, read_environment,
                                 sizeof read_environment, answer, &answer_len);
    if (status != 0)
        return failed("COM_R (READ RECORD)", status);
    if (!record_read("COM_R (READ RECORD)", answer, answer_len))
        return 0;

    status = TALVO_Calypso_DISC(ADDRESS_LOW, ADDRESS_HIGH);
    if (status != 0)
        return failed("DISC", status);
    printf("DISC: card released\n");
    return 1;
}

/* The library's B-prime channel: TALVO_Calypso_Connect runs the reader
 * set-up, APGEN and a first COM_RA, Exchange a COM_R, Disconnect the DISC. */
static int channel(void)
{
    uint8_t serial[8];
    uint8_t answer[RECORD_SIZE + 2];
    uint16_t answer_len = sizeof answer;
    int16_t status;
    int passed;

    TALVO_Calypso_Select(TALVO_CHANNEL_BPRIME);
    status = TALVO_Calypso_Connect(serial);
    if (status != 0)
        return failed("card connection", status);
    print_hex("card connected over B-prime, serial number", serial, sizeof serial);

    status = TALVO_Calypso_Exchange(read_environment, sizeof read_environment, answer, &answer_len);
    passed = status == 0 ? record_read("READ RECORD", answer, answer_len)
                         : failed("READ RECORD", status);

    status = TALVO_Calypso_Disconnect();
    if (status != 0)
        return failed("card release", status);
    printf("card released\n");
    return passed;
}

int main(int argc, char **argv)
{
    const char *reader = argc > 1 ? argv[1] : "sim";
    int passed;
    int16_t status;

    if (argc > 2) {
        fprintf(stderr, "usage: %s [READER]\n", program);
        return 2;
    }

    status = TALVOLINK_Open(reader);
    if (status != 0) {
        failed("opening the reader", status);
        return 1;
    }
    /* The simulated card answers over T=CL until it is placed for B-prime:
     * the simulator's own call (a driver built without it lacks it; leave
     * it out for a real reader). */
    if (strcmp(reader, "sim") == 0) {
        status = TALVOSIM_PlaceCard(TALVOSIM_CARD_BPRIME, 0);
        if (status != 0) {
            failed("placing the simulated card", status);
            TALVOLINK_Close();
            return 1;
        }
    }
    printf("reader %s opened\n", reader);

    passed = frames() && channel();
    TALVOLINK_Close();

    printf("%s\n", passed ? "B-prime connection passed" : "B-prime connection FAILED");
    return passed ? 0 : 1;
}
