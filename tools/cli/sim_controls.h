// The simulated reader's settings and faults (talvolink_sim.h), looked up in
// the driver at run time: a driver built without the simulator, or another
// maker's, lacks them, and the tool must still load beside it.
#pragma once

#include <string_view>

#include "talvolink_sim.h"

namespace cli {

// The simulated reader, with or without parameters ("sim", "sim:card=PATH").
inline bool is_simulator(std::string_view reader)
{
    return reader == "sim" || reader.starts_with("sim:");
}

// The simulated reader playing a tap schedule ("sim:taps=PATH").
inline bool plays_taps(std::string_view reader)
{
    return reader.starts_with("sim:taps=");
}

struct SimControls {
    decltype(&TALVOSIM_Reset) reset;
    decltype(&TALVOSIM_PlaceCard) place_card;
    decltype(&TALVOSIM_RemoveCardAfter) remove_card_after;
    decltype(&TALVOSIM_ForceStatusWord) force_status_word;
    decltype(&TALVOSIM_DeferAnswer) defer_answer;
    decltype(&TALVOSIM_WrongCardSignature) wrong_card_signature;
    decltype(&TALVOSIM_SetMasterKey) set_master_key;
    decltype(&TALVOSIM_CardSerial) card_serial;
};

// The driver's simulator controls, or null (with a message on standard
// error) when the driver has none.
const SimControls *sim_controls();
// The same without the message.
const SimControls *find_sim_controls();

}  // namespace cli
