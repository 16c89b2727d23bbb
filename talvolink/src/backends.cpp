// The backends built into this driver.
#include "backend.h"

namespace talvolink {
namespace {

// The build enables at least one.
constexpr const Backend *kBackends[] = {
#if TALVOLINK_WITH_SIM
    &sim_backend,
#endif
#if TALVOLINK_WITH_PCSC
    &pcsc_backend,
#endif
};

}  // namespace

std::span<const Backend *const> backends() { return kBackends; }

}  // namespace talvolink
