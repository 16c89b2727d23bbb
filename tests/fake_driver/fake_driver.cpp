/*
 * Plays the driver's transport functions from a script. A test queues expected calls with their
 * replies; each exported function packs its arguments into a Call, after checking them where it
 * has checks, and take logs it, compares it with the head of the queue and returns the reply.
 * Functions with an answer buffer copy the reply bytes out through deliver when the status is 0.
 * The queue, log, fallback responder and mismatch list are shared by the whole process without
 * locking, so independent tests need a reset between them. Mismatches are collected as text, not
 * raised: a test has to look at errors and pending itself.
 */
#include "fake_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "arguments.h"
#include "talvolink.h"

namespace fake {
namespace {

struct Step {
    Call call;
    Reply reply;
};

// A function-local static is built on first use, so it is ready even when another file's static
// initialiser queues a step. The three accessors below work the same way.
std::deque<Step> &script()
{
    static std::deque<Step> steps;
    return steps;
}

std::vector<Call> &record()
{
    static std::vector<Call> made;
    return made;
}

// An empty function means there is no fallback; take tests for that before calling it.
std::function<Reply(const Call &)> &responder()
{
    static std::function<Reply(const Call &)> answer;
    return answer;
}

std::vector<std::string> &mismatches()
{
    static std::vector<std::string> found;
    return found;
}

// Without a default label the compiler can warn when a new Fn has no case here; the "?" covers
// values outside the enumeration.
const char *name(Fn fn)
{
    switch (fn) {
    case Fn::SetConfig:
        return "TALVO_SetConfig";
    case Fn::WriteRCRegister:
        return "TALVO_WriteRCRegister";
    case Fn::ControlRF:
        return "TALVO_ControlRF";
    case Fn::B_SelectAny:
        return "TALVO_B_SelectAny";
    case Fn::TclB_Attrib:
        return "TALVO_TclB_Attrib";
    case Fn::TclB_Halt:
        return "TALVO_TclB_Halt";
    case Fn::Tcl_Exchange:
        return "TALVO_Tcl_Exchange";
    case Fn::Tcl_Deselect:
        return "TALVO_Tcl_Deselect";
    case Fn::Card_PowerUp_Auto:
        return "TALVO_Card_PowerUp_Auto";
    case Fn::Card_Exchange:
        return "TALVO_Card_Exchange";
    case Fn::Card_PowerDown:
        return "TALVO_Card_PowerDown";
    case Fn::B_Exchange:
        return "TALVO_B_Exchange";
    }
    return "?";
}

// Records the call and returns the scripted reply, or an error reply when
// the call is not the next one expected.
Reply take(Call call)
{
    // Logged before any comparison, so unexpected calls show up in calls() too. It is a copy
    // because the call is still needed for matching and for the messages.
    record().push_back(call);
    // Queued steps go first: with two steps and a responder set, the first two calls use the
    // script and the third reaches the responder.
    if (script().empty() && responder())
        return responder()(call);
    if (script().empty()) {
        mismatches().push_back("unexpected call " + describe(call) + " (script is empty)");
        return {kUnexpectedCall, {}};
    }
    // The step is used up whether or not it matches. With A, B queued, calls X, B give one
    // mismatch and B still matches; calls A, X, B give two, because X takes B's step and B then
    // finds the script empty.
    Step next = std::move(script().front());
    script().pop_front();
    if (!(next.call == call)) {
        mismatches().push_back("call " + describe(call) + " where the script expects " +
                               describe(next.call));
        return {kUnexpectedCall, {}};
    }
    return next.reply;
}

// A call that the driver's argument checks refuse: recorded without its
// bytes, answered with the driver's status, unseen by the script.
int16_t refuse(Call call, int16_t status)
{
    // The script is left alone, so a step queued for this call stays pending.
    call.bytes.clear();
    call.refused = true;
    record().push_back(std::move(call));
    return status;
}

// The capacity an in/out length holds, 0 when it is null.
unsigned capacity_of(const uint16_t *len)
{
    // Used on the refusal path, where the length pointer may itself be the bad argument.
    return len != nullptr ? *len : 0u;
}

// Writes the reply bytes to an answer buffer of the given capacity, as a
// driver would: never more than the capacity.
void deliver(const Reply &reply, uint8_t *ans, uint16_t *ans_len, uint16_t capacity)
{
    // A 20-byte reply to a capacity of 16 is logged as a mismatch, and 16 bytes are still copied.
    if (reply.bytes.size() > capacity)
        mismatches().push_back("script answers " + std::to_string(reply.bytes.size()) +
                               " bytes to a capacity of " + std::to_string(capacity));
    // The minimum is taken as size_t, so a large reply is cut to the capacity before the narrowing
    // cast. The length given back is n unless reported_len is 0 or more, which lets a test report
    // a length that differs from the bytes written.
    const auto n = static_cast<uint16_t>(std::min<std::size_t>(reply.bytes.size(), capacity));
    if (n > 0)
        std::memcpy(ans, reply.bytes.data(), n);
    *ans_len = reply.reported_len >= 0 ? static_cast<uint16_t>(reply.reported_len) : n;
}

std::vector<uint8_t> bytes_of(const uint8_t *p, std::size_t n)
{
    // With n at 0 the pointer is not used, so it may be null.
    return n == 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(p, p + n);
}

}  // namespace

// Replaces any earlier responder; an empty function removes it.
void answer_unscripted(std::function<Reply(const Call &)> answer)
{
    responder() = std::move(answer);
}

void expect(Call call, Reply reply)
{
    script().push_back({std::move(call), std::move(reply)});
}

// The reference is to the live log: later calls add to it and reset empties it.
const std::vector<Call> &calls()
{
    return record();
}
const std::vector<std::string> &errors()
{
    return mismatches();
}
// Above 0 at the end of a test, it means that expected calls were never made.
std::size_t pending()
{
    return script().size();
}

void reset()
{
    script().clear();
    record().clear();
    responder() = nullptr;
    mismatches().clear();
}

// A B_Exchange call with mode 1, timeout 300, frame 0A 1B and capacity 64 reads
// "TALVO_B_Exchange(1, 300) bytes [0A 1B] capacity 64".
std::string describe(const Call &call)
{
    std::string text = name(call.fn);
    text += "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::to_string(call.args[i]);
    }
    text += ") bytes [";
    // Room for a space, two hex digits and the terminator.
    char hex[4];
    for (std::size_t i = 0; i < call.bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : " %02X", call.bytes[i]);
        text += hex;
    }
    text += "] capacity " + std::to_string(call.capacity);
    if (call.refused)
        text += " (refused: arguments the driver does not take)";
    return text;
}

