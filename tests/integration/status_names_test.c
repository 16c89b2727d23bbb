/* talvo_calypso_status.h from C, with the real driver behind it: a status of
 * the library, one of the driver (from a real call) and one of neither. */
#include <stdio.h>
#include <string.h>

#include "talvo_calypso.h"
#include "talvo_calypso_status.h"
#include "talvolink.h"

static int failures = 0;

static void expect_text(const char *what, const char *got, const char *expected)
{
    if (got == NULL || strcmp(got, expected) != 0) {
        fprintf(stderr, "%s: \"%s\", expected \"%s\"\n", what, got != NULL ? got : "(null)",
                expected);
        ++failures;
    }
}

static void expect_status(int16_t status, const char *name, const char *meaning)
{
    char what[64];
    snprintf(what, sizeof what, "TALVO_StatusName(%d)", status);
    expect_text(what, TALVO_StatusName(status), name);
    snprintf(what, sizeof what, "TALVO_StatusMeaning(%d)", status);
    expect_text(what, TALVO_StatusMeaning(status), meaning);
}

int main(void)
{
    uint8_t atr[32];
    uint16_t atr_len = sizeof atr;
    /* No reader open: the driver answers for the library. */
    const int16_t no_reader = TALVO_CalypsoSam_Connect(atr, &atr_len);

    expect_status(TALVO_OK, "TALVO_OK", "success");
    expect_status(TALVO_E_SECURITY, "TALVO_E_SECURITY", "security check failed");
    expect_status(no_reader, "TALVOLINK_E_NO_READER", "no reader open");
    expect_status(TALVOLINK_E_NO_CARD, "TALVOLINK_E_NO_CARD",
                  "no card in the field or in the slot");
    expect_status(-1003, "unknown status", "unknown status");
    expect_status(1, "unknown status", "unknown status");

    if (failures != 0)
        return 1;
    printf("status names: all passed\n");
    return 0;
}
