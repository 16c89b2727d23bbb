// The simulated reader through the driver's own functions: the virtual
// card on every channel (T=CL, B-prime frames, a contact slot) and the
// virtual SAM, on arbitrary APDUs and frames, with the simulator's faults.
// Bytes of the last answer can be relayed into the next command, so that
// challenges and signatures can pass between card and SAM.
#include <array>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "talvolink.h"
#include "talvolink_sim.h"

namespace {

using Buffer = std::vector<uint8_t>;

struct Run {
    fuzz::Input &in;
    std::array<uint8_t, TALVOLINK_TYPE_B_ID_SIZE> id{};
    Buffer last;  // the last answer received
};

void need(bool condition)
{
    if (!condition)
        std::abort();
}

// A command or frame of up to 300 bytes from the input, with a slice of the
// last answer copied over part of it when the input asks for it.
Buffer command(Run &run)
{
    const uint8_t b = run.in.byte();
    const std::size_t n = b == 0xFF ? run.in.u16() % 301 : b;
    Buffer cmd(n);
    run.in.fill(cmd);
    if (run.in.byte() == 0x52 && !run.last.empty() && !cmd.empty()) {
        const std::size_t to = run.in.byte() % cmd.size();
        const std::size_t from = run.in.byte() % run.last.size();
        const std::size_t k =
            std::min({std::size_t{run.in.byte()}, cmd.size() - to, run.last.size() - from});
        std::copy_n(run.last.begin() + static_cast<std::ptrdiff_t>(from), k,
                    cmd.begin() + static_cast<std::ptrdiff_t>(to));
    }
    return cmd;
}

uint16_t capacity(fuzz::Input &in)
{
    const uint8_t b = in.byte();
    return b == 0xFF ? in.u16() : static_cast<uint16_t>(b + 2);
}

// Calls an exchange with a buffer of exactly the capacity and keeps the answer.
template <typename Exchange>
void exchange(Run &run, Exchange transmit)
{
    const uint16_t cap = capacity(run.in);
    const bool one_buffer = run.in.byte() == 0x01;
    Buffer cmd = command(run);
    Buffer ans(one_buffer ? std::max<std::size_t>(cap, cmd.size()) : cap);
    if (one_buffer)
        std::copy(cmd.begin(), cmd.end(), ans.begin());
    uint16_t len = cap;
    const uint8_t *out = one_buffer ? ans.data() : cmd.data();
    const int16_t s = transmit(out, static_cast<uint16_t>(cmd.size()), ans.data(), &len);
    // A status the driver names also has a meaning.
    need((TALVOLINK_StatusName(s) == nullptr) == (TALVOLINK_StatusMeaning(s) == nullptr));
    if (s == 0) {
        need(len <= cap);
        run.last.assign(ans.begin(), ans.begin() + len);
    }
}

void fault(fuzz::Input &in)
{
    switch (in.byte() % 9) {
    case 0:
        TALVOSIM_PlaceCard(in.byte() % 4, in.byte() % 5);
        break;
    case 1:
        TALVOSIM_ForceStatusWord(in.byte() & 1, in.byte(), in.byte(), in.u16());
        break;
    case 2:
        TALVOSIM_DeferAnswer(in.flag() ? 0x8A : 0x8E);
        break;
    case 3:
        TALVOSIM_WrongCardSignature(in.flag());
        break;
    case 4:
        TALVOSIM_RemoveCardAfter(in.byte());
        break;
    case 5:
        TALVOLINK_FailCall(in.byte() % 8, static_cast<int16_t>(in.u16()));
        break;
    case 6:
        if (in.flag())
            TALVOLINK_Close();
        else
            TALVOLINK_Open("sim");
        break;
    case 7: {
        std::array<uint8_t, 16> key{};
        const uint8_t target = in.byte() & 1;
        in.fill(key);
        TALVOSIM_SetMasterKey(target, key.data());
        break;
    }
    case 8: {
        std::array<uint8_t, TALVOSIM_RECORD_SIZE> record{};
        TALVOSIM_PeekRecord(in.byte(), in.byte(), record.data());
        std::array<uint8_t, 8> serial{};
        TALVOSIM_CardSerial(serial.data());
        break;
    }
    }
}

void call(Run &run)
{
    fuzz::Input &in = run.in;
    switch (in.byte() % 13) {
    case 0:
        TALVO_SetConfig(in.byte() % 4);
        break;
    case 1:
        TALVO_WriteRCRegister(in.byte(), in.byte());
        break;
    case 2:
        TALVO_ControlRF(in.byte() & 1);
        break;
    case 3:
        TALVO_B_SelectAny(in.byte(), run.id.data());
        break;
    case 4:
    case 5: {
        std::array<uint8_t, TALVOLINK_TYPE_B_ID_SIZE> id = run.id;
        if (in.byte() == 0xA5)
            in.fill(id);
        if (in.flag())
            TALVO_TclB_Halt(id.data());
        else
            TALVO_TclB_Attrib(id.data(), in.flag() ? TALVOLINK_CID_ONE_CARD : in.byte());
        break;
    }
    case 6: {
        const uint8_t cid = in.flag() ? TALVOLINK_CID_ONE_CARD : in.byte();
        exchange(run, [cid](const uint8_t *cmd, uint16_t n, uint8_t *ans, uint16_t *len) {
            return TALVO_Tcl_Exchange(cid, cmd, n, ans, len);
        });
        break;
    }
    case 7:
        TALVO_Tcl_Deselect(in.flag() ? TALVOLINK_CID_ONE_CARD : in.byte());
        break;
    case 8: {
        const uint8_t slot = in.byte() % 6;
        const uint16_t cap = capacity(in);
        Buffer atr(cap);
        uint16_t len = cap;
        if (TALVO_Card_PowerUp_Auto(slot, atr.data(), &len) == 0)
            need(len <= cap);
        break;
    }
    case 9: {
        const uint8_t slot = in.byte() % 6;
        exchange(run, [slot](const uint8_t *cmd, uint16_t n, uint8_t *ans, uint16_t *len) {
            return TALVO_Card_Exchange(slot, cmd, n, ans, len);
        });
        break;
    }
    case 10:
        TALVO_Card_PowerDown(in.byte() % 6);
        break;
    case 11: {
        const uint8_t mode = in.byte() == 0x77 ? in.byte() : TALVOLINK_B_MODE_CRC;
        exchange(run, [mode](const uint8_t *frame, uint16_t n, uint8_t *ans, uint16_t *len) {
            return TALVO_B_Exchange(frame, n, ans, len, mode, TALVOLINK_B_TIMEOUT_LONGEST);
        });
        break;
    }
    case 12:
        fault(in);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    // Every run starts from the simulator's factory state.
    TALVOSIM_Reset();
    TALVOLINK_Open("sim");
    fuzz::Input in(data, size);
    Run run{in, {}, {}};
    for (int calls = 0; calls < 64 && !in.empty(); ++calls)
        call(run);
    TALVOLINK_Close();
    return 0;
}