// These builders must lay a Call out exactly as the exported functions below do, or matching
// fails: scalar arguments in args, data sent in bytes, and the in/out length on entry as capacity,
// 0 where the function has none.
Call set_config(uint8_t mode)
{
    return {Fn::SetConfig, {mode}, {}, 0};
}
Call write_rc_register(uint8_t reg, uint8_t value)
{
    return {Fn::WriteRCRegister, {reg, value}, {}, 0};
}
Call control_rf(uint8_t on)
{
    return {Fn::ControlRF, {on}, {}, 0};
}
// The id is an output here, so it is no part of the expected call; the test supplies it as the
// reply's bytes.
Call b_select_any(uint8_t afi)
{
    return {Fn::B_SelectAny, {afi}, {}, 0};
}
// The id travels in bytes, which leaves the cid as the only entry in args.
Call tclb_attrib(std::vector<uint8_t> id, uint8_t cid)
{
    return {Fn::TclB_Attrib, {cid}, std::move(id), 0};
}
Call tclb_halt(std::vector<uint8_t> id)
{
    return {Fn::TclB_Halt, {}, std::move(id), 0};
}
Call tcl_exchange(uint8_t cid, std::vector<uint8_t> cmd, unsigned capacity)
{
    return {Fn::Tcl_Exchange, {cid}, std::move(cmd), capacity};
}
Call tcl_deselect(uint8_t cid)
{
    return {Fn::Tcl_Deselect, {cid}, {}, 0};
}
Call card_power_up(uint8_t slot, unsigned capacity)
{
    return {Fn::Card_PowerUp_Auto, {slot}, {}, capacity};
}
Call card_exchange(uint8_t slot, std::vector<uint8_t> cmd, unsigned capacity)
{
    return {Fn::Card_Exchange, {slot}, std::move(cmd), capacity};
}
Call card_power_down(uint8_t slot)
{
    return {Fn::Card_PowerDown, {slot}, {}, 0};
}
// Mode comes before timeout in args, as in TALVO_B_Exchange; swapping them in one place would
// break the match.
Call b_exchange(std::vector<uint8_t> frame, unsigned capacity, uint8_t mode, uint16_t timeout)
{
    return {Fn::B_Exchange, {mode, timeout}, std::move(frame), capacity};
}

}  // namespace fake

using fake::Fn;
namespace arguments = talvolink::arguments;

