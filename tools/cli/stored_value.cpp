/*
 * Reads, reloads and debits a Calypso card's stored value, with the SAM signing each change. An
 * operation starts with SV GET, whose answer is kept whole in SvState because the SAM needs it to
 * prepare the card's command; the card then carries out that command, and the SAM checks the
 * signature it returns. Outside a session that signature is in the command's answer; inside one it
 * comes with the close answer. run_paid_session also runs record actions and a PIN check for the
 * session command, and chooses between the library's open and close and those done by hand.
 */
#include "stored_value.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>

#include "calypso.h"
#include "card_app.h"
#include "command.h"
#include "fields.h"
#include "hex.h"
#include "json_documents.h"
#include "open_reader.h"
#include "output.h"
#include "pin.h"
#include "status_text.h"
#include "sv_log.h"
#include "talvo_calypso.h"

namespace cli {
namespace {

// Used for three things that have to agree: the Le of the command outside a session, the length of
// its answer, and the entry looked for in the close answer, which is one byte longer.
constexpr std::size_t kSvSignatureLoSize = 3;
constexpr std::size_t kPrepareAnswerSize = 11;  // c0 c1 c2, SAM TNum (3), SignatureHi (5)
// The date and time written in the logs: the tool has no clock of the
// card's network, so none.
constexpr std::array<uint8_t, 2> kDate = {0x00, 0x00};
constexpr std::array<uint8_t, 2> kTime = {0x00, 0x00};

enum class SvFor { Reload, Debit };

// Writes the low size bytes of the two's complement, highest byte first: -100 in 2 bytes is FF 9C.
// The shift is done on the unsigned value. Higher bytes are dropped without notice, so the caller
// must keep the value within size bytes.
void put_signed(Bytes &out, int32_t value, std::size_t size)
{
    for (std::size_t i = size; i-- > 0;)
        out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
}

// What SV GET answered.
struct SvState {
    Bytes header;  // INS P1 P2 Le, as the SAM takes it
    Bytes answer;  // data and status word
    uint8_t kvc = 0;
    uint16_t transaction_number = 0;
    int32_t balance = 0;
};

std::string log_text(const SvLogEntry &e)
{
    char text[200];
    std::snprintf(
        text, sizeof text,
        "date %02X%02X, time %02X%02X, amount %+d, balance %d, KVC %02X, SAM %02X%02X%02X%02X, "
        "SAM transaction number %u, SV transaction number %u",
        e.date[0], e.date[1], e.time[0], e.time[1], e.amount, e.balance, e.kvc, e.sam[0], e.sam[1],
        e.sam[2], e.sam[3], e.sam_transaction_number, e.sv_transaction_number);
    return text;
}

// A refusal told as the step's line and once on standard error.
bool refused(SessionSteps &steps, const char *what, uint16_t sw, const char *why = "")
{
    const std::string text = describe_sw(sw);
    say("%u. %s refused: SW %s", steps.next_number(), what, text.c_str());
    complain("%s refused: status word %s%s", what, text.c_str(), why);
    // The result is false in every case, so that a caller can report and fail in one return
    // statement.
    return false;
}

// True does not mean that the SAM accepted the command: the callers still have to look at the
// answer's status word.
bool sam_command(const Bytes &apdu, Answer &answer)
{
    return exchange_sam_apdu(apdu, answer);
}

// SV GET for a reload (P2 07, 33 bytes) or a debit (P2 09, 30 bytes).
bool sv_get(SessionSteps &steps, const CardApp &app, SvFor use, SvState &state)
{
    const bool reload = use == SvFor::Reload;
    // Serves both as the command's Le and as the exact length expected of the answer: 21 hex is 33
    // bytes, 1E is 30.
    const uint8_t le = reload ? 0x21 : 0x1E;
    const Bytes apdu = {app.sv_cla, kInsSvGet, 0x00, static_cast<uint8_t>(reload ? 0x07 : 0x09),
                        le};
    Answer answer;
    if (!steps.exchange(apdu, answer))
        return false;
    const char *what = reload ? "SV GET (for a reload)" : "SV GET (for a debit)";
    if (answer.sw != kSwSuccess)
        return refused(steps, what, answer.sw,
                       answer.sw == kSwNoFunction ? ": the card has no stored value" : "");
    // The fixed offsets read below go up to byte 10, and the SAM is given the whole answer, so no
    // other length is accepted.
    if (answer.data.size() != le) {
        complain("%s: %u bytes of answer, expected %u", what,
                 static_cast<unsigned>(answer.data.size()), le);
        return false;
    }
    // Leaves out the class byte, so 4 of the command's 5 bytes are kept. With the status word put
    // back after the data, answer holds 35 bytes for a reload and 32 for a debit.
    state.header.assign(apdu.begin() + 1, apdu.end());
    state.answer = answer.data;
    state.answer.push_back(static_cast<uint8_t>(answer.sw >> 8));
    state.answer.push_back(static_cast<uint8_t>(answer.sw));
    const std::span d(answer.data);
    // Byte 0 is the KVC of the key for this use, bytes 1 and 2 the transaction number, bytes 8 to
    // 10 the balance, which is signed.
    state.kvc = d[0];
    state.transaction_number = static_cast<uint16_t>(unsigned_bytes(d.subspan(1, 2)));
    state.balance = signed_bytes(d.subspan(8, 3));
    return true;
}

void tell_state(SessionSteps &steps, const SvState &state)
{
    say("%u. Stored value: balance %d, SV transaction number %u", steps.next_number(),
        state.balance, state.transaction_number);
}

// What SV PREPARE gave: P1, P2 and data byte 0 of the card's command, the
// SAM's transaction number and SignatureHi.
struct Prepared {
    std::array<uint8_t, kPrepareAnswerSize> bytes{};
};

// The SV command's data from byte 1 up to the SAM's part: reload date(2)
// free1 KVC free2 amount(3) time(2); debit amount(2) date(2) time(2) KVC.
Bytes partial_data(SvFor use, const SvState &state, int32_t amount)
{
    // Built once and used twice: prepare gives these bytes to the SAM and sv_command sends them to
    // the card, so both must get the same ones. A reload has 10 of them, a debit 7.
    Bytes d;
    if (use == SvFor::Reload) {
        d.insert(d.end(), kDate.begin(), kDate.end());
        d.push_back(0x00);
        d.push_back(state.kvc);
        d.push_back(0x00);
        put_signed(d, amount, 3);
        d.insert(d.end(), kTime.begin(), kTime.end());
    } else {
        put_signed(d, -amount, 2);  // a debit carries the negative amount
        d.insert(d.end(), kDate.begin(), kDate.end());
        d.insert(d.end(), kTime.begin(), kTime.end());
        d.push_back(state.kvc);
    }
    return d;
}

// Has the SAM compute its part of the card's command. The data is the SV GET header and answer,
// the start of the command to come, then the partial data: 4 + 35 + 5 + 10 = 54 bytes for a
// reload, 4 + 32 + 5 + 7 = 48 for a debit. state must therefore come from an SV GET for the same
// use.
bool prepare(SessionSteps &steps, SvFor use, const SvState &state, const Bytes &partial,
             Prepared &prepared)
{
    const bool reload = use == SvFor::Reload;
    const uint8_t ins = reload ? kInsSvReload : kInsSvDebit;
    const uint8_t lc = reload ? 0x17 : 0x14;
    Bytes data = state.header;
    data.insert(data.end(), state.answer.begin(), state.answer.end());
    // P1, P2 and data byte 0 go in as zeros; their real values come back as the first three bytes
    // of the SAM's answer. lc is already the length of the finished card command, not of what is
    // known so far.
    data.insert(data.end(), {ins, 0x00, 0x00, lc, 0x00});
    data.insert(data.end(), partial.begin(), partial.end());
    const Bytes apdu = apdu_of({kSamClass, reload ? kInsPrepareLoad : kInsPrepareDebit, 0x01, 0xFF,
                                static_cast<uint8_t>(data.size())},
                               data);
    Answer answer;
    if (!sam_command(apdu, answer))
        return false;
    const char *what = reload ? "SV PREPARE LOAD" : "SV PREPARE DEBIT";
    if (answer.sw != kSwSuccess)
        return refused(steps, what, answer.sw, " (by the SAM)");
    // Checked before the copy, since prepared.bytes has room for exactly this many.
    if (answer.data.size() != kPrepareAnswerSize) {
        complain("%s: %u bytes of answer, expected %u", what,
                 static_cast<unsigned>(answer.data.size()),
                 static_cast<unsigned>(kPrepareAnswerSize));
        return false;
    }
    std::copy(answer.data.begin(), answer.data.end(), prepared.bytes.begin());
    say("%u. SV %s prepared by the SAM: SAM transaction number %u", steps.next_number(),
        reload ? "reload" : "debit", unsigned_bytes(std::span(prepared.bytes).subspan(3, 3)));
    return true;
}

// The card's SV RELOAD or SV DEBIT; outside a session with Le 03.
Bytes sv_command(SvFor use, const CardApp &app, const Bytes &partial, const Prepared &p,
                 const Bytes &sam_atr, bool in_session)
{
    // Lc counts data byte 0, the partial data, the SAM's serial number (4), its transaction number
    // (3) and SignatureHi (5): 1 + 10 + 4 + 3 + 5 = 23, or 17 hex, for a reload, and 1 + 7 + 4 + 3
    // + 5 = 20, or 14 hex, for a debit. A change to partial_data has to be carried over here and
    // in prepare.
    const bool reload = use == SvFor::Reload;
    Bytes apdu = {app.sv_cla, reload ? kInsSvReload : kInsSvDebit,        p.bytes[0],
                  p.bytes[1], static_cast<uint8_t>(reload ? 0x17 : 0x14), p.bytes[2]};
    apdu.insert(apdu.end(), partial.begin(), partial.end());
    // The SAM's serial number: the 4 bytes of its answer to reset before 82 90 00.
    std::array<uint8_t, 4> serial{};
    // Counted from the end, so the length of what precedes does not matter: of the last 7 bytes,
    // the first 4 are taken. With fewer than 7 bytes the serial number stays at zeros.
    if (sam_atr.size() >= 7)
        std::copy(sam_atr.end() - 7, sam_atr.end() - 3, serial.begin());
    apdu.insert(apdu.end(), serial.begin(), serial.end());
    apdu.insert(apdu.end(), p.bytes.begin() + 3, p.bytes.end());  // SAM TNum, SignatureHi
    if (!in_session)
        apdu.push_back(kSvSignatureLoSize);
    return apdu;
}

// Does not go through refused, because the line it prints also shows the signature that was turned
// down. Success prints nothing here; the callers put the check in their own closing line.
bool sv_check(SessionSteps &steps, std::span<const uint8_t> signature_lo)
{
    const Bytes apdu =
        apdu_of({kSamClass, kInsSvCheck, 0x00, 0x00, static_cast<uint8_t>(signature_lo.size())},
                signature_lo);
    Answer answer;
    if (!sam_command(apdu, answer))
        return false;
    if (answer.sw != kSwSuccess) {
        const std::string text = describe_sw(answer.sw);
        say("%u. SV signature %s refused by the SAM: SW %s", steps.next_number(),
            to_hex(signature_lo).c_str(), text.c_str());
        complain("the SAM refused the card's SV signature: status word %s", text.c_str());
        return false;
    }
    return true;
}

// The records of a log file, read one by one until the card has no more.
bool tell_log(SessionSteps &steps, const CardApp &app, uint8_t sfi, bool reload,
              std::vector<Bytes> &records)
{
    // Keeps the reason why reading stopped; it is used only when no record at all was read.
    uint16_t stop = kSwRecordNotFound;
    for (unsigned n = 1; n <= 255; ++n) {
        // The record number is P1, hence the limit of 255. P2 holds the SFI in its upper five bits
        // and 4 below, for a read of the one record P1 names: SFI 01 gives 0C.
        const Bytes apdu = {app.cla, kInsReadRecord, static_cast<uint8_t>(n),
                            static_cast<uint8_t>(sfi << 3 | 0x04), 0x00};
        Answer answer;
        if (!steps.exchange(apdu, answer))
            return false;
        if (answer.sw != kSwSuccess) {
            stop = answer.sw;
            break;
        }
        records.push_back(answer.data);
    }
    const char *name = reload ? "Reload log" : "Debit log";
    if (records.empty()) {
        say("%u. %s (SFI %02X): none read, SW %s", steps.next_number(), name, sfi,
            describe_sw(stop).c_str());
        // A missing first record just means an empty log; another status word there makes the
        // command fail. Once a record has been read, any status word simply ends the list.
        return stop == kSwRecordNotFound;
    }
    say("%u. %s (SFI %02X), %u record%s:", steps.next_number(), name, sfi,
        static_cast<unsigned>(records.size()), records.size() == 1 ? "" : "s");
    const std::size_t size = reload ? kReloadLogSize : kDebitLogSize;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Bytes &r = records[i];
        const std::optional<SvLogEntry> entry = sv_log_entry(r, reload);
        // The length is tested before the entry, so a short record is shown in hex and not
        // reported as empty.
        if (r.size() < size)
            say("   %u: %s (too short for a log)", static_cast<unsigned>(i + 1), to_hex(r).c_str());
        else if (!entry)
            say("   %u: empty", static_cast<unsigned>(i + 1));
        else
            say("   %u: %s", static_cast<unsigned>(i + 1), log_text(*entry).c_str());
    }
    return true;
}

// Outside a session: SV GET, SV PREPARE, the SV command with Le 03, SV CHECK.
bool sv_operation(SessionSteps &steps, const CardApp &app, SvFor use, int32_t amount)
{
    // Each step needs the one before: the SAM prepares from the SV GET answer, the card's command
    // carries what the SAM prepared, and the signature checked is the one the card answers. A
    // failure returns at once, after its message.
    SvState state;
    if (!sv_get(steps, app, use, state))
        return false;
    tell_state(steps, state);
    // Decided before the SAM is asked to prepare anything. The whole balance may be spent: with
    // 50, a debit of 50 leaves 0, and one of 51 is turned away.
    if (use == SvFor::Debit && state.balance - amount < 0) {
        complain("a debit of %d would take the balance %d below zero: nothing debited", amount,
                 state.balance);
        return false;
    }
    // The balance is held in 3 signed bytes, hence the ceiling. Both terms are at most 8388607, so
    // their sum fits easily in an int32_t.
    if (use == SvFor::Reload && state.balance + amount > kMaxReload) {
        complain("a reload of %d would take the balance %d above %d: nothing reloaded", amount,
                 state.balance, kMaxReload);
        return false;
    }
    const Bytes partial = partial_data(use, state, amount);
    Prepared prepared;
    if (!prepare(steps, use, state, partial, prepared))
        return false;
    Answer answer;
    if (!steps.exchange(sv_command(use, app, partial, prepared, steps.sam_atr(), false), answer))
        return false;
    const char *what = use == SvFor::Reload ? "SV RELOAD" : "SV DEBIT";
    if (answer.sw != kSwSuccess)
        return refused(steps, what, answer.sw);
    if (answer.data.size() != kSvSignatureLoSize) {
        complain("%s: %u bytes of answer, expected %u", what,
                 static_cast<unsigned>(answer.data.size()),
                 static_cast<unsigned>(kSvSignatureLoSize));
        return false;
    }
    if (!sv_check(steps, answer.data))
        return false;
    // Worked out from the balance SV GET gave, not read back from the card.
    const int32_t after = state.balance + (use == SvFor::Reload ? amount : -amount);
    say("%u. %s %d: balance %d -> %d, SV signature %s checked by the SAM", steps.next_number(),
        use == SvFor::Reload ? "Reloaded" : "Debited", amount, state.balance, after,
        to_hex(answer.data).c_str());
    return true;
}

int run_outside(const Options &options, SvFor use, int32_t amount)
{
    OpenReader reader(options);
    if (!reader)
        return kExitFailure;
    SessionSteps steps({options.key_index, options.key_id, options.key_version});
    CardApp app;
    const bool ok = steps.sam_up() && steps.card_up() && identify_application(app) &&
                    steps.sam_diversified_only() && sv_operation(steps, app, use, amount);
    // release is evaluated first, so it runs even when an earlier step failed; either failure
    // gives the failing exit code.
    return exit_code(steps.release() && ok);
}

// The postponed SV signature in the close answer's data: entries of a length
// byte (itself included) and its bytes; the SV one is 04 SignatureLo(3).
bool postponed_signature(const Bytes &postponed, std::array<uint8_t, 3> &signature)
{
    // Goes from one length byte to the next. In 03 11 22 04 A1 B2 C3, the entry at 0 has length 3
    // and is passed over; the one at 3 has length 4, and A1 B2 C3 is copied. The first entry of
    // that length is taken.
    for (std::size_t i = 0; i < postponed.size();) {
        const std::size_t len = postponed[i];
        // A length of 0 would keep the loop at the same place for ever, and one that runs past the
        // end would read outside the data.
        if (len == 0 || i + len > postponed.size())
            return false;
        if (len == 1 + kSvSignatureLoSize) {
            std::copy_n(postponed.begin() + static_cast<std::ptrdiff_t>(i + 1), signature.size(),
                        signature.begin());
            return true;
        }
        i += len;
    }
    return false;
}

// In the session opened by hand: SV GET, SV PREPARE DEBIT, SV DEBIT without
// Le (answer 6200: the signature comes with the close).
bool debit_in_session(SessionSteps &steps, const CardApp &app, int32_t amount, SvState &state)
{
    // state belongs to the caller, which needs the balance and transaction number again after the
    // close to report the debit.
    if (!sv_get(steps, app, SvFor::Debit, state))
        return false;
    tell_state(steps, state);
    // The session is already open here; returning false makes run_paid_session skip the close, so
    // nothing done in the session is kept.
    if (state.balance - amount < 0) {
        complain("a debit of %d would take the balance %d below zero: nothing debited", amount,
                 state.balance);
        return false;
    }
    const Bytes partial = partial_data(SvFor::Debit, state, amount);
    Prepared prepared;
    if (!prepare(steps, SvFor::Debit, state, partial, prepared))
        return false;
    Answer answer;
    if (!steps.exchange(sv_command(SvFor::Debit, app, partial, prepared, steps.sam_atr(), true),
                        answer))
        return false;
    // Either status word lets the session go on; the signature is looked for in the close answer
    // in both cases.
    if (answer.sw != kSwPostponed && answer.sw != kSwSuccess)
        return refused(steps, "SV DEBIT", answer.sw);
    say("%u. SV debit of %d sent: SW %s", steps.next_number(), amount,
        describe_sw(answer.sw).c_str());
    return true;
}

int run_sv(const Options &options)
{
    OpenReader reader(options);
    if (!reader)
        return kExitFailure;
    SessionSteps steps({options.key_index, options.key_id, options.key_version});
    CardApp app;
    SvState reload, debit;
    // No SAM is needed, since nothing is signed. Two SV GETs are sent because each gives the KVC
    // of its own key only; the balance and transaction number shown are those of the second.
    bool ok = steps.card_up() && identify_application(app) &&
              sv_get(steps, app, SvFor::Reload, reload) && sv_get(steps, app, SvFor::Debit, debit);
    if (ok)
        say("%u. Stored value: balance %d, SV transaction number %u, load key KVC %02X, debit key "
            "KVC %02X",
            steps.next_number(), debit.balance, debit.transaction_number, reload.kvc, debit.kvc);
    // Built even after a failure, then from default values; it is written out only if every step
    // and the release succeeded.
    SvFacts facts{
        steps.serial(), debit.balance, debit.transaction_number, reload.kvc, debit.kvc, {}, {}};
    ok = ok && tell_log(steps, app, kSfiReloadLog, true, facts.reload_log) &&
         tell_log(steps, app, kSfiDebitLog, false, facts.debit_log);
    ok = steps.release() && ok;
    if (ok && json_output())
        write_json(sv_json(facts));
    return exit_code(ok);
}

// A reload's or a debit's own command line.
struct SvRequest {
    std::string amount_text;  // as given
    int32_t amount = 0;       // reload: 1 to 8388607; debit: 1 to 32767
    bool in_session = false;  // debit only
    bool key_named = true;    // debit in a session: --key-id or --key-version given
};
// These outlive the parse: CLI11 writes into them, the check functions convert the amount, and the
// run functions read it. Each command has its own, so that one's limits never apply to the other.
SvRequest reload_request, debit_request;

void add_amount(CLI::App &sub, SvRequest &request, const char *help)
{
    sub.add_option("AMOUNT", request.amount_text, help)->type_name("N")->required();
}

bool check_amount(SvRequest &request, int32_t max, int &exit_code)
{
    return option_value(exit_code, "AMOUNT", request.amount_text,
                        parse_amount(request.amount_text, max, request.amount));
}

void reload_arguments(CLI::App &sub)
{
    add_amount(sub, reload_request, "Amount to add to the balance, decimal");
}

bool check_reload(const Parsed &, int &exit_code)
{
    return check_amount(reload_request, kMaxReload, exit_code);
}

void debit_arguments(CLI::App &sub)
{
    add_amount(sub, debit_request, "Amount to take from the balance, decimal");
    sub.add_flag("--in-session", debit_request.in_session,
                 "In a secure session, as a validator does (the SV signature comes with the "
                 "close)");
}

// The session's keys and faults belong to a debit in a session.
constexpr ModeOption kDebitModes[] = {
    {"--key-index", "--in-session"},   {"--key-id", "--in-session"},
    {"--key-version", "--in-session"}, {"--sim-wrong-signature", "--in-session"},
    {"--sim-defer", "--in-session"},
};

bool check_debit(const Parsed &p, int &exit_code)
{
    // Recorded whether or not --in-session is given; only run_paid_session makes use of it.
    debit_request.key_named = names_sam_key(p);
    return check_amount(debit_request, kMaxDebit, exit_code);
}

int run_reload(const Options &options)
{
    return run_outside(options, SvFor::Reload, reload_request.amount);
}

int run_debit(const Options &options)
{
    const SvRequest &request = debit_request;
    if (!request.in_session)
        return run_outside(options, SvFor::Debit, request.amount);
    // A session with no record actions and no PIN: only the debit is filled in, and the record
    // read in the open keeps its default.
    PaidSession session;
    session.sv_debit = request.amount;
    session.key_named = request.key_named;
    return run_paid_session(options, session);
}

}  // namespace

