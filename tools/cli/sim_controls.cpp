/*
 * Looks up the simulator's functions by name in the driver already loaded in the process and keeps
 * them in one static table. The lookup runs once, on first use, and both public functions share
 * its result; a later change of driver is not seen.
 */
#include "sim_controls.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace cli {
namespace {

void *driver_symbol(const char *name)
{
#if defined(_WIN32)
    HMODULE driver = GetModuleHandleA("talvolink.dll");
    return driver != nullptr ? reinterpret_cast<void *>(GetProcAddress(driver, name)) : nullptr;
#else
    return dlsym(RTLD_DEFAULT, name);
#endif
}

template <typename Fn>
bool find(Fn &fn, const char *name)
{
    fn = reinterpret_cast<Fn>(driver_symbol(name));
    return fn != nullptr;
}

// The chain stops at the first missing name and leaves the later pointers null, so one absent
// function makes find_sim_controls withhold the whole table.
bool find_all(SimControls &c)
{
    return find(c.reset, "TALVOSIM_Reset") && find(c.place_card, "TALVOSIM_PlaceCard") &&
           find(c.remove_card_after, "TALVOSIM_RemoveCardAfter") &&
           find(c.force_status_word, "TALVOSIM_ForceStatusWord") &&
           find(c.defer_answer, "TALVOSIM_DeferAnswer") &&
           find(c.wrong_card_signature, "TALVOSIM_WrongCardSignature") &&
           find(c.set_master_key, "TALVOSIM_SetMasterKey") &&
           find(c.card_serial, "TALVOSIM_CardSerial");
}

}  // namespace

const SimControls *find_sim_controls()
{
    static SimControls controls{};
    static const bool found = find_all(controls);
    return found ? &controls : nullptr;
}

const SimControls *sim_controls()
{
    const SimControls *controls = find_sim_controls();
    if (controls == nullptr)
        std::fprintf(stderr,
                     "talvo-calypso: this driver has no simulated reader controls (TALVOSIM_*)\n");
    return controls;
}

}  // namespace cli
