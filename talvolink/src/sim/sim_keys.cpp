/*
 * Builds the default keys: only the master is set, the other fields keep the initial values given
 * in Keys.
 */
#include "sim/sim_keys.h"

#include "talvolink_sim.h"

namespace talvolink::sim {

Keys default_keys()
{
    Keys keys;
    keys.master = TALVOSIM_DEFAULT_MASTER_KEY;
    return keys;
}

}  // namespace talvolink::sim
