/*
 * Stamps each line of standard input with the CLOCK_MONOTONIC time it was
 * read, in nanoseconds: "<ns> <line>" on standard output, flushed line by
 * line. The validator's result lines go through it, so that their times
 * compare with the tap log's and the watcher's.
 *
 *   talvo-validator ... | validator_stamp >out
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(void)
{
    char *line = NULL;
    size_t capacity = 0;
    ssize_t n;
    while ((n = getline(&line, &capacity, stdin)) >= 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (n > 0 && line[n - 1] == '\n')
            line[--n] = '\0';
        printf("%lld %s\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, line);
        fflush(stdout);
    }
    free(line);
    return 0;
}
