/*
 * pcscd's own notification of a card, for comparison with the validator's:
 * a plain SCardGetStatusChange loop on one reader that stamps each arrival
 * and departure with CLOCK_MONOTONIC nanoseconds as soon as pcscd tells it.
 *
 *   validator_watch READER TAPS
 *
 * Prints "<ns> present" and "<ns> empty", one line per change, and stops
 * after TAPS departures (or on SIGTERM). TAPS 0: prints nothing, returns as
 * soon as the reader has a card. Exit 0, or 1 when PC/SC fails.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <winscard.h>

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int present(const SCARD_READERSTATE *reader)
{
    return (reader->dwEventState & SCARD_STATE_PRESENT) != 0;
}

/* Waits for the reader's next change from the state last seen (the first
 * call, from SCARD_STATE_UNAWARE, returns the state at once). */
static int next_state(SCARDCONTEXT context, SCARD_READERSTATE *reader)
{
    const LONG rv = SCardGetStatusChange(context, INFINITE, reader, 1);
    if (rv != SCARD_S_SUCCESS) {
        fprintf(stderr, "validator_watch: %s: %s\n", reader->szReader, pcsc_stringify_error(rv));
        return 0;
    }
    reader->dwCurrentState = reader->dwEventState;
    return 1;
}

static int watch(SCARDCONTEXT context, SCARD_READERSTATE *reader, long taps)
{
    long left = 0;
    int was_present;
    if (!next_state(context, reader))
        return 1;
    was_present = present(reader);
    if (taps == 0) {
        while (!was_present) {
            if (!next_state(context, reader))
                return 1;
            was_present = present(reader);
        }
        return 0;
    }
    if (was_present)
        printf("%lld present\n", now_ns());
    fflush(stdout);
    while (left < taps) {
        if (!next_state(context, reader))
            return 1;
        const long long t = now_ns();
        if (present(reader) == was_present)
            continue; /* another bit changed (in use, mute) */
        was_present = present(reader);
        printf("%lld %s\n", t, was_present ? "present" : "empty");
        fflush(stdout);
        left += !was_present;
    }
    return 0;
}

int main(int argc, char **argv)
{
    SCARDCONTEXT context;
    SCARD_READERSTATE reader;
    long taps;
    LONG rv;
    int rc;

    if (argc != 3 || (taps = strtol(argv[2], NULL, 10)) < 0) {
        fprintf(stderr, "usage: validator_watch READER TAPS\n");
        return 2;
    }
    rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context);
    if (rv != SCARD_S_SUCCESS) {
        fprintf(stderr, "validator_watch: SCardEstablishContext: %s\n", pcsc_stringify_error(rv));
        return 1;
    }
    reader.szReader = argv[1];
    reader.pvUserData = NULL;
    reader.dwCurrentState = SCARD_STATE_UNAWARE;
    rc = watch(context, &reader, taps);
    SCardReleaseContext(context);
    return rc;
}
