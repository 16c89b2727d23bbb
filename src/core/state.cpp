#include "core/state.h"

namespace talvo {

constinit CalypsoState g_state{};

}  // namespace talvo
