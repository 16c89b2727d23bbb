/*
 * A C caller of the installed Windows package: a whole secure session on the
 * simulated reader, through the header and import libraries alone. Prints
 * each step; the last line says whether the session went through.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "talvo_calypso.h"
#include "talvolink.h"
#include "talvolink_sim.h"

/* Counts failed steps and, at the end, a record that does not match; the last line printed and the
   exit status both depend on it. */
static int failures = 0;

/* Prints a step's status; returns whether it succeeded. */
static int step(const char *what, int16_t status)
{
    /* The library call is an argument of step, so it has already run by the time its status is
       printed. A failure is counted without ending the program, and the result lets the caller
       print an output buffer only after success. */
    printf("%-40s %d\n", what, status);
    if (status != 0)
        ++failures;
    return status == 0;
}

static void hex(const char *what, const uint8_t *bytes, size_t n)
{
    size_t i;
    printf("%-40s", what);
    for (i = 0; i < n; ++i)
        printf(" %02X", bytes[i]);
    printf("\n");
}

int main(void)
{
    uint8_t atr[64];
    uint16_t atr_len = sizeof atr;
    uint8_t serial[8];
    uint8_t challenge[4];
    uint8_t open_data[62];
    uint16_t open_len = sizeof open_data;
    /* The header is 94 E2 00, the SFI in the upper five bits of P2, and the record length. The
       record behind it is zero until the memset below fills it. */
    uint8_t append[5 + TALVOSIM_RECORD_SIZE] = {0x94, 0xE2, 0x00, TALVOSIM_SFI_EVENT_LOG << 3,
                                                TALVOSIM_RECORD_SIZE};
    uint8_t answer[16];
    uint16_t answer_len = sizeof answer;
    uint8_t sam_mac[4];
    uint8_t card_mac[4];
    uint8_t newest[TALVOSIM_RECORD_SIZE];

    memset(append + 5, 0xC0, TALVOSIM_RECORD_SIZE);

    step("TALVOLINK_Open(\"sim\")", TALVOLINK_Open("sim"));
    if (step("TALVO_CalypsoSam_Connect", TALVO_CalypsoSam_Connect(atr, &atr_len)))
        hex("  SAM answer to reset", atr, atr_len);
    if (step("TALVO_Calypso_Connect", TALVO_Calypso_Connect(serial)))
        hex("  card serial number", serial, sizeof serial);
    step("TALVO_CalypsoSam_SelectDiversifier", TALVO_CalypsoSam_SelectDiversifier(serial));
    if (step("TALVO_CalypsoSam_GetChallenge", TALVO_CalypsoSam_GetChallenge(challenge)))
        hex("  SAM challenge", challenge, sizeof challenge);
    /* P1 is 1 << 3 | 3, which is 0B. The SAM's challenge goes in here, and the answer data has to
       be kept for TALVO_CalypsoSam_DigestInit. */
    if (step("TALVO_Calypso_OpenSecureSession",
             TALVO_Calypso_OpenSecureSession(1 << 3 | 3, TALVOSIM_SFI_CONTRACTS << 3, challenge,
                                             open_data, &open_len)))
        hex("  open answer data", open_data, open_len);
    /* Has to come before the APPEND RECORD, since the exchanges of the session are fed to the
       digest that this call starts. */
    step("TALVO_CalypsoSam_DigestInit",
         TALVO_CalypsoSam_DigestInit(0x30, 0x79, open_data, open_len));
    step("TALVO_Calypso_Exchange (APPEND RECORD)",
         TALVO_Calypso_Exchange(append, sizeof append, answer, &answer_len));
    /* Printed for information only; an unexpected status word is not counted in failures here. */
    printf("%-40s %04X\n", "  card status word", TALVO_Calypso_SW());
    if (step("TALVO_CalypsoSam_DigestClose", TALVO_CalypsoSam_DigestClose(sam_mac)))
        hex("  SAM signature", sam_mac, sizeof sam_mac);
    if (step("TALVO_Calypso_CloseSecureSession",
             TALVO_Calypso_CloseSecureSession(sam_mac, card_mac)))
        hex("  card signature", card_mac, sizeof card_mac);
    /* Hands the signature from the card's close answer to the SAM, which completes the check in
       the other direction. */
    step("TALVO_CalypsoSam_DigestAuthenticate", TALVO_CalypsoSam_DigestAuthenticate(card_mac));
    step("TALVO_Calypso_Disconnect", TALVO_Calypso_Disconnect());
    step("TALVO_CalypsoSam_Disconnect", TALVO_CalypsoSam_Disconnect());

    /* Looks at the simulated card directly, after both connections have ended but before the
       reader is closed. Record 1 is where the newest event is expected. */
    step("TALVOSIM_PeekRecord (event log, 1)",
         TALVOSIM_PeekRecord(TALVOSIM_SFI_EVENT_LOG, 1, newest));
    /* Skips the 5 header bytes of the APDU, so only the record itself is compared. */
    if (memcmp(newest, append + 5, sizeof newest) != 0) {
        printf("the appended event is not the newest record of the card\n");
        ++failures;
    }
    TALVOLINK_Close();

    printf(failures == 0 ? "secure session passed: event appended, both signatures checked\n"
                         : "secure session FAILED\n");
    return failures == 0 ? 0 : 1;
}