extern "C" {

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_SetConfig(uint8_t mode)
{
    return fake::take({Fn::SetConfig, {mode}, {}, 0}).status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_WriteRCRegister(uint8_t reg, uint8_t value)
{
    // The check runs before take, so a refused register uses up no step and the caller gets the
    // check's own status.
    if (const int16_t s = arguments::check_register(reg); s != 0)
        return fake::refuse({Fn::WriteRCRegister, {reg, value}, {}, 0}, s);
    return fake::take({Fn::WriteRCRegister, {reg, value}, {}, 0}).status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_ControlRF(uint8_t on)
{
    return fake::take({Fn::ControlRF, {on}, {}, 0}).status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_SelectAny(uint8_t afi, uint8_t id[12])
{
    if (const int16_t s = arguments::check_type_b_id(id); s != 0)
        return fake::refuse({Fn::B_SelectAny, {afi}, {}, 0}, s);
    const fake::Reply reply = fake::take({Fn::B_SelectAny, {afi}, {}, 0});
    if (reply.status == 0) {
        // This function has no length argument, so deliver's count goes to a throwaway variable. A
        // reply shorter than 12 bytes leaves the rest of id as it was.
        uint16_t n = 0;
        fake::deliver(reply, id, &n, 12);
    }
    return reply.status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Attrib(const uint8_t id[12], uint8_t cid)
{
    // Has to come before bytes_of, which reads 12 bytes through id.
    if (const int16_t s = arguments::check_attrib(id, cid); s != 0)
        return fake::refuse({Fn::TclB_Attrib, {cid}, {}, 0}, s);
    return fake::take({Fn::TclB_Attrib, {cid}, fake::bytes_of(id, 12), 0}).status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_TclB_Halt(const uint8_t id[12])
{
    if (const int16_t s = arguments::check_type_b_id(id); s != 0)
        return fake::refuse({Fn::TclB_Halt, {}, {}, 0}, s);
    return fake::take({Fn::TclB_Halt, {}, fake::bytes_of(id, 12), 0}).status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Exchange(uint8_t cid, const uint8_t *cmd,
                                                        uint16_t cmd_len, uint8_t *ans,
                                                        uint16_t *ans_len)
{
    if (const int16_t s = arguments::check_apdu(cmd, cmd_len, ans, ans_len); s != 0)
        return fake::refuse({Fn::Tcl_Exchange, {cid}, {}, fake::capacity_of(ans_len)}, s);
    // Read before the reply is delivered, because deliver overwrites *ans_len with the answer's
    // length.
    const uint16_t capacity = *ans_len;
    const fake::Reply reply =
        fake::take({Fn::Tcl_Exchange, {cid}, fake::bytes_of(cmd, cmd_len), capacity});
    // On any other status, ans and *ans_len keep what the caller put there.
    if (reply.status == 0)
        fake::deliver(reply, ans, ans_len, capacity);
    return reply.status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Tcl_Deselect(uint8_t cid)
{
    return fake::take({Fn::Tcl_Deselect, {cid}, {}, 0}).status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerUp_Auto(uint8_t slot, uint8_t *atr,
                                                             uint16_t *atr_len)
{
    if (const int16_t s = arguments::check_atr(atr, atr_len); s != 0)
        return fake::refuse({Fn::Card_PowerUp_Auto, {slot}, {}, fake::capacity_of(atr_len)}, s);
    const uint16_t capacity = *atr_len;
    // No data goes to the card, so a match rests on the slot and the capacity of the ATR buffer.
    const fake::Reply reply = fake::take({Fn::Card_PowerUp_Auto, {slot}, {}, capacity});
    if (reply.status == 0)
        fake::deliver(reply, atr, atr_len, capacity);
    return reply.status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_Exchange(uint8_t slot, const uint8_t *cmd,
                                                         uint16_t cmd_len, uint8_t *ans,
                                                         uint16_t *ans_len)
{
    if (const int16_t s = arguments::check_apdu(cmd, cmd_len, ans, ans_len); s != 0)
        return fake::refuse({Fn::Card_Exchange, {slot}, {}, fake::capacity_of(ans_len)}, s);
    const uint16_t capacity = *ans_len;
    const fake::Reply reply =
        fake::take({Fn::Card_Exchange, {slot}, fake::bytes_of(cmd, cmd_len), capacity});
    if (reply.status == 0)
        fake::deliver(reply, ans, ans_len, capacity);
    return reply.status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_Card_PowerDown(uint8_t slot)
{
    return fake::take({Fn::Card_PowerDown, {slot}, {}, 0}).status;
}

TALVOLINK_API int16_t TALVOLINK_CALL TALVO_B_Exchange(const uint8_t *frame, uint16_t frame_len,
                                                      uint8_t *ans, uint16_t *ans_len, uint8_t mode,
                                                      uint16_t timeout)
{
    if (const int16_t s = arguments::check_frame(frame, frame_len, ans, ans_len); s != 0)
        return fake::refuse({Fn::B_Exchange, {mode, timeout}, {}, fake::capacity_of(ans_len)}, s);
    const uint16_t capacity = *ans_len;
    // The timeout is only passed on for logging and matching; nothing in this function waits for
    // it.
    const fake::Reply reply =
        fake::take({Fn::B_Exchange, {mode, timeout}, fake::bytes_of(frame, frame_len), capacity});
    if (reply.status == 0)
        fake::deliver(reply, ans, ans_len, capacity);
    return reply.status;
}

}  // extern "C"
