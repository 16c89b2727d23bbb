// What the stored value and PIN commands need to know of the card: its
// revision and application type, from the FCI as dump reads it, hence the
// class of their commands; and the DF's keys.
#pragma once

#include <cstdint>

#include "calypso.h"
#include "card_dump.h"

namespace cli {

struct CardApp {
    unsigned revision = 3;
    uint8_t app_type = 0;
    uint8_t cla = 0x00;     // ordinary and PIN commands: 94 before revision 3
    uint8_t sv_cla = 0x00;  // SV GET, RELOAD, DEBIT: FA before revision 3
    dump::Fci fci;
};

// SELECT APPLICATION again (the card connected), its FCI decoded; false
// (said once) when the card cannot be reached, refuses, or gives no FCI.
bool identify_application(CardApp &app);

// SELECT FILE of the current DF: the KIF and KVC of key indexes 1 to 3.
bool read_df_keys(const CardApp &app, dump::DfInfo &df);

}  // namespace cli
