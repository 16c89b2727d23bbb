/*
 * A validator at a station's gate: it waits for cards, validates each one in
 * a secure session and prints one line per tap, until it has seen --count
 * taps or is stopped (Ctrl-C, SIGTERM).
 *
 *   talvo-validator [--reader NAME] [--station N] [--count N] [--now TIME]
 *                   [--tick SECONDS] [--pass-back SECONDS] [--sam-wait SECONDS]
 *                   [--json] [--trace TARGET]
 *
 * Per tap, one line on standard output (here cut in two):
 *   2026-12-25T08:19:00Z serial=0000000010000001 result=accepted reason=trips
 *       change=trips:9->8 ms=2
 * or, with --json, one JSON object on a line, the same fields:
 *   {"time":"2026-12-25T08:19:00Z","serial":"0000000010000001",
 *    "result":"accepted","reason":"trips",
 *    "change":{"value":"trips","before":9,"after":8},"ms":2}
 *
 * The card data is a demonstration layout (docs/validator.md), big-endian:
 *   environment SFI 07 rec 1: version 01, end date (days since 2000-01-01)
 *   contract    SFI 09 rec 1: kind (01 trips, 02 season, 03 stored value),
 *                             valid until (days), fare in cents (stored value)
 *   trips left: counter 1 of SFI 19; the balance: the card's stored value
 *   event log   SFI 08, cyclic, record 1 the newest: time (seconds since
 *               2000-01-01T00:00:00Z, 4 bytes), station (2), result (01
 *               accepted, 02 already validated), trips left or balance (3)
 *
 * Exit status: 0 after --count taps or when stopped; 1 when the reader cannot
 * be opened, the SAM is missing (once --sam-wait has passed) or the reader
 * goes away; 2 for a wrong command line. Only the public API is used:
 * talvo_calypso.h, its status names, and the driver's talvolink.h.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* clock_gettime, nanosleep, sigwait, pthread_sigmask */
#endif

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include <talvo_calypso.h>
#include <talvo_calypso_status.h>
#include <talvolink.h>

static const char *program = "talvo-validator";

/* --- The card's layout, the keys, the commands ------------------------- */

#define RECORD_SIZE 29
#define SFI_ENVIRONMENT 0x07
#define SFI_EVENT_LOG 0x08
#define SFI_CONTRACTS 0x09
#define SFI_COUNTERS 0x19

#define ENVIRONMENT_VERSION 0x01
#define CONTRACT_TRIPS 0x01
#define CONTRACT_SEASON 0x02
#define CONTRACT_STORED_VALUE 0x03
#define EVENT_ACCEPTED 0x01
#define EVENT_ALREADY 0x02

/* The open: the debit key (key index 3), reading record 1 of the
 * environment into its answer; the form revisions 1, 2 and 3 all take. Its
 * answer: the card's challenge (4 bytes), 2 more bytes when the card's last
 * session was not ratified, then the record. */
#define KEY_INDEX_DEBIT 3
#define OPEN_P1 (1 << 3 | KEY_INDEX_DEBIT)
#define OPEN_P2 (SFI_ENVIRONMENT << 3)
#define OPEN_RATIFIED_SIZE (4 + RECORD_SIZE)
#define OPEN_NOT_RATIFIED_SIZE (4 + 2 + RECORD_SIZE)

/* The SAM's work key for the debit key: put your SAM's here. */
#define SAM_KEY_ID 0x30
#define SAM_KEY_VERSION 0x79

#define SW_SUCCESS 0x9000
#define SW_POSTPONED 0x6200 /* a change in a session whose answer comes with the close */
#define SW_INVALIDATED 0x6283
#define SW_CLASS_NOT_SUPPORTED 0x6E00

#define CLA_CARD 0x94
#define CLA_SV_REVISION_2 0xFA
#define CLA_SV_REVISION_3 0x00
#define CLA_SAM 0x80

/* READ RECORD of record 1: P2 SFI << 3 | 4 (P1 is a record number), Le. */
static const uint8_t read_contract[] = {CLA_CARD, 0xB2, 0x01, SFI_CONTRACTS << 3 | 0x04,
                                        RECORD_SIZE};
static const uint8_t read_event[] = {CLA_CARD, 0xB2, 0x01, SFI_EVENT_LOG << 3 | 0x04, RECORD_SIZE};
static const uint8_t read_trips[] = {CLA_CARD, 0xB2, 0x01, SFI_COUNTERS << 3 | 0x04, 3};
/* DECREASE counter 1 of the counters file by 1 (Le 00). */
static const uint8_t decrease_trip[] = {CLA_CARD, 0x30, 0x01, SFI_COUNTERS << 3, 0x03, 0x00,
                                        0x00,     0x01, 0x00};
/* SV GET for a debit: its header (INS P1 P2 Le) is what SV PREPARE takes. */
static const uint8_t sv_get_header[4] = {0x7C, 0x00, 0x09, 0x1E};
#define SV_GET_ANSWER_SIZE 0x1E
#define SV_DEBIT_MAX 32767
/* The ratification command: any answer will do, the card ratifies. */
static const uint8_t ratification[] = {CLA_CARD, 0xB2, 0x00, 0x00, 0x00};
/* SV CHECK without a signature: ends the SAM's SV operation. */
static const uint8_t sv_check_unchecked[] = {CLA_SAM, 0x58, 0x00, 0x00, 0x00};

/* The SAM's slot (TALVO_CalypsoSam_Select's default). */
#define SAM_SLOT 1

#define SECONDS_PER_DAY 86400u
#define UNIX_TIME_OF_2000 946684800 /* 2000-01-01T00:00:00Z */

/* --- Options ------------------------------------------------------------ */

struct options {
    const char *reader;
    const char *trace;
    unsigned long station;
    unsigned long count;
    int fixed_clock;
    uint32_t now;  /* with fixed_clock: seconds since 2000 at the first tap */
    uint32_t tick; /* and how much the clock advances per tap */
    uint32_t pass_back;
    uint32_t sam_wait; /* seconds the SAM is waited for at the start */
    int json;          /* a JSON object per tap instead of the line */
};

static const char synopsis[] =
    "usage: %s [--reader NAME] [--station N] [--count N] [--now TIME] [--tick SECONDS]\n"
    "       [--pass-back SECONDS] [--sam-wait SECONDS] [--json] [--trace TARGET]\n";

static void help(void)
{
    printf(synopsis, program);
    printf("  --reader NAME         the reader TALVOLINK_Open takes: sim (default),\n"
           "                        sim:taps=PATH, sim:card=PATH, pcsc,\n"
           "                        pcsc:tcl=NAME;1=NAME\n"
           "  --station N           this gate's station, 1 to 65535 (default 1)\n"
           "  --count N             stop after N taps (default 0: until Ctrl-C)\n"
           "  --now TIME            a fixed clock from TIME (2026-12-25T08:00:00Z)\n"
           "  --tick SECONDS        how far the fixed clock moves per tap (default 0)\n"
           "  --pass-back SECONDS   a card validated here less than that long ago is\n"
           "                        told \"already\" (default 600)\n"
           "  --sam-wait SECONDS    how long the SAM is waited for at the start, its\n"
           "                        reader not showing it yet (default 10)\n"
           "  --json                one JSON object per tap instead of the line\n"
           "  --trace TARGET        the library's trace (a file, stderr, stdout)\n");
}

