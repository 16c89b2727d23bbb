/*
 * The bare PC/SC cost of the validator's APDUs: a plain pcsc-lite program
 * that sends the card and SAM APDUs of each tap, as a traced run of the
 * validator sent them (validator_report script), with nothing but
 * SCardTransmit, and sums the round trips. Run against the same tap
 * schedule from its start, the virtual card and SAM answer it as they
 * answered the validator; every answer is compared with the traced one.
 *
 *   validator_replay CARD_READER SAM_READER SCRIPT
 *
 * SCRIPT: "tap N" lines, each followed by its APDUs in order,
 * "card|sam COMMAND ANSWER" (hex; ANSWER "-": not compared). The SAM is
 * connected once; for each tap the program waits for the card (as pcscd
 * tells), connects it, times the reader's UID request FF CA 00 00 00 (the
 * driver sends it at each connection; it is not a card APDU) and each APDU,
 * disconnects and waits for the card to leave. One line per tap:
 *   tap N card APDUS sam APDUS card_ns NS sam_ns NS uid_ns NS connect_ns NS
 *       card_bytes BYTES mismatches N
 * (card_bytes: the card APDUs' commands and answers, status words included).
 * Exit 0, 1 when PC/SC fails, 3 when an answer differed from the trace's.
 */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <winscard.h>

#define MAX_APDU 261
#define MAX_ANSWER 258

struct apdu {
    long tap;
    int to_sam;
    size_t cmd_len;
    uint8_t cmd[MAX_APDU];
    long answer_len; /* -1: not compared */
    uint8_t answer[MAX_ANSWER];
};

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Hex digits into out (at most capacity bytes); the byte count, or -1. */
static long parse_hex(const char *text, uint8_t *out, size_t capacity)
{
    size_t n = 0;
    if (strcmp(text, "-") == 0)
        return -1;
    while (text[0] != '\0' && text[1] != '\0' && n < capacity) {
        unsigned value;
        if (sscanf(text, "%2x", &value) != 1)
            return -2;
        out[n++] = (uint8_t)value;
        text += 2;
    }
    return text[0] == '\0' ? (long)n : -2;
}

static struct apdu *load_script(const char *path, size_t *count)
{
    FILE *f = fopen(path, "r");
    char line[1200];
    char target[8];
    char cmd_hex[2 * MAX_APDU + 2];
    char answer_hex[2 * MAX_ANSWER + 2];
    size_t capacity = 256;
    size_t n = 0;
    long tap = 0;
    unsigned line_number = 0;
    struct apdu *apdus = malloc(capacity * sizeof *apdus);
    if (f == NULL || apdus == NULL) {
        fprintf(stderr, "validator_replay: cannot read %s\n", path);
        if (f != NULL)
            fclose(f);
        free(apdus);
        return NULL;
    }
    while (fgets(line, sizeof line, f) != NULL) {
        ++line_number;
        if (sscanf(line, "tap %ld", &tap) == 1)
            continue;
        /* The widths: each buffer's size less its terminating zero. */
        if (sscanf(line, "%7s %523s %517s", target, cmd_hex, answer_hex) != 3 ||
            (strcmp(target, "card") != 0 && strcmp(target, "sam") != 0) || tap == 0) {
            fprintf(stderr, "validator_replay: %s:%u: not an APDU line\n", path, line_number);
            goto bad;
        }
        if (n == capacity) {
            struct apdu *more = realloc(apdus, 2 * capacity * sizeof *apdus);
            if (more == NULL)
                goto bad;
            apdus = more;
            capacity *= 2;
        }
        struct apdu *a = &apdus[n];
        const long cmd_len = parse_hex(cmd_hex, a->cmd, sizeof a->cmd);
        a->answer_len = parse_hex(answer_hex, a->answer, sizeof a->answer);
        if (cmd_len < 4 || a->answer_len < -1) {
            fprintf(stderr, "validator_replay: %s:%u: bad hex\n", path, line_number);
            goto bad;
        }
        a->cmd_len = (size_t)cmd_len;
        a->tap = tap;
        a->to_sam = strcmp(target, "sam") == 0;
        ++n;
    }
    fclose(f);
    *count = n;
    return apdus;
bad:
    fclose(f);
    free(apdus);
    return NULL;
}

static int failed(const char *what, LONG rv)
{
    fprintf(stderr, "validator_replay: %s: %s\n", what, pcsc_stringify_error(rv));
    return 1;
}

/* Waits until pcscd tells that the reader has a card (want 1) or none. */
static LONG wait_card(SCARDCONTEXT context, const char *reader, int want)
{
    SCARD_READERSTATE state;
    state.szReader = reader;
    state.pvUserData = NULL;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    for (;;) {
        const LONG rv = SCardGetStatusChange(context, INFINITE, &state, 1);
        if (rv != SCARD_S_SUCCESS)
            return rv;
        if (((state.dwEventState & SCARD_STATE_PRESENT) != 0) == want)
            return SCARD_S_SUCCESS;
        state.dwCurrentState = state.dwEventState;
    }
}