// Returns an empty string on success, else what was expected, for the caller's message. amount is
// written only on success. With a max of 32767, both 0 and 32768 are refused.
std::string parse_amount(const std::string &text, int32_t max, int32_t &amount)
{
    int32_t value = 0;
    if (!parse_decimal(text, value) || value < 1 || value > max)
        return "an amount in decimal, 1 to " + std::to_string(max);
    amount = value;
    return {};
}

int run_paid_session(const Options &options, const PaidSession &request)
{
    OpenReader reader(options);
    if (!reader)
        return kExitFailure;
    SessionSteps steps({options.key_index, options.key_id, options.key_version, request.key_named});
    CardApp app;
    // A copy of its own for fit_records to work on, as request is const.
    std::vector<RecordAction> actions = request.actions;
    // Everything that can fail without a session comes before the open: the records are fitted and
    // the PIN, if there is one, is verified here. The class byte for the later steps comes from
    // identify_application, so that has to run before card_keys and fit_records.
    bool ok = steps.sam_up() && steps.card_up() && identify_application(app) &&
              steps.card_keys(app.cla) && fit_records(actions, app.cla) &&
              (request.pin.empty() || verify_pin_plain(steps, app, request.pin)) &&
              steps.sam_diversified();
    steps.set_revision(app.revision);
    // The card's postponed data (its SV signature, the counters' new values
    // before revision 3) come with the close answer, which the library's
    // close does not give.
    const bool counters = std::ranges::any_of(actions, [](const RecordAction &a) {
        return a.kind == RecordAction::Kind::Increase || a.kind == RecordAction::Kind::Decrease;
    });
    // The open and the close have to be of the same kind, so this is settled once and used for
    // both. A session with only a PIN and plain record actions stays with the library's.
    const bool by_hand = request.sv_debit != 0 || counters;
    bool opened = false;
    if (ok) {
        opened = by_hand ? steps.open_by_hand(request.open_read) : steps.open(request.open_read);
        ok = opened;
    }
    SvState state;
    std::optional<SvDebitDone> debited;
    // The debit goes ahead of the record actions; if it fails, none of them is sent.
    if (ok && request.sv_debit != 0)
        ok = debit_in_session(steps, app, request.sv_debit, state);
    for (std::size_t i = 0; ok && i < actions.size(); ++i) {
        Answer answer;
        ok = steps.run(actions[i], answer);
    }
    if (opened && !ok)
        say("   stopped before the close: the card drops the session's changes");
    if (ok && !by_hand) {
        // After a failure neither branch runs, so the session is left unclosed.
        ok = steps.close();
    } else if (ok) {
        Bytes postponed;
        std::array<uint8_t, 3> signature{};
        ok = steps.close_by_hand(postponed);
        const bool sv = request.sv_debit != 0;
        // Looked for only when there was a debit; a close answer without it makes the command
        // fail, although the close itself succeeded.
        if (ok && sv && !postponed_signature(postponed, signature)) {
            complain("the close answer has no SV signature (04 and 3 bytes) before the card's "
                     "signature: %s",
                     to_hex(postponed).c_str());
            ok = false;
        }
        // The SAM can check the signature only now, as the card gives it with the close. A refusal
        // therefore sets the exit code but cannot undo the close, and the counters are then not
        // told.
        ok = ok && (!sv || sv_check(steps, signature)) &&
             steps.tell_postponed_counters(postponed, sv ? 1 : 0);
        if (ok && sv)
            say("%u. Debited %d: balance %d -> %d, SV signature %s checked by the SAM",
                steps.next_number(), request.sv_debit, state.balance,
                state.balance - request.sv_debit, to_hex(signature).c_str());
        if (ok)
            debited =
                SvDebitDone{state.balance, request.sv_debit, state.transaction_number, signature};
    }
    ok = steps.release() && ok;
    // Nothing is written after a failure, the release's included, so a JSON document from here
    // stands for a session that went through to the end.
    if (ok && json_output())
        write_json(session_json(steps, !request.pin.empty(), debited));
    return exit_code(ok);
}

extern constexpr Command sv_command{
    .name = "sv",
    .help = "Print the stored value: balance, SV transaction number, reload and debit logs",
    .options = kCardCommand,
    .arguments = add_json_option,
    .run = run_sv,
};

extern constexpr Command reload_command{
    .name = "reload",
    .help = "Add AMOUNT to the stored value, signed by the SAM, outside a session",
    .options = kCardCommand | kSamOptions,
    .arguments = reload_arguments,
    .check = check_reload,
    .run = run_reload,
};

extern constexpr Command debit_command{
    .name = "debit",
    .help = "Take AMOUNT from the stored value, signed by the SAM; --in-session in a session",
    .options = kSessionCommand,
    .modes = kDebitModes,
    .arguments = debit_arguments,
    .check = check_debit,
    .run = run_debit,
};

}  // namespace cli