/* --- Text from outside, as messages show it ---------------------------- */

/* Room for a text of up to SHOWN_MAX bytes escaped (4 characters a byte),
 * "..." and the terminating NUL. */
#define SHOWN_MAX 1024
#define SHOWN_HEAD 256
#define SHOWN_SIZE (4 * SHOWN_MAX + 4)

static size_t escape_into(const char *text, size_t len, char *out)
{
    static const char digits[] = "0123456789ABCDEF";
    size_t i, n = 0;
    for (i = 0; i < len; ++i) {
        unsigned char byte = (unsigned char)text[i];
        if (byte >= 0x20 && byte < 0x7F) {
            out[n++] = (char)byte;
        } else {
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = digits[byte >> 4];
            out[n++] = digits[byte & 0x0F];
        }
    }
    return n;
}

/* A text from outside (a command line argument, a reader's name, the
 * driver's failure detail, which may hold a file's path or a card image's
 * field) as a message shows it: each byte outside printable ASCII as \xNN
 * (a newline, a terminal escape), so that the terminal shows the text and
 * only the text. A text longer than SHOWN_MAX bytes keeps its first
 * SHOWN_HEAD bytes, "..." and its end, where a failure detail says the
 * field and why. */
static const char *shown(const char *text, char out[SHOWN_SIZE])
{
    size_t len = strlen(text), n;
    if (len <= SHOWN_MAX) {
        n = escape_into(text, len, out);
    } else {
        n = escape_into(text, SHOWN_HEAD, out);
        memcpy(out + n, "...", 3);
        n += 3;
        n += escape_into(text + len - (SHOWN_MAX - SHOWN_HEAD), SHOWN_MAX - SHOWN_HEAD, out + n);
    }
    out[n] = '\0';
    return out;
}

static int bad_usage(const char *what, const char *value)
{
    char text[SHOWN_SIZE];
    fprintf(stderr, "%s: %s%s%s\n", program, what, value != NULL ? ": " : "",
            value != NULL ? shown(value, text) : "");
    fprintf(stderr, synopsis, program);
    return 0;
}

/* A decimal number from min to max, digits only. */
static int parse_number(const char *text, unsigned long min, unsigned long max,
                        unsigned long *value)
{
    char *end = NULL;
    unsigned long n;
    if (text[0] < '0' || text[0] > '9')
        return 0;
    errno = 0;
    n = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || n < min || n > max)
        return 0;
    *value = n;
    return 1;
}

/* Days from 2000-01-01 to a date of the proleptic Gregorian calendar. */
static long days_from_civil(long y, unsigned m, unsigned d)
{
    long era;
    unsigned yoe, doy, doe;
    y -= m <= 2;
    era = (y >= 0 ? y : y - 399) / 400;
    yoe = (unsigned)(y - era * 400);
    doy = (153 * (m + (m > 2 ? (unsigned)-3 : 9)) + 2) / 5 + d - 1;
    doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long)doe - 719468 - 10957; /* 10957: 1970 to 2000 */
}

static unsigned days_in_month(unsigned y, unsigned m)
{
    static const unsigned char days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return days[m - 1] + (m == 2 && leap);
}

