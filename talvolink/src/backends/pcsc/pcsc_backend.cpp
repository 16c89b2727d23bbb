// The PC/SC readers as a backend, "pcsc": the context is a PcscReader.
#include <new>

#include "backend.h"
#include "backends/pcsc/pcsc_reader.h"
#include "backends/pcsc/pcsc_readers.h"
#include "backends/pcsc/pcsc_wait.h"

namespace talvolink::pcsc {
namespace {

Status pcsc_open(std::string_view params, Context *ctx)
{
    auto *reader = new (std::nothrow) PcscReader;
    if (reader == nullptr)
        return TALVOLINK_E_PCSC;
    if (const Status s = reader->open(params); s != 0) {
        delete reader;
        return s;
    }
    *ctx = reader;
    return 0;
}

Status pcsc_close(Context ctx)
{
    delete static_cast<PcscReader *>(ctx);
    return 0;
}

}  // namespace

// No raw type B frames: PC/SC readers do not pass them (a reader that speaks
// B-prime to the card itself presents it as an ordinary card).
extern const Backend backend = {
    .name = "pcsc",
    .open = &pcsc_open,
    .close = &pcsc_close,
    .set_config = forward<&PcscReader::set_config>,
    .write_rc_register = forward<&PcscReader::write_rc_register>,
    .control_rf = forward<&PcscReader::control_rf>,
    .b_select_any = forward<&PcscReader::b_select_any>,
    .tclb_attrib = forward<&PcscReader::tclb_attrib>,
    .tclb_halt = forward<&PcscReader::tclb_halt>,
    .tcl_exchange = forward<&PcscReader::tcl_exchange>,
    .tcl_deselect = forward<&PcscReader::tcl_deselect>,
    .card_power_up = forward<&PcscReader::card_power_up>,
    .card_exchange = forward<&PcscReader::card_exchange>,
    .card_power_down = forward<&PcscReader::card_power_down>,
    .b_exchange = nullptr,
    .wait_for_card = forward<&PcscReader::wait_for_card>,
    .cancel_wait = &cancel_wait,
    .list_readers = &list_readers,
    .wait_for_reader_change = &wait_for_reader_change,
};

}  // namespace talvolink::pcsc
