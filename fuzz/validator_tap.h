/* One tap of the reference validator (validator_tap.c), for its fuzz
 * target. */
#ifndef VALIDATOR_TAP_H
#define VALIDATOR_TAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the tap's line says. */
struct validator_tap_line {
    char result[32];
    char reason[32];
    char change[48];
};

/* One tap of the card the simulator has in the field, the reader open: the
 * SAM powered up, the validation, the card and the SAM released. */
void validator_tap(uint32_t now, unsigned station, uint32_t pass_back,
                   struct validator_tap_line *line);

#ifdef __cplusplus
}
#endif

#endif
