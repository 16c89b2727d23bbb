#include "card_app.h"

#include "card_steps.h"
#include "output.h"
#include "status_text.h"

namespace cli {

bool identify_application(CardApp &app)
{
    Answer answer;
    const Bytes apdu(dump::kSelectApplication.begin(), dump::kSelectApplication.end());
    if (!exchange_apdu(apdu, answer))
        return false;
    if (answer.sw != kSwSuccess) {
        complain("the card refused SELECT APPLICATION: status word %s",
                 describe_sw(answer.sw).c_str());
        return false;
    }
    dump::Fci fci;
    if (const std::string error = dump::parse_fci(answer.data, fci); !error.empty()) {
        complain("SELECT APPLICATION: %s", error.c_str());
        return false;
    }
    app.revision = dump::revision_of(fci.startup);
    if (app.revision == 0) {
        complain("the card's application type is 00: not a Calypso application");
        return false;
    }
    app.app_type = fci.startup[2];
    app.fci = fci;
    app.cla = dump::class_of(app.revision);
    app.sv_cla = app.revision >= 3 ? kClassIso : kClassStoredValue;
    return true;
}

bool read_df_keys(const CardApp &app, dump::DfInfo &df)
{
    const auto select = dump::select_current_df(app.cla);
    const Bytes apdu(select.begin(), select.end());
    Answer answer;
    if (!exchange_apdu(apdu, answer))
        return false;
    if (answer.sw != kSwSuccess) {
        complain("the card refused SELECT FILE of the current DF: status word %s",
                 describe_sw(answer.sw).c_str());
        return false;
    }
    // The revision matters here because it moves the place of the LID.
    if (const std::string error = dump::parse_df_fcp(answer.data, app.revision, df);
        !error.empty()) {
        complain("SELECT FILE of the current DF: %s", error.c_str());
        return false;
    }
    return true;
}

}  // namespace cli