/* "YYYY-MM-DDTHH:MM:SSZ", from 2000 to 2135, as seconds since 2000. */
static int parse_time(const char *text, uint32_t *seconds)
{
    static const char pattern[] = "dddd-dd-ddTdd:dd:ddZ";
    unsigned v[6];
    size_t i;
    long days;
    unsigned long total;
    if (strlen(text) != sizeof pattern - 1)
        return 0;
    for (i = 0; i < sizeof pattern - 1; ++i) {
        if (pattern[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i])
            return 0;
    }
    if (sscanf(text, "%4u-%2u-%2uT%2u:%2u:%2uZ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return 0;
    if (v[0] < 2000 || v[0] > 2135 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[3] > 23 || v[4] > 59 ||
        v[5] > 59)
        return 0;
    if (v[2] > days_in_month(v[0], v[1]))
        return 0;
    days = days_from_civil((long)v[0], v[1], v[2]);
    total = (unsigned long)days * SECONDS_PER_DAY + v[3] * 3600ul + v[4] * 60ul + v[5];
    *seconds = (uint32_t)total;
    return 1;
}

/* "2026-12-25T08:00:00Z" for seconds since 2000. */
#define TIME_TEXT_SIZE 32
static void format_time(uint32_t seconds, char text[TIME_TEXT_SIZE])
{
    long z = (long)(seconds / SECONDS_PER_DAY) + 10957 + 719468;
    unsigned long rest = seconds % SECONDS_PER_DAY;
    long era = z / 146097;
    unsigned doe = (unsigned)(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned d = doy - (153 * mp + 2) / 5 + 1;
    unsigned m = mp < 10 ? mp + 3 : mp - 9;
    long y = (long)yoe + era * 400 + (m <= 2);
    snprintf(text, TIME_TEXT_SIZE, "%04ld-%02u-%02uT%02lu:%02lu:%02luZ", y, m, d, rest / 3600,
             rest / 60 % 60, rest % 60);
}

/* The option's value: the next argument, or the text after "=". */
static const char *option_value(int argc, char **argv, int *i, const char *name)
{
    size_t n = strlen(name);
    const char *arg = argv[*i];
    if (strncmp(arg, name, n) != 0)
        return NULL;
    if (arg[n] == '=')
        return arg + n + 1;
    if (arg[n] != '\0')
        return NULL;
    if (*i + 1 >= argc)
        return "";
    ++*i;
    return argv[*i];
}

/* 1: options read; 0: bad usage (said); -1: --help (printed). */
static int parse_options(int argc, char **argv, struct options *o)
{
    int i;
    unsigned long n;
    const char *v;
    o->reader = "sim";
    o->trace = NULL;
    o->station = 1;
    o->count = 0;
    o->fixed_clock = 0;
    o->now = 0;
    o->tick = 0;
    o->pass_back = 600;
    o->sam_wait = 10;
    o->json = 0;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            help();
            return -1;
        } else if (strcmp(argv[i], "--json") == 0) {
            o->json = 1;
        } else if ((v = option_value(argc, argv, &i, "--reader")) != NULL) {
            if (v[0] == '\0')
                return bad_usage("--reader needs a reader name", NULL);
            o->reader = v;
        } else if ((v = option_value(argc, argv, &i, "--trace")) != NULL) {
            o->trace = v;
        } else if ((v = option_value(argc, argv, &i, "--station")) != NULL) {
            if (!parse_number(v, 1, 65535, &o->station))
                return bad_usage("--station: not a station number from 1 to 65535", v);
        } else if ((v = option_value(argc, argv, &i, "--count")) != NULL) {
            if (!parse_number(v, 0, 4000000000ul, &o->count))
                return bad_usage("--count: not a number of taps", v);
        } else if ((v = option_value(argc, argv, &i, "--now")) != NULL) {
            if (!parse_time(v, &o->now))
                return bad_usage("--now: not a time from 2000 to 2135 as 2026-12-25T08:00:00Z", v);
            o->fixed_clock = 1;
        } else if ((v = option_value(argc, argv, &i, "--tick")) != NULL) {
            if (!parse_number(v, 0, 86400ul * 366, &n))
                return bad_usage("--tick: not a number of seconds (at most a year)", v);
            o->tick = (uint32_t)n;
        } else if ((v = option_value(argc, argv, &i, "--pass-back")) != NULL) {
            if (!parse_number(v, 0, 86400ul * 366, &n))
                return bad_usage("--pass-back: not a number of seconds (at most a year)", v);
            o->pass_back = (uint32_t)n;
        } else if ((v = option_value(argc, argv, &i, "--sam-wait")) != NULL) {
            if (!parse_number(v, 0, 3600, &n))
                return bad_usage("--sam-wait: not a number of seconds (at most an hour)", v);
            o->sam_wait = (uint32_t)n;
        } else {
            return bad_usage("unknown argument", argv[i]);
        }
    }
    if (o->tick != 0 && !o->fixed_clock)
        return bad_usage("--tick needs --now", NULL);
    return 1;
}

/* --- Clocks ------------------------------------------------------------- */

/* Milliseconds of a steady clock. */
static double steady_ms(void)
{
#if defined(_WIN32)
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart * 1000.0 / (double)frequency.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
#endif
}

/* The time of tap number n (0 the first), in seconds since 2000. */
static uint32_t tap_time(const struct options *o, unsigned long n)
{
    time_t now;
    if (o->fixed_clock)
        return (uint32_t)(o->now + (uint32_t)n * o->tick);
    now = time(NULL);
    return now > UNIX_TIME_OF_2000 ? (uint32_t)(now - UNIX_TIME_OF_2000) : 0;
}

/* --- Stopping: Ctrl-C and SIGTERM end the wait for a card ------------- */

#if defined(_WIN32)
static BOOL WINAPI console_control(DWORD event)
{
    (void)event;
    /* Ends the wait in progress, or the next one: the tap being validated
     * is finished first. */
    TALVOLINK_CancelWait();
    return TRUE;
}

static int catch_stop_signals(void)
{
    if (!SetConsoleCtrlHandler(console_control, TRUE)) {
        fprintf(stderr, "%s: SetConsoleCtrlHandler failed: error %lu\n", program,
                (unsigned long)GetLastError());
        return 0;
    }
    return 1;
}
#else
static sigset_t stop_signals;

/* Takes SIGINT and SIGTERM with sigwait, outside any handler: the driver's
 * cancel is not for signal handlers. */
static void *signal_thread(void *unused)
{
    int signal_number;
    (void)unused;
    for (;;) {
        if (sigwait(&stop_signals, &signal_number) == 0)
            TALVOLINK_CancelWait();
    }
    return NULL;
}

static int catch_stop_signals(void)
{
    pthread_t thread;
    int rc;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    /* Blocked in every thread, so that only the signal thread takes them. */
    rc = pthread_sigmask(SIG_BLOCK, &stop_signals, NULL);
    if (rc == 0)
        rc = pthread_create(&thread, NULL, signal_thread, NULL);
    if (rc == 0)
        rc = pthread_detach(thread);
    if (rc != 0) {
        fprintf(stderr, "%s: cannot watch for Ctrl-C: %s\n", program, strerror(rc));
        return 0;
    }
    return 1;
}
#endif

/* --- One tap -------------------------------------------------------------- */

struct sam {
    int powered;
    uint8_t serial[4]; /* from its answer to reset */
};

struct tap {
    uint32_t now;       /* seconds since 2000 */
    uint8_t serial[8];  /* all zero until the card gave it */
    int card_connected; /* the card is to be released after the tap */
    const char *result; /* accepted, refused, already, not-validated */
    const char *reason;
    /* The change: "trips" or "balance", what the card held and holds now;
     * null for none. */
    const char *change;
    long before, after;
    int sam_reset; /* the SAM is powered up again before the next tap */
};

static void serial_text(const uint8_t serial[8], char text[17])
{
    size_t i;
    for (i = 0; i < 8; ++i)
        sprintf(text + 2 * i, "%02X", (unsigned)serial[i]);
}

static void decide(struct tap *t, const char *result, const char *reason)
{
    t->result = result;
    t->reason = reason;
}

/* The statuses with which the driver says the card could not be reached:
 * it left the field (or stopped answering, which a reader cannot tell
 * apart). */
static int card_unreachable(int16_t status)
{
    switch (status) {
    case TALVOLINK_E_NO_CARD:
    case TALVOLINK_E_NOT_ACTIVATED:
    case TALVOLINK_E_CARD_GONE:
    case TALVOLINK_E_FIELD_OFF:
    case TALVOLINK_E_MUTE:
    case TALVOLINK_E_CARD_RESET:
    case TALVOLINK_E_PCSC:
        return 1;
    default:
        return 0;
    }
}

/* Says on standard error why a step of the tap failed. */
static void tell_failure(const struct tap *t, const char *step, int16_t status)
{
    char serial[17];
    char text[SHOWN_SIZE];
    const char *detail = "";
    if (TALVOLINK_StatusName(status) != NULL)
        detail = TALVOLINK_FailureDetail();
    serial_text(t->serial, serial);
    fprintf(stderr, "%s: card %s: %s failed: %d %s (%s)%s%s\n", program, serial, step, status,
            TALVO_StatusName(status), TALVO_StatusMeaning(status), detail[0] != '\0' ? ": " : "",
            shown(detail, text));
}

/* A card step that failed: the card left, or answered what it must not. */
static int card_failed(struct tap *t, const char *step, int16_t status)
{
    tell_failure(t, step, status);
    decide(t, "not-validated", card_unreachable(status) ? "card-left" : "card-error");
    return 0;
}

static int card_refused(struct tap *t, const char *step, uint16_t sw)
{
    char serial[17];
    serial_text(t->serial, serial);
    fprintf(stderr, "%s: card %s: %s refused by the card: status word %04X\n", program, serial,
            step, (unsigned)sw);
    decide(t, "not-validated", "card-error");
    return 0;
}

static int sam_failed(struct tap *t, const char *step, int16_t status)
{
    tell_failure(t, step, status);
    if (TALVO_CalypsoSam_SW() != 0xFFFF)
        fprintf(stderr, "%s: SAM status word %04X\n", program, (unsigned)TALVO_CalypsoSam_SW());
    decide(t, "not-validated", "sam-error");
    t->sam_reset = 1;
    return 0;
}

/* One card command: 1 when the card answered (its status word in *sw, its
 * answer's data length in *data_len). */
static int card_command(struct tap *t, const char *step, const uint8_t *cmd, uint16_t cmd_len,
                        uint8_t *ans, uint16_t ans_capacity, uint16_t *data_len, uint16_t *sw)
{
    uint16_t ans_len = ans_capacity;
    int16_t status = TALVO_Calypso_Exchange(cmd, cmd_len, ans, &ans_len);
    if (status != 0)
        return card_failed(t, step, status);
    if (ans_len < 2) {
        char serial[17];
        serial_text(t->serial, serial);
        fprintf(stderr, "%s: card %s: %s: an answer without a status word\n", program, serial,
                step);
        decide(t, "not-validated", "card-error");
        return 0;
    }
    *sw = TALVO_Calypso_SW();
    *data_len = (uint16_t)(ans_len - 2);
    return 1;
}

/* A card command that must answer 9000 with size data bytes. */
static int card_read(struct tap *t, const char *step, const uint8_t *cmd, uint16_t cmd_len,
                     uint8_t *ans, uint16_t ans_capacity, uint16_t size)
{
    uint16_t data_len, sw;
    if (!card_command(t, step, cmd, cmd_len, ans, ans_capacity, &data_len, &sw))
        return 0;
    if (sw != SW_SUCCESS)
        return card_refused(t, step, sw);
    if (data_len != size) {
        char serial[17];
        serial_text(t->serial, serial);
        fprintf(stderr, "%s: card %s: %s: %u bytes of answer, %u expected\n", program, serial, step,
                (unsigned)data_len, (unsigned)size);
        decide(t, "not-validated", "card-error");
        return 0;
    }
    return 1;
}

static uint32_t get_be(const uint8_t *b, size_t n)
{
    uint32_t v = 0;
    size_t i;
    for (i = 0; i < n; ++i)
        v = v << 8 | b[i];
    return v;
}

static void put_be(uint8_t *b, size_t n, uint32_t v)
{
    while (n-- > 0) {
        b[n] = (uint8_t)v;
        v >>= 8;
    }
}

/* A signed 24-bit value (the stored value balance). */
static long get_signed24(const uint8_t *b)
{
    long v = (long)get_be(b, 3);
    return v >= 0x800000 ? v - 0x1000000 : v;
}

static void put_event(uint8_t record[RECORD_SIZE], uint32_t now, unsigned long station,
                      uint8_t result, long value)
{
    memset(record, 0, RECORD_SIZE);
    put_be(record, 4, now);
    put_be(record + 4, 2, (uint32_t)station);
    record[6] = result;
    put_be(record + 7, 3, (uint32_t)value & 0xFFFFFFu);
}

/* The stored value of the card, SV GET for a debit: class FA (revision 2),
 * 00 when the card does not take FA (revision 3). */
static int sv_get(struct tap *t, uint8_t *cla, uint8_t answer[SV_GET_ANSWER_SIZE + 2])
{
    uint8_t cmd[5];
    uint16_t data_len, sw;
    cmd[0] = CLA_SV_REVISION_2;
    memcpy(cmd + 1, sv_get_header, sizeof sv_get_header);
    if (!card_command(t, "reading the stored value", cmd, sizeof cmd, answer,
                      SV_GET_ANSWER_SIZE + 2, &data_len, &sw))
        return 0;
    if (sw == SW_CLASS_NOT_SUPPORTED) {
        cmd[0] = CLA_SV_REVISION_3;
        if (!card_command(t, "reading the stored value", cmd, sizeof cmd, answer,
                          SV_GET_ANSWER_SIZE + 2, &data_len, &sw))
            return 0;
    }
    if (sw != SW_SUCCESS)
        return card_refused(t, "reading the stored value", sw);
    if (data_len != SV_GET_ANSWER_SIZE)
        return card_refused(t, "reading the stored value (answer length)", sw);
    *cla = cmd[0];
    return 1;
}

/* The SV DEBIT's first data, which SV PREPARE DEBIT takes too: the amount
 * (the fare, negative), the date (days since 2000) and time (minutes of the
 * day), the KVC of the SV GET answer. */
#define SV_DEBIT_DATA_SIZE 7
static void sv_debit_data(const struct tap *t, const uint8_t get_answer[SV_GET_ANSWER_SIZE],
                          unsigned fare, uint8_t data[SV_DEBIT_DATA_SIZE])
{
    put_be(data, 2, (uint32_t)(-(long)fare) & 0xFFFFu);
    put_be(data + 2, 2, t->now / SECONDS_PER_DAY);
    put_be(data + 4, 2, t->now % SECONDS_PER_DAY / 60);
    data[6] = get_answer[0]; /* KVC */
}

/* SV PREPARE DEBIT at the SAM: 80 54 01 FF Lc, the SV GET header, its
 * answer and 90 00, then the SV DEBIT's head BA 00 00 14 00 and its first
 * data. prepared receives the SAM's answer: the debit's c0 c1 c2, the
 * SAM's transaction number and SignatureHi, then 90 00. */
#define SV_PREPARED_SIZE (11 + 2)
static int sv_prepare_debit(struct tap *t, const uint8_t get_answer[SV_GET_ANSWER_SIZE],
                            const uint8_t data[SV_DEBIT_DATA_SIZE],
                            uint8_t prepared[SV_PREPARED_SIZE])
{
    uint8_t prepare[5 + 4 + SV_GET_ANSWER_SIZE + 2 + 5 + SV_DEBIT_DATA_SIZE];
    uint16_t prepared_len = SV_PREPARED_SIZE;
    uint8_t *p = prepare;
    int16_t status;

    *p++ = CLA_SAM;
    *p++ = 0x54;
    *p++ = 0x01;
    *p++ = 0xFF;
    *p++ = (uint8_t)(sizeof prepare - 5);
    memcpy(p, sv_get_header, sizeof sv_get_header);
    p += sizeof sv_get_header;
    memcpy(p, get_answer, SV_GET_ANSWER_SIZE);
    p += SV_GET_ANSWER_SIZE;
    *p++ = 0x90;
    *p++ = 0x00;
    *p++ = 0xBA;
    *p++ = 0x00;
    *p++ = 0x00;
    *p++ = 0x14;
    *p++ = 0x00;
    memcpy(p, data, SV_DEBIT_DATA_SIZE);

    status = TALVO_CalypsoSam_Exchange(prepare, sizeof prepare, prepared, &prepared_len);
    if (status != 0)
        return sam_failed(t, "SAM SV prepare debit", status);
    if (TALVO_CalypsoSam_SW() != SW_SUCCESS || prepared_len != SV_PREPARED_SIZE)
        return sam_failed(t, "SAM SV prepare debit", TALVO_E_REFUSED);
    return 1;
}

/* SV PREPARE DEBIT at the SAM, then SV DEBIT at the card (in the session:
 * it answers 6200 and the session's close commits it). */
static int sv_debit(struct tap *t, const struct sam *sam, uint8_t cla,
                    const uint8_t get_answer[SV_GET_ANSWER_SIZE], unsigned fare)
{
    uint8_t data[SV_DEBIT_DATA_SIZE];
    uint8_t prepared[SV_PREPARED_SIZE];
    uint8_t debit[5 + 20];
    uint8_t answer[2];
    uint16_t data_len, sw;

    sv_debit_data(t, get_answer, fare, data);
    if (!sv_prepare_debit(t, get_answer, data, prepared))
        return 0;

    /* CLA BA c0 c1 14 c2, the first data, the SAM's serial number, its
     * transaction number and SignatureHi. */
    debit[0] = cla;
    debit[1] = 0xBA;
    debit[2] = prepared[0];
    debit[3] = prepared[1];
    debit[4] = 0x14;
    debit[5] = prepared[2];
    memcpy(debit + 6, data, SV_DEBIT_DATA_SIZE);
    memcpy(debit + 13, sam->serial, 4);
    memcpy(debit + 17, prepared + 3, 8);
    if (!card_command(t, "debiting the stored value", debit, sizeof debit, answer, sizeof answer,
                      &data_len, &sw))
        return 0;
    if (sw != SW_POSTPONED && sw != SW_SUCCESS)
        return card_refused(t, "debiting the stored value", sw);
    return 1;
}

/* After the close of a session with a debit: the session's signature,
 * which the SAM has checked, covers the debit, and the SAM's SV operation
 * ends unchecked (SV CHECK without a signature). */
static int sv_end_unchecked(struct tap *t)
{
    uint8_t sam_answer[2];
    uint16_t sam_answer_len = sizeof sam_answer;
    int16_t status = TALVO_CalypsoSam_Exchange(sv_check_unchecked, sizeof sv_check_unchecked,
                                               sam_answer, &sam_answer_len);
    if (status != 0)
        return sam_failed(t, "SAM SV check", status);
    if (TALVO_CalypsoSam_SW() != SW_SUCCESS)
        return sam_failed(t, "SAM SV check", TALVO_E_REFUSED);
    return 1;
}

/* What the card holds, as read in the session. */
struct card_data {
    int not_ratified; /* the card's last session was not ratified */
    uint8_t environment[RECORD_SIZE];
    uint8_t contract[RECORD_SIZE];
    uint8_t event[RECORD_SIZE];
};

/* The newest event is less than the pass-back time old. */
static int within_pass_back(const struct options *o, const struct tap *t, const uint8_t *event)
{
    uint32_t when = get_be(event, 4);
    return when <= t->now && t->now - when < o->pass_back;
}

/* What the command after the close reads back: the new value of a change
 * the card has not answered yet. */
enum read_back { READ_NOTHING, READ_TRIPS, READ_BALANCE };

/* The command after the close, which ratifies the card (any command does):
 * for a change whose new value the card has not given, the reading of that
 * value, which then replaces *value (the one the session committed to).
 * Nothing here changes the tap's decision: the validation is done. */
static void ratify(struct tap *t, enum read_back what, uint8_t sv_cla, long *value)
{
    uint8_t cmd[5];
    uint8_t answer[SV_GET_ANSWER_SIZE + 2];
    uint16_t cmd_len = sizeof ratification, answer_len = sizeof answer;
    uint16_t size = 0;
    long card_value;
    int16_t status;
    char serial[17];

    memcpy(cmd, ratification, sizeof ratification);
    if (what == READ_TRIPS) {
        memcpy(cmd, read_trips, sizeof read_trips);
        size = 3;
    } else if (what == READ_BALANCE) {
        cmd[0] = sv_cla;
        memcpy(cmd + 1, sv_get_header, sizeof sv_get_header);
        size = SV_GET_ANSWER_SIZE;
    }
    status = TALVO_Calypso_Exchange(cmd, cmd_len, answer, &answer_len);
    serial_text(t->serial, serial);
    if (status != 0) {
        fprintf(stderr,
                "%s: card %s: left before the ratification: validated, not ratified%s: tapped "
                "here again, it takes nothing more\n",
                program, serial,
                what != READ_NOTHING ? " (its new value not read back: the one of the session it "
                                       "signed)"
                                     : "");
        return;
    }
    if (what == READ_NOTHING)
        return;
    if (answer_len != size + 2 || TALVO_Calypso_SW() != SW_SUCCESS) {
        fprintf(stderr,
                "%s: card %s: its new value not read back (%u bytes, status word %04X): the one "
                "of the session it signed\n",
                program, serial, (unsigned)answer_len, (unsigned)TALVO_Calypso_SW());
        return;
    }
    card_value = what == READ_TRIPS ? (long)get_be(answer, 3) : get_signed24(answer + 8);
    if (card_value != *value)
        fprintf(stderr, "%s: card %s: holds %ld after the change, not %ld\n", program, serial,
                card_value, *value);
    *value = card_value;
}

/* --- The steps of a tap ---------------------------------------------------
 *
 * Each step returns 1 when the tap goes on, 0 when it ends there with its
 * decision made: refused, or not-validated (said on standard error). The
 * numbers in the comments are those of "One tap" in docs/validator.md. */

/* What a tap's validation has read and decided so far. */
struct validation {
    struct card_data card;
    uint8_t kind;  /* the contract's: CONTRACT_TRIPS, _SEASON or _STORED_VALUE */
    unsigned fare; /* stored value: the fare, 1 to 32767 */
    long before;   /* the trips left or the balance, as the card gave them */
    long after;    /* and after the change (the same when nothing is taken) */
    int recovered; /* back from a validation here that was not ratified */
    int already;   /* validated here already: nothing is taken */
    /* Stored value: the class the card takes SV commands with, and its SV
     * GET answer, which the debit takes. */
    uint8_t sv_cla;
    uint8_t sv_answer[SV_GET_ANSWER_SIZE + 2];
    enum read_back read_back; /* what the ratification reads back */
};

/* A refusal: the tap ends there, and the card keeps nothing of its session. */
static int refuse(struct tap *t, const char *reason)
{
    decide(t, "refused", reason);
    return 0;
}

/* 2: the card's connection. An invalidated card answers its selection with
 * 6283; the library refuses that selection and releases the card without
 * its serial number, so the line shows zeros. */
static int connect_card(struct tap *t)
{
    int16_t status = TALVO_Calypso_Connect(t->serial);
    if (status == TALVO_E_REFUSED && TALVO_Calypso_SW() == SW_INVALIDATED)
        return refuse(t, "invalidated");
    if (status != 0)
        return card_failed(t, "card connection", status);
    t->card_connected = 1;
    return 1;
}

/* 3 and 4: the SAM's challenge, then the open, which reads the environment
 * record into its answer; DIGEST INIT with that answer. */
static int open_session(struct tap *t, struct card_data *card)
{
    uint8_t challenge[4];
    uint8_t open_answer[62];
    uint16_t open_len = 0;
    int16_t status = TALVO_CalypsoSam_SelectDiversifier(t->serial);
    if (status != 0)
        return sam_failed(t, "SAM diversifier", status);
    status = TALVO_CalypsoSam_GetChallenge(challenge);
    if (status != 0)
        return sam_failed(t, "SAM challenge", status);

    status = TALVO_Calypso_OpenSecureSession(OPEN_P1, OPEN_P2, challenge, open_answer, &open_len);
    if (status != 0)
        return card_failed(t, "opening the secure session", status);
    if (open_len != OPEN_RATIFIED_SIZE && open_len != OPEN_NOT_RATIFIED_SIZE) {
        char serial[17];
        serial_text(t->serial, serial);
        fprintf(stderr, "%s: card %s: the open answer has %u bytes, not %u or %u\n", program,
                serial, (unsigned)open_len, OPEN_RATIFIED_SIZE, OPEN_NOT_RATIFIED_SIZE);
        decide(t, "not-validated", "card-error");
        return 0;
    }
    card->not_ratified = open_len == OPEN_NOT_RATIFIED_SIZE;
    memcpy(card->environment, open_answer + open_len - RECORD_SIZE, RECORD_SIZE);
    status = TALVO_CalypsoSam_DigestInit(SAM_KEY_ID, SAM_KEY_VERSION, open_answer, open_len);
    if (status != 0)
        return sam_failed(t, "SAM digest init", status);
    return 1;
}

/* The decision's first rules, on the environment and the contract alone:
 * unknown-contract, expired, bad-fare. */
static int check_contract(struct tap *t, struct validation *v)
{
    uint32_t today = t->now / SECONDS_PER_DAY;
    v->kind = v->card.contract[0];
    if (v->card.environment[0] != ENVIRONMENT_VERSION ||
        (v->kind != CONTRACT_TRIPS && v->kind != CONTRACT_SEASON &&
         v->kind != CONTRACT_STORED_VALUE))
        return refuse(t, "unknown-contract");
    if (today > get_be(v->card.environment + 1, 2) || today > get_be(v->card.contract + 1, 2))
        return refuse(t, "expired");
    /* An SV debit takes 1 to 32767 (the card takes the negative amount in 2
     * signed bytes): a fare of 0 or above cannot be taken. */
    if (v->kind == CONTRACT_STORED_VALUE) {
        v->fare = (unsigned)get_be(v->card.contract + 3, 2);
        if (v->fare < 1 || v->fare > SV_DEBIT_MAX)
            return refuse(t, "bad-fare");
    }
    return 1;
}

/* 5: read the card in the session: the contract, refused already when it
 * says so (a refusal changes nothing: the release of the card ends the
 * session); then the newest event, for the pass-back rule and a torn tap's
 * recovery; then the trips left (trips) or the balance (stored value). */
static int read_card(struct tap *t, struct validation *v)
{
    uint8_t answer[RECORD_SIZE + 2];
    if (!card_read(t, "reading the contract", read_contract, sizeof read_contract, answer,
                   sizeof answer, RECORD_SIZE))
        return 0;
    memcpy(v->card.contract, answer, RECORD_SIZE);
    if (!check_contract(t, v))
        return 0;

    if (!card_read(t, "reading the newest event", read_event, sizeof read_event, answer,
                   sizeof answer, RECORD_SIZE))
        return 0;
    memcpy(v->card.event, answer, RECORD_SIZE);

    if (v->kind == CONTRACT_TRIPS) {
        if (!card_read(t, "reading the trips left", read_trips, sizeof read_trips, answer,
                       sizeof answer, 3))
            return 0;
        v->before = (long)get_be(answer, 3);
    } else if (v->kind == CONTRACT_STORED_VALUE) {
        if (!sv_get(t, &v->sv_cla, v->sv_answer))
            return 0;
        v->before = get_signed24(v->sv_answer + 8);
    }
    v->after = v->before;
    return 1;
}

/* 6: the rest of the decision: already (validated here), else no-trips or
 * no-funds; a card that passes is accepted once the session is closed. */
static int decide_tap(const struct options *o, struct tap *t, struct validation *v)
{
    /* A card whose last session was not ratified and whose newest event is
     * this station's comes back from a validation here whose close it
     * committed but whose ratification never came (the close answer lost,
     * or the card gone right after it): that validation counted, whatever
     * its age. */
    int ours = get_be(v->card.event + 4, 2) == o->station;
    v->recovered = ours && v->card.not_ratified;
    v->already = v->recovered || (ours && within_pass_back(o, t, v->card.event));
    if (v->already)
        return 1;
    if (v->kind == CONTRACT_TRIPS && v->before == 0)
        return refuse(t, "no-trips");
    /* Taking no more than the balance keeps it from 0 up, inside the card's
     * range (a signed 3-byte value). */
    if (v->kind == CONTRACT_STORED_VALUE && v->before < (long)v->fare)
        return refuse(t, "no-funds");
    return 1;
}

/* 7: write the change: a trip taken or the fare debited; nothing for a
 * season pass, nor for a card validated here already. */
static int write_change(struct tap *t, const struct sam *sam, struct validation *v)
{
    uint8_t answer[RECORD_SIZE + 2];
    uint16_t data_len, sw;
    if (v->already)
        return 1;
    if (v->kind == CONTRACT_TRIPS) {
        if (!card_command(t, "taking a trip", decrease_trip, sizeof decrease_trip, answer,
                          sizeof answer, &data_len, &sw))
            return 0;
        /* Revision 3 answers the new value now; revisions 1 and 2 answer
         * 6200, the value coming with the close, whose answer the library
         * does not hand over: it is read back after. */
        if (sw == SW_SUCCESS && data_len == 3) {
            v->after = (long)get_be(answer, 3);
        } else if (sw == SW_POSTPONED && data_len == 0) {
            v->after = v->before - 1;
            v->read_back = READ_TRIPS;
        } else {
            return card_refused(t, "taking a trip", sw);
        }
    } else if (v->kind == CONTRACT_STORED_VALUE) {
        if (!sv_debit(t, sam, v->sv_cla, v->sv_answer, v->fare))
            return 0;
        /* The card gives no balance in a session after its debit (SV GET
         * answers 6985): it is read back after. */
        v->after = v->before - (long)v->fare;
        v->read_back = READ_BALANCE;
    }
    return 1;
}

/* 8: write the event: accepted, or already; with the trips left or the
 * balance after the change (0 for a season pass). */
static int write_event(const struct options *o, struct tap *t, const struct validation *v)
{
    uint8_t append[5 + RECORD_SIZE] = {CLA_CARD, 0xE2, 0x00, SFI_EVENT_LOG << 3, RECORD_SIZE};
    uint8_t answer[RECORD_SIZE + 2];
    uint16_t data_len, sw;
    put_event(append + 5, t->now, o->station, v->already ? EVENT_ALREADY : EVENT_ACCEPTED,
              v->kind == CONTRACT_SEASON ? 0 : v->after);
    if (!card_command(t, "appending the event", append, sizeof append, answer, sizeof answer,
                      &data_len, &sw))
        return 0;
    if (sw != SW_SUCCESS)
        return card_refused(t, "appending the event", sw);
    return 1;
}

/* 9: close the session: DIGEST CLOSE, the card's close, which commits the
 * session, and the SAM's check of the card's signature; after a debit, the
 * end of the SAM's SV operation. */
static int close_session(struct tap *t, const struct validation *v)
{
    uint8_t sam_mac[4], card_mac[4];
    int16_t status = TALVO_CalypsoSam_DigestClose(sam_mac);
    if (status != 0)
        return sam_failed(t, "SAM digest close", status);
    status = TALVO_Calypso_CloseSecureSession(sam_mac, card_mac);
    if (status != 0)
        return card_failed(t, "closing the secure session", status);
    /* From here the card has the validation; until it is ratified, its next
     * open tells it was not (a tap cut now is seen as ours next time). */
    status = TALVO_CalypsoSam_DigestAuthenticate(card_mac);
    if (status != 0) {
        if (status == TALVO_E_SECURITY)
            return card_failed(t, "the SAM's check of the card's signature", status);
        return sam_failed(t, "SAM check of the card's signature", status);
    }
    if (v->kind == CONTRACT_STORED_VALUE && !v->already)
        return sv_end_unchecked(t);
    return 1;
}

static void show_change(struct tap *t, const char *value, const struct validation *v)
{
    t->change = value;
    t->before = v->before;
    t->after = v->after;
}

/* The line of a validated card: already, or accepted with its change. */
static void decide_validated(struct tap *t, const struct validation *v)
{
    if (v->already) {
        decide(t, "already", v->recovered ? "recovered" : "pass-back");
    } else if (v->kind == CONTRACT_TRIPS) {
        decide(t, "accepted", "trips");
        show_change(t, "trips", v);
    } else if (v->kind == CONTRACT_STORED_VALUE) {
        decide(t, "accepted", "stored-value");
        show_change(t, "balance", v);
    } else {
        decide(t, "accepted", "season");
    }
}

/* Whether the tap that ended came to a decision (accepted, refused,
 * already) rather than failing (not-validated). */
static int decided(const struct tap *t)
{
    return strcmp(t->result, "not-validated") != 0;
}

/* One tap, from the card's connection to its ratification: t receives the
 * decision. Returns 1 when the tap came to a decision (accepted, refused,
 * already), 0 when it failed (not-validated, said on standard error). */
static int validate(const struct options *o, struct sam *sam, struct tap *t)
{
    struct validation v;
    memset(&v, 0, sizeof v);

    /* Open the session, which reads the environment. */
    if (!connect_card(t) || !open_session(t, &v.card))
        return decided(t);
    /* Read the card and decide. */
    if (!read_card(t, &v) || !decide_tap(o, t, &v))
        return decided(t);
    /* Write the change and the event. */
    if (!write_change(t, sam, &v) || !write_event(o, t, &v))
        return decided(t);
    /* Close and ratify. */
    if (!close_session(t, &v))
        return decided(t);
    /* The validation is done: the card committed it and the SAM checked its
     * signature. The command after the close tells the card that its close
     * answer arrived (any command will do): the reading of the new value, or
     * the ratification command. A card that leaves before it stays "not
     * ratified", which its next open here tells, and that tap then takes
     * nothing more. */
    ratify(t, v.read_back, v.sv_cla, &v.after);
    decide_validated(t, &v);
    return 1;
}

/* Powers the SAM up: 0, or the status of the failure, not said yet. */
static int16_t sam_connect(struct sam *sam, uint8_t atr[TALVOLINK_ATR_SIZE], uint16_t *atr_len)
{
    int16_t status;
    *atr_len = TALVOLINK_ATR_SIZE;
    status = TALVO_CalypsoSam_Connect(atr, atr_len);
    if (status == 0)
        sam->powered = 1;
    return status;
}

static void tell_sam_failure(int16_t status)
{
    char text[SHOWN_SIZE];
    const char *detail = TALVOLINK_StatusName(status) != NULL ? TALVOLINK_FailureDetail() : "";
    fprintf(stderr, "%s: SAM power-up failed: %d %s (%s)%s%s\n", program, status,
            TALVO_StatusName(status), TALVO_StatusMeaning(status), detail[0] != '\0' ? ": " : "",
            shown(detail, text));
}

/* Takes the SAM's serial number, the 4 bytes of its answer to reset before
 * 82 90 00. */
static int sam_take_serial(struct sam *sam, const uint8_t *atr, uint16_t atr_len)
{
    if (atr_len < 7 || atr[atr_len - 3] != 0x82 || atr[atr_len - 2] != 0x90 ||
        atr[atr_len - 1] != 0x00) {
        fprintf(stderr, "%s: the SAM's answer to reset has no serial number (no 82 90 00)\n",
                program);
        return 0;
    }
    memcpy(sam->serial, atr + atr_len - 7, 4);
    return 1;
}

/* Powers the SAM up and takes its serial number. */
static int sam_power_up(struct sam *sam)
{
    uint8_t atr[TALVOLINK_ATR_SIZE];
    uint16_t atr_len;
    int16_t status = sam_connect(sam, atr, &atr_len);
    if (status != 0) {
        tell_sam_failure(status);
        return 0;
    }
    return sam_take_serial(sam, atr, atr_len);
}

static void pause_ms(unsigned ms)
{
#if defined(_WIN32)
    Sleep(ms);
#else
    struct timespec t;
    t.tv_sec = (time_t)(ms / 1000);
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&t, &t) != 0 && errno == EINTR)
        continue;
