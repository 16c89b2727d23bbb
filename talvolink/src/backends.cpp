// The backends built into this driver: the registration, one row each. A
// driver build that links the object library of backends/NAME has
// TALVOLINK_WITH_NAME defined (talvolink_add_backend), and the table that
// folder defines, talvolink::NAME::backend.
#include "backend.h"

namespace talvolink {

namespace sim {
extern const Backend backend;  // "sim"
}
namespace pcsc {
extern const Backend backend;  // "pcsc"
}

namespace {

// The default first. The build links at least one.
constexpr const Backend *kBackends[] = {
#ifdef TALVOLINK_WITH_SIM
    &sim::backend,
#endif
#ifdef TALVOLINK_WITH_PCSC
    &pcsc::backend,
#endif
};

}  // namespace

std::span<const Backend *const> backends()
{
    return kBackends;
}

}  // namespace talvolink
