// A reader driver whose statuses, answer bytes and reported answer lengths
// come from the fuzz input. It writes no more than the capacity it is given
// but may report any length, and it reads every byte it is handed, so a
// sanitizer sees a length the library got wrong. A call the library should
// never make (a null length, a null buffer with a non-zero length) aborts.
#pragma once

#include "fuzz_input.h"

namespace fuzz {

// The input the driver reads its replies from; set for each run.
void use_driver_input(Input *input);

}  // namespace fuzz