#endif
}

/* The statuses of a SAM that is not there yet: its reader shows no card, or
 * is not there itself (a validator boots with its readers, and PC/SC tells
 * of a card some time after it came). */
static int sam_not_there(int16_t status)
{
    return card_unreachable(status) || status == TALVOLINK_E_READER_GONE;
}

#define SAM_RETRY_MS 100

/* Powers the SAM up at the start, waiting up to --sam-wait seconds for one
 * that is not there yet (said once on standard error): TALVOLINK_WaitForCard
 * on its slot, which TALVOLINK_CancelWait (Ctrl-C) ends, and a new try at
 * least every SAM_RETRY_MS. 1: powered up; 0: failed (said); -1: stopped. */
static int sam_start(const struct options *o, struct sam *sam)
{
    double deadline = steady_ms() + 1000.0 * o->sam_wait;
    int said = 0;
    for (;;) {
        uint8_t atr[TALVOLINK_ATR_SIZE];
        uint16_t atr_len;
        double left, asked;
        int16_t status = sam_connect(sam, atr, &atr_len);
        if (status == 0)
            return sam_take_serial(sam, atr, atr_len);
        left = deadline - steady_ms();
        if (!sam_not_there(status) || left <= 0) {
            tell_sam_failure(status);
            return 0;
        }
        if (!said) {
            fprintf(stderr, "%s: waiting for the SAM (up to %lu s, --sam-wait): %d %s (%s)\n",
                    program, (unsigned long)o->sam_wait, status, TALVO_StatusName(status),
                    TALVO_StatusMeaning(status));
            said = 1;
        }
        asked = steady_ms();
        status = TALVOLINK_WaitForCard(SAM_SLOT, 1, (unsigned)left + 1);
        if (status == TALVOLINK_E_CANCELLED)
            return -1;
        /* A reader that shows the SAM before it can be powered up, or that
         * cannot tell: the next try after a pause. */
        if (steady_ms() - asked < SAM_RETRY_MS)
            pause_ms(SAM_RETRY_MS);
    }
}

