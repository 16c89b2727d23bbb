/*
 * Carries out the commands that show a card's serial number, list readers, send APDUs, read a
 * record or run a secure session, and turns the outcome into an exit code. The commands that talk
 * to a card hold an OpenReader for the whole call and go on only if it opened. The card is
 * released after the exchanges, and a failed release fails the command even when they went well.
 */
#include "commands.h"
#include "calypso.h"

#include "hex.h"
#include "open_reader.h"
#include "output.h"
#include "readers.h"
#include "status_text.h"
#include "talvo_calypso.h"

namespace cli {
namespace {

bool connect(std::array<uint8_t, 8> &serial)
{
    return step("card connection", Side::Card,
                [&] { return TALVO_Calypso_Connect(serial.data()); });
}

bool disconnect()
{
    return step("card release", Side::Reader, [] { return TALVO_Calypso_Disconnect(); });
}

}  // namespace

int run_serial(const Options &options)
{
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect(serial))
        return kExitFailure;
    say("%s", to_hex(serial).c_str());
    return exit_code(disconnect());
}

int run_readers(const std::string &backend)
{
    const std::string title = backend_title(backend);
    std::vector<ReaderInfo> readers;
    if (!step("listing the " + title + " readers", Side::Reader,
              [&] { return list_readers(backend, readers); }))
        return kExitFailure;
    // An empty list is a result, not a failure: the exit code is still kExitOk.
    if (readers.empty())
        say("no %s reader", title.c_str());
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const ReaderInfo &r = readers[i];
        say("%u: %s", static_cast<unsigned>(i), escaped(r.name).c_str());
        if (r.card_present)
            say("   card present, ATR %s", to_hex(r.atr).c_str());
        else
            say("   no card");
    }
    return kExitOk;
}

int run_apdu(const Options &options, const std::vector<Bytes> &apdus)
{
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect(serial))
        return kExitFailure;
    bool ok = true;
    for (const Bytes &cmd : apdus) {
        Answer answer;
        say("> %s", to_hex(cmd).c_str());
        // Only a failed exchange ends the loop. An answer such as 6A82 is printed and the next
        // APDU still goes out.
        if (!exchange_apdu(cmd, answer)) {
            ok = false;
            break;
        }
        say("< %s", answer_text(answer).c_str());
    }
    // disconnect() stands first so that the card is released even when ok is false; the other way
    // round, && would skip it.
    return exit_code(disconnect() && ok);
}

int run_read(const Options &options, const RecordRef &record)
{
    OpenReader reader(options);
    std::array<uint8_t, 8> serial{};
    if (!reader || !connect(serial))
        return kExitFailure;
    Answer answer;
    const RecordAction read{RecordAction::Kind::Read, record.sfi, record.record, {}};
    const bool ok = exchange_apdu(record_apdu(read), answer);
    if (ok)
        say("%s", answer_text(answer).c_str());
    const bool released = disconnect();
    // A refusal is an exchange that worked: ok is true and only the status word tells, so it is
    // tested apart from ok here and in the exit code.
    if (ok && answer.sw != kSwSuccess)
        complain("the card refused the read: status word %s", describe_sw(answer.sw).c_str());
    return exit_code(ok && released && answer.sw == kSwSuccess);
}

int run_session(const Options &options, const SessionRequest &request)
{
    OpenReader reader(options);
    if (!reader)
        return kExitFailure;
    SessionSteps steps({options.key_index, options.key_id, options.key_version});
    const bool opened = steps.start(request.open_read);
    bool ok = opened;
    for (std::size_t i = 0; ok && i < request.actions.size(); ++i) {
        Answer answer;
        ok = steps.run(request.actions[i], answer);
    }
    if (opened && !ok)
        say("   stopped before the close: the card drops the session's changes");
    // After a failed step the close is skipped, but the release below still runs.
    ok = ok && steps.close();
    return exit_code(steps.release() && ok);
}

}  // namespace cli
