/*
 * Names and meanings of the statuses that talvo_calypso's functions return,
 * as inline functions: the library's own (TALVO_STATUS_LIST) and, for every
 * other value, the reader driver's (TALVOLINK_StatusName/Meaning, so link
 * the driver too, as the packages do).
 *
 *   int16_t rc = TALVO_Calypso_Connect(serial);
 *   if (rc != 0)
 *       fprintf(stderr, "connect: %d %s (%s)\n", rc, TALVO_StatusName(rc),
 *               TALVO_StatusMeaning(rc));
 */
#ifndef TALVO_CALYPSO_STATUS_H
#define TALVO_CALYPSO_STATUS_H

#include <stdint.h>

#include "talvo_calypso.h"
#include "talvolink.h"

/* The status's name ("TALVO_E_SECURITY", "TALVOLINK_E_NO_CARD"), or
 * "unknown status" for a value neither list has. Never NULL. */
static inline const char *TALVO_StatusName(int16_t status)
{
    const char *driver_name;
#define TALVO_STATUS_NAME_CASE_(value, name, meaning) \
    case value:                                       \
        return #name;
    switch (status) {
        TALVO_STATUS_LIST(TALVO_STATUS_NAME_CASE_)
    default:
        break;
    }
#undef TALVO_STATUS_NAME_CASE_
    driver_name = TALVOLINK_StatusName(status);
    return driver_name != 0 ? driver_name : "unknown status";
}

/* What the status means ("security check failed"), or "unknown status".
 * Never NULL. */
static inline const char *TALVO_StatusMeaning(int16_t status)
{
    const char *driver_meaning;
#define TALVO_STATUS_MEANING_CASE_(value, name, meaning) \
    case value:                                          \
        return meaning;
    switch (status) {
        TALVO_STATUS_LIST(TALVO_STATUS_MEANING_CASE_)
    default:
        break;
    }
#undef TALVO_STATUS_MEANING_CASE_
    driver_meaning = TALVOLINK_StatusMeaning(status);
    return driver_meaning != 0 ? driver_meaning : "unknown status";
}

#endif /* TALVO_CALYPSO_STATUS_H */