/* A JSON string: the text between quotes, with the quote, the backslash and
 * each byte outside printable ASCII escaped (\u00NN). */
static void print_json_string(const char *text)
{
    putchar('"');
    for (; *text != '\0'; ++text) {
        unsigned char byte = (unsigned char)*text;
        if (byte == '"' || byte == '\\')
            printf("\\%c", byte);
        else if (byte < 0x20 || byte >= 0x7F)
            printf("\\u%04X", (unsigned)byte);
        else
            putchar(byte);
    }
    putchar('"');
}

/* The line's change: "trips:5->4", "balance:1000->880" or "none". */
#define CHANGE_TEXT_SIZE 48
static void change_text(const struct tap *t, char text[CHANGE_TEXT_SIZE])
{
    if (t->change != NULL)
        snprintf(text, CHANGE_TEXT_SIZE, "%s:%ld->%ld", t->change, t->before, t->after);
    else
        snprintf(text, CHANGE_TEXT_SIZE, "none");
}

/* The tap's line, or with --json the same fields as one JSON object on a
 * line (docs/validator.md names them). */
static void print_line(const struct options *o, const struct tap *t, double ms)
{
    char when[TIME_TEXT_SIZE];
    char serial[17];
    char change[CHANGE_TEXT_SIZE];
    format_time(t->now, when);
    serial_text(t->serial, serial);
    if (!o->json) {
        change_text(t, change);
        printf("%s serial=%s result=%s reason=%s change=%s ms=%.0f\n", when, serial, t->result,
               t->reason, change, ms);
    } else {
        printf("{\"time\":");
        print_json_string(when);
        printf(",\"serial\":");
        print_json_string(serial);
        printf(",\"result\":");
        print_json_string(t->result);
        printf(",\"reason\":");
        print_json_string(t->reason);
        printf(",\"change\":");
        if (t->change != NULL) {
            printf("{\"value\":");
            print_json_string(t->change);
            printf(",\"before\":%ld,\"after\":%ld}", t->before, t->after);
        } else {
            printf("null");
        }
        printf(",\"ms\":%.0f}\n", ms);
    }
    fflush(stdout);
}