static LONG connect_card(SCARDCONTEXT context, const char *reader, SCARDHANDLE *handle,
                         const SCARD_IO_REQUEST **pci)
{
    DWORD protocol = 0;
    const LONG rv = SCardConnect(context, reader, SCARD_SHARE_SHARED,
                                 SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, handle, &protocol);
    *pci = protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    return rv;
}

static void print_hex(const uint8_t *bytes, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        fprintf(stderr, "%02X", (unsigned)bytes[i]);
}

int main(int argc, char **argv)
{
    static const uint8_t get_uid[] = {0xFF, 0xCA, 0x00, 0x00, 0x00};
    SCARDCONTEXT context;
    SCARDHANDLE sam;
    SCARDHANDLE card;
    const SCARD_IO_REQUEST *sam_pci;
    const SCARD_IO_REQUEST *card_pci;
    uint8_t answer[MAX_ANSWER];
    size_t count = 0;
    size_t next = 0;
    long mismatches_total = 0;
    LONG rv;

    if (argc != 4) {
        fprintf(stderr, "usage: validator_replay CARD_READER SAM_READER SCRIPT\n");
        return 2;
    }
    struct apdu *apdus = load_script(argv[3], &count);
    if (apdus == NULL)
        return 2;
    rv = SCardEstablishContext(SCARD_SCOPE_SYSTEM, NULL, NULL, &context);
    if (rv != SCARD_S_SUCCESS)
        return failed("SCardEstablishContext", rv);
    if ((rv = wait_card(context, argv[2], 1)) != SCARD_S_SUCCESS ||
        (rv = connect_card(context, argv[2], &sam, &sam_pci)) != SCARD_S_SUCCESS)
        return failed(argv[2], rv);

    while (next < count) {
        const long tap = apdus[next].tap;
        long long card_ns = 0;
        long long sam_ns = 0;
        long long uid_ns;
        long long connect_ns;
        long card_apdus = 0;
        long sam_apdus = 0;
        long card_bytes = 0;
        long mismatches = 0;
        DWORD len;
        long long t0;

        if ((rv = wait_card(context, argv[1], 1)) != SCARD_S_SUCCESS)
            return failed(argv[1], rv);
        t0 = now_ns();
        if ((rv = connect_card(context, argv[1], &card, &card_pci)) != SCARD_S_SUCCESS)
            return failed("SCardConnect", rv);
        connect_ns = now_ns() - t0;
        len = sizeof answer;
        t0 = now_ns();
        rv = SCardTransmit(card, card_pci, get_uid, sizeof get_uid, NULL, answer, &len);
        uid_ns = now_ns() - t0;
        if (rv != SCARD_S_SUCCESS)
            return failed("SCardTransmit (UID)", rv);

        for (; next < count && apdus[next].tap == tap; ++next) {
            const struct apdu *a = &apdus[next];
            len = sizeof answer;
            t0 = now_ns();
            rv = SCardTransmit(a->to_sam ? sam : card, a->to_sam ? sam_pci : card_pci, a->cmd,
                               (DWORD)a->cmd_len, NULL, answer, &len);
            const long long took = now_ns() - t0;
            if (rv != SCARD_S_SUCCESS)
                return failed("SCardTransmit", rv);
            if (a->to_sam) {
                sam_ns += took;
                ++sam_apdus;
            } else {
                card_ns += took;
                ++card_apdus;
                card_bytes += (long)(a->cmd_len + len);
            }
            if (a->answer_len >= 0 &&
                ((long)len != a->answer_len || memcmp(answer, a->answer, len) != 0)) {
                if (mismatches_total + mismatches < 5) {
                    fprintf(stderr, "validator_replay: tap %ld: %s ", tap,
                            a->to_sam ? "SAM" : "card");
                    print_hex(a->cmd, a->cmd_len);
                    fprintf(stderr, " answered ");
                    print_hex(answer, len);
                    fprintf(stderr, ", traced ");
                    print_hex(a->answer, (size_t)a->answer_len);
                    fprintf(stderr, "\n");
                }
                ++mismatches;
            }
        }
        SCardDisconnect(card, SCARD_LEAVE_CARD);
        printf("tap %ld card %ld sam %ld card_ns %lld sam_ns %lld uid_ns %lld connect_ns %lld "
               "card_bytes %ld mismatches %ld\n",
               tap, card_apdus, sam_apdus, card_ns, sam_ns, uid_ns, connect_ns, card_bytes,
               mismatches);
        fflush(stdout);
        mismatches_total += mismatches;
        if ((rv = wait_card(context, argv[1], 0)) != SCARD_S_SUCCESS)
            return failed(argv[1], rv);
    }
    SCardDisconnect(sam, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    free(apdus);
    return mismatches_total == 0 ? 0 : 3;
}
