// The script command: APDUs from a file or standard input, as a card
// terminal script runs them.
#include <array>

#include "calypso.h"
#include "commands.h"
#include "hex.h"
#include "open_reader.h"
#include "output.h"
#include "status_text.h"
#include "talvo_calypso.h"

namespace cli {
namespace {

// Lets run_script connect just the sides that the script talks to.
bool any_line(const std::vector<ScriptLine> &lines, bool to_sam)
{
    for (const ScriptLine &line : lines)
        if (line.to_sam == to_sam)
            return true;
    return false;
}

// Sends the lines; false once one fails or, unless told to go on, answers
// other than 9000. unexpected counts the status words other than 9000.
bool send_lines(const ScriptRequest &request, unsigned &unexpected)
{
    for (const ScriptLine &line : request.lines) {
        const char *who = line.to_sam ? "sam" : "";
        say("%s> %s", who, to_hex(line.apdu).c_str());
        Answer answer;
        if (!(line.to_sam ? exchange_sam_apdu(line.apdu, answer)
                          : exchange_apdu(line.apdu, answer)))
            return false;
        say("%s< %s", who, answer_text(answer).c_str());
        if (answer.sw == kSwSuccess)
            continue;
        // Counted even with keep_going, so that run_script can return a failure although all lines
        // were sent.
        ++unexpected;
        complain("line %u: unexpected status word %s%s", line.number,
                 describe_sw(answer.sw).c_str(),
                 request.keep_going ? "" : "; the script stops here");
        if (!request.keep_going)
            return false;
    }
    return true;
}

}  // namespace

// With a session, SessionSteps is started, closed and released around the lines; without one, this
// function connects and releases the card and the SAM itself.
int run_script(const Options &options, const ScriptRequest &request)
{
    const OpenReader reader(options);
    if (!reader)
        return kExitFailure;
    unsigned unexpected = 0;
    bool ok = false;
    if (request.session) {
        SessionSteps steps({options.key_index, options.key_id, options.key_version});
        const bool opened = steps.start(request.open_read);
        const bool sent = opened && send_lines(request, unexpected);
        if (opened && !sent)
            say("   stopped before the close: the card drops the session's changes");
        // The close is sent only when send_lines returned true. With keep_going, unexpected status
        // words do not prevent it.
        ok = sent && steps.close();
        // release is on the left of && so that it runs even after a failure.
        ok = steps.release() && ok;
    } else {
        const bool card = any_line(request.lines, false);
        const bool sam = any_line(request.lines, true);
        std::array<uint8_t, 8> serial{};
        std::array<uint8_t, 64> atr{};
        uint16_t atr_len = atr.size();
        // A side without lines counts as up, so a script for the SAM alone does not need a card.
        const bool card_up = !card || step("card connection", Side::Card,
                                           [&] { return TALVO_Calypso_Connect(serial.data()); });
        const bool sam_up = card_up && (!sam || step("SAM power-up", Side::Sam, [&] {
                                return TALVO_CalypsoSam_Connect(atr.data(), &atr_len);
                            }));
        ok = card_up && sam_up && send_lines(request, unexpected);
        // Only a side that was asked for and came up is released, and the step stands before && ok
        // so that an earlier failure does not skip it.
        if (card && card_up)
            ok =
                step("card release", Side::Reader, [] { return TALVO_Calypso_Disconnect(); }) && ok;
        if (sam && sam_up)
            ok = step("SAM power-down", Side::Reader,
                      [] { return TALVO_CalypsoSam_Disconnect(); }) &&
                 ok;
    }
    // Three lines run with keep_going, one of them answering 6A82, leave ok true and unexpected at
    // 1: the exit code is a failure.
    return ok && unexpected == 0 ? kExitOk : kExitFailure;
}

}  // namespace cli