/* Waits for a card to come (present 1) or go (0). 1: done; 0: stopped
 * (cancelled: exit 0); -1: the reader failed (said). */
static int wait_for_card(int present)
{
    int16_t status = TALVOLINK_WaitForCard(TALVOLINK_ROLE_TCL, present, TALVOLINK_WAIT_FOREVER);
    const char *detail;
    char text[SHOWN_SIZE];
    if (status == 0)
        return 1;
    if (status == TALVOLINK_E_CANCELLED)
        return 0;
    detail = TALVOLINK_FailureDetail();
    fprintf(stderr, "%s: waiting for a card to %s failed: %d %s (%s)%s%s\n", program,
            present ? "come" : "leave", status, TALVO_StatusName(status),
            TALVO_StatusMeaning(status), detail[0] != '\0' ? ": " : "", shown(detail, text));
    return -1;
}

static int validate_taps(const struct options *o, struct sam *sam)
{
    unsigned long taps = 0;
    int16_t status;
    int waited;

    while (o->count == 0 || taps < o->count) {
        struct tap t;
        double start;

        waited = wait_for_card(1);
        if (waited <= 0)
            return waited == 0 ? 0 : 1;
        start = steady_ms();

        memset(&t, 0, sizeof t);
        t.change = NULL;
        t.now = tap_time(o, taps);
        if (!sam->powered && !sam_power_up(sam)) {
            decide(&t, "not-validated", "sam-error");
            t.sam_reset = 1;
        } else {
            validate(o, sam, &t);
        }
        print_line(o, &t, steady_ms() - start);
        ++taps;

        /* Releasing the card ends a session still open: the card keeps
         * nothing of it. */
        if (t.card_connected) {
            status = TALVO_Calypso_Disconnect();
            if (status != 0 && !card_unreachable(status))
                tell_failure(&t, "card release", status);
        }
        if (t.sam_reset && sam->powered) {
            /* Powered up again before the next tap. */
            status = TALVO_CalypsoSam_Disconnect();
            if (status != 0)
                tell_failure(&t, "SAM power-down", status);
            sam->powered = 0;
        }
        /* A tap ends when its card has left, the last one too. */
        waited = wait_for_card(0);
        if (waited <= 0)
            return waited == 0 ? 0 : 1;
    }
    return 0;
}

