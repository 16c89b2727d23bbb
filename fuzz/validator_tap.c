/* The reference validator (examples/validator.c) built into its fuzz target
 * (validator_fuzz.cpp): one tap of the card in the field, through the
 * validator's own decision, its main renamed and not run. */
#define main validator_main
#include "validator.c"

#include "validator_tap.h"

void validator_tap(uint32_t now, unsigned station, uint32_t pass_back,
                   struct validator_tap_line *line)
{
    struct options o;
    struct sam sam;
    struct tap t;

    memset(&o, 0, sizeof o);
    o.reader = "sim";
    o.station = station;
    o.count = 1;
    o.fixed_clock = 1;
    o.now = now;
    o.pass_back = pass_back;
    memset(&sam, 0, sizeof sam);
    memset(&t, 0, sizeof t);
    t.now = now;
    t.change = NULL;
    if (sam_power_up(&sam))
        validate(&o, &sam, &t);
    else
        decide(&t, "not-validated", "sam-error");
    if (t.card_connected)
        TALVO_Calypso_Disconnect();
    if (sam.powered)
        TALVO_CalypsoSam_Disconnect();

    snprintf(line->result, sizeof line->result, "%s", t.result != NULL ? t.result : "");
    snprintf(line->reason, sizeof line->reason, "%s", t.reason != NULL ? t.reason : "");
    change_text(&t, line->change);
}