static int run(const struct options *o)
{
    struct sam sam;
    int rc;
    int16_t status;

    memset(&sam, 0, sizeof sam);
    rc = sam_start(o, &sam);
    rc = rc > 0 ? validate_taps(o, &sam) : rc == 0 ? 1 : 0;
    if (sam.powered) {
        status = TALVO_CalypsoSam_Disconnect();
        if (status != 0) {
            fprintf(stderr, "%s: SAM power-down failed: %d %s (%s)\n", program, status,
                    TALVO_StatusName(status), TALVO_StatusMeaning(status));
        }
    }
    return rc;
}

int main(int argc, char **argv)
{
    struct options o;
    int parsed = parse_options(argc, argv, &o);
    int rc;
    int16_t status;

    if (parsed <= 0)
        return parsed < 0 ? 0 : 2;
    if (o.trace != NULL)
        TALVO_Calypso_SetTraceFile(o.trace);
    if (!catch_stop_signals())
        return 1;

    status = TALVOLINK_Open(o.reader);
    if (status != 0) {
        const char *detail = TALVOLINK_FailureDetail();
        char reader[SHOWN_SIZE], text[SHOWN_SIZE];
        fprintf(stderr, "%s: opening the reader %s failed: %d %s (%s)%s%s\n", program,
                shown(o.reader, reader), status, TALVO_StatusName(status),
                TALVO_StatusMeaning(status), detail[0] != '\0' ? ": " : "", shown(detail, text));
        return 1;
    }
    rc = run(&o);
    /* A reader may tell at its close what it could not do before (the
     * simulated reader: a card of its schedule it could not save). */
    status = TALVOLINK_Close();
    if (status != 0) {
        char text[SHOWN_SIZE];
        const char *detail = TALVOLINK_FailureDetail();
        fprintf(stderr, "%s: closing the reader failed: %d %s (%s)%s%s\n", program, status,
                TALVO_StatusName(status), TALVO_StatusMeaning(status),
                detail[0] != '\0' ? ": " : "", shown(detail, text));
        return 1;
    }
    return rc;
}
