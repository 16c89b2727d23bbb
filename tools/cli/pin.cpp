/*
 * Verifies, changes or queries a card's PIN, sent plain or as a block ciphered by the SAM. The
 * command line's texts land in one static request, which check() turns into checked values and
 * run_pin() reads, asking for a missing PIN before the reader is opened. The chosen action then
 * sends its APDUs through one SessionSteps, which also numbers the lines of the account. For a
 * ciphered PIN, cipher() comes first: its block is tied to the card's latest challenge, so the PIN
 * command must be the next one the card gets. The helpers return false once they have told a
 * failure, so that && chains stop there.
 */
#include "pin.h"

#include <CLI/CLI.hpp>

#include <array>

#include "calypso.h"
#include "command.h"
#include "hex.h"
#include "open_reader.h"
#include "output.h"
#include "status_text.h"
#include "talvo_calypso.h"
#include "terminal.h"

namespace cli {
namespace {

constexpr std::size_t kChallengeSize = 8;
// Key indexes count from 1, while the kif and kvc arrays of DfInfo count from 0; cipher()
// subtracts 1 when it looks them up.
constexpr unsigned kVerifyKeyIndex = 3;
constexpr unsigned kChangeKeyIndex = 1;

// The attempts a VERIFY PIN status word tells: 9000 3, 63Cx x, 6983 0; -1
// for another.
int attempts_left(uint16_t sw)
{
    if (sw == kSwSuccess)
        return 3;
    // The low digit is the count: 63C2 masked with FFF0 gives 63C0, and the 0F mask leaves 2. A
    // 63C0 gives 0, the same result as 6983.
    if ((sw & 0xFFF0) == kSwVerifyFailed)
        return sw & 0x0F;
    if (sw == kSwBlocked)
        return 0;
    return -1;
}

// Expects a count from 0 up; callers sort out the -1 of attempts_left() first.
std::string attempts_text(int n)
{
    return n == 0 ? "the PIN is blocked"
                  : std::to_string(n) + (n == 1 ? " attempt left" : " attempts left");
}

// Gives a suffix to append to a message, empty when the status word's own description is enough.
const char *why(uint16_t sw)
{
    return sw == kSwNoFunction ? ": the card has no PIN" : "";
}

// VERIFY PIN with 4 plain or 8 ciphered bytes; the answer told.
bool verify(SessionSteps &steps, const CardApp &app, std::span<const uint8_t> data,
            const char *form)
{
    // The length byte follows the data: 4 for a plain PIN, 8 for a ciphered block. With no data at
    // all this would become the status query that status() sends.
    const Bytes apdu =
        apdu_of({app.cla, kInsVerifyPin, 0x00, 0x00, static_cast<uint8_t>(data.size())}, data);
    Answer answer;
    if (!steps.exchange(apdu, answer))
        return false;
    const std::string sw = describe_sw(answer.sw);
    if (answer.sw == kSwSuccess) {
        say("%u. PIN verified (%s): correct", steps.next_number(), form);
        return true;
    }
    const int left = attempts_left(answer.sw);
    // Zero belongs to this branch, since a blocked PIN still has a count to tell. Only -1, a
    // status word without a count, goes to the other one.
    if (left >= 0) {
        say("%u. PIN refused (%s): SW %s, %s", steps.next_number(), form, sw.c_str(),
            attempts_text(left).c_str());
        // Told a second time on standard error, because say() goes to standard output and writes
        // nothing once the account is muted.
        complain("the card refused the PIN: status word %s: %s", sw.c_str(),
                 attempts_text(left).c_str());
    } else {
        say("%u. VERIFY PIN refused: SW %s", steps.next_number(), sw.c_str());
        complain("the card refused VERIFY PIN: status word %s%s", sw.c_str(), why(answer.sw));
    }
    return false;
}

Bytes pin_bytes(const std::string &pin)
{
    return Bytes(pin.begin(), pin.end());
}

// The result is always false, so that a caller can return this call directly.
bool sam_refused(SessionSteps &steps, const char *what, const Answer &answer)
{
    const std::string sw = describe_sw(answer.sw);
    say("%u. %s refused by the SAM: SW %s", steps.next_number(), what, sw.c_str());
    complain("the SAM refused %s: status word %s", what, sw.c_str());
    return false;
}

// GET CHALLENGE to the card (the next card command must be the PIN's), GIVE
// RANDOM and CARD CIPHER PIN to the SAM with the card's key of that index.
bool cipher(SessionSteps &steps, const CardApp &app, const dump::DfInfo &df, unsigned key_index,
            const Bytes &pins, Bytes &block)
{
    // The last byte is the length expected back, not a data length: this command carries no data.
    const Bytes challenge_apdu = {app.cla, kInsGetChallenge, 0x00, 0x00, kChallengeSize};
    Answer answer;
    if (!steps.exchange(challenge_apdu, answer))
        return false;
    if (answer.sw != kSwSuccess || answer.data.size() != kChallengeSize) {
        say("%u. GET CHALLENGE refused: SW %s", steps.next_number(),
            describe_sw(answer.sw).c_str());
        complain("the card refused GET CHALLENGE: status word %s", describe_sw(answer.sw).c_str());
        return false;
    }
    // Copied out because answer is reused for the SAM's replies below, while the challenge is
    // still needed for the account line.
    const Bytes challenge = answer.data;
    const Bytes give = apdu_of({kSamClass, kInsGiveRandom, 0x00, 0x00, kChallengeSize}, challenge);
    // From here to the return only the SAM is spoken to, so the card's challenge is still its
    // latest when the caller sends the PIN command.
    if (!exchange_sam_apdu(give, answer))
        return false;
    if (answer.sw != kSwSuccess)
        return sam_refused(steps, "GIVE RANDOM", answer);
    say("%u. Card challenge %s given to the SAM", steps.next_number(), to_hex(challenge).c_str());

    const bool change = key_index == kChangeKeyIndex;
    // df must already be filled by read_df_keys(). The SAM finds the key by this KIF and KVC pair,
    // not by the card's index.
    const uint8_t kif = df.kif[key_index - 1], kvc = df.kvc[key_index - 1];
    // The length counts KIF and KVC along with the PIN bytes: 2 + 4 = 6 to verify, 2 + 8 = 10 to
    // change, where the current PIN's place comes before the new one.
    const Bytes apdu =
        apdu_of({kSamClass, kInsCardCipherPin, static_cast<uint8_t>(change ? 0x40 : 0x80), 0xFF,
                 static_cast<uint8_t>(2 + pins.size()), kif, kvc},
                pins);
    if (!exchange_sam_apdu(apdu, answer))
        return false;
    if (answer.sw != kSwSuccess)
        return sam_refused(steps, "CARD CIPHER PIN", answer);
    // A change yields a 16-byte block and a verification an 8-byte one. Another length is stopped
    // here, before anything is sent to the card.
    const std::size_t expected = change ? 16 : 8;
    if (answer.data.size() != expected) {
        complain("CARD CIPHER PIN: %u bytes of answer, expected %u",
                 static_cast<unsigned>(answer.data.size()), static_cast<unsigned>(expected));
        return false;
    }
    block = answer.data;
    say("%u. PIN ciphered by the SAM with the card's key index %u (KIF %02X, KVC %02X)",
        steps.next_number(), key_index, kif, kvc);
    return true;
}

// The data is the 4 characters of the new PIN or the 16-byte block from cipher(). For the plain
// form the current PIN must have been verified just before; run_pin() sees to that order.
bool change_pin(SessionSteps &steps, const CardApp &app, const Bytes &data, const char *form)
{
    const Bytes apdu =
        apdu_of({app.cla, kInsChangePin, 0x00, 0xFF, static_cast<uint8_t>(data.size())}, data);
    Answer answer;
    if (!steps.exchange(apdu, answer))
        return false;
    if (answer.sw != kSwSuccess) {
        const std::string sw = describe_sw(answer.sw);
        say("%u. CHANGE PIN refused: SW %s", steps.next_number(), sw.c_str());
        complain("the card refused CHANGE PIN: status word %s%s", sw.c_str(), why(answer.sw));
        return false;
    }
    say("%u. PIN changed (%s)", steps.next_number(), form);
    return true;
}

bool status(SessionSteps &steps, const CardApp &app)
{
    // VERIFY PIN with a zero length presents no PIN: the card answers with the count alone.
    const Bytes apdu = {app.cla, kInsVerifyPin, 0x00, 0x00, 0x00};
    Answer answer;
    if (!steps.exchange(apdu, answer))
        return false;
    const int left = attempts_left(answer.sw);
    // Only a status word without a count is a failure. A blocked PIN gives 0 and is a successful
    // query, so the command still ends well.
    if (left < 0) {
        const std::string sw = describe_sw(answer.sw);
        say("%u. PIN status refused: SW %s", steps.next_number(), sw.c_str());
        complain("the card refused VERIFY PIN (status): status word %s%s", sw.c_str(),
                 why(answer.sw));
        return false;
    }
    say("%u. PIN status: %s (SW %s)", steps.next_number(), attempts_text(left).c_str(),
        describe_sw(answer.sw).c_str());
    return true;
}

enum class PinAction { Verify, Change, Status };

// The given texts are kept apart from the checked values, so that run_pin() can take an empty
// checked PIN to mean that it must be asked for.
struct PinRequest {
    // As given.
    std::string given_action, given_pin, given_current;
    // Checked.
    PinAction action = PinAction::Status;
    std::string pin;      // verify: the PIN; change: the new one; empty: asked
    std::string current;  // change: the current PIN (plain form); empty: asked
    bool ciphered = false;
};
// Static because the option parser writes into its fields through references bound in arguments(),
// long before the run callback reads them.
PinRequest pin_request;

// The PIN given, else asked (without echo on a terminal); false (said,
// exit code 2) for none or one that is not a PIN.
bool pin_text(const std::string &given, const char *prompt, const char *name, std::string &pin,
              int &exit_code)
{
    pin = given;
    if (pin.empty() && !read_secret(prompt, pin)) {
        complain("%s: none given (end of input)", name);
        exit_code = kExitUsage;
        return false;
    }
    // A typed PIN is checked only here; one from the command line has passed the same test in
    // check() already.
    if (const std::string error = check_pin(pin); !error.empty()) {
        complain("%s: %s", name, error.c_str());
        exit_code = kExitUsage;
        return false;
    }
    return true;
}

}  // namespace

std::string check_pin(const std::string &text)
{
    // The size is in bytes, so a character that takes two bytes in UTF-8 counts as two.
    if (text.size() != kPinSize)
        return "4 characters, not " + std::to_string(text.size());
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            return "printable ASCII characters only";
    return {};
}

bool verify_pin_plain(SessionSteps &steps, const CardApp &app, const std::string &pin)
{
    return verify(steps, app, pin_bytes(pin), "plain");
}

bool refuse_pin_trace(const Parsed &p, int &exit_code)
{
    return !p.given("--trace") ||
           refuse(exit_code, "--trace: not with a PIN (the trace would show it in clear)");
}

namespace {

void arguments(CLI::App &sub)
{
    PinRequest &r = pin_request;
    sub.add_option("ACTION", r.given_action,
                   "verify: present the PIN; change: set a new one; status: the attempts left")
        ->type_name("verify|change|status")
        ->required();
    sub.add_option("PIN", r.given_pin,
                   "verify: the PIN, change: the new one; 4 characters, asked without echo when "
                   "not given")
        ->type_name("PIN");
    sub.add_option("--current", r.given_current,
                   "change: the current PIN, verified first (asked when not given)")
        ->type_name("PIN");
    sub.add_flag("--ciphered", r.ciphered,
                 "The PIN ciphered by the SAM with the card's key (verify: key index 3, change: "
                 "1)");
}

// The SAM is used for a ciphered PIN only; the trace would show a plain one.
constexpr ModeOption kModes[] = {
    {"--sam-slot", "--ciphered"},
    {"--sim-sam-key", "--ciphered"},
    {"--trace", nullptr, "only with pin status: the trace would show a PIN"},
};

bool refuse_globals(const Parsed &p, int &exit_code)
{
    // Reads the action's text as given, so it doesn't depend on check() having set the enum. Only
    // the exact word status lets a trace through.
    return pin_request.given_action == "status" || refuse_pin_trace(p, exit_code);
}

bool check(const Parsed &p, int &exit_code)
{
    PinRequest &r = pin_request;
    if (r.given_action == "verify")
        r.action = PinAction::Verify;
    else if (r.given_action == "change")
        r.action = PinAction::Change;
    else if (r.given_action == "status")
        r.action = PinAction::Status;
    else
        return refuse(exit_code, "pin " + shown(r.given_action) + ": verify, change or status");
    // Tested with p.given() and not by an empty text, so that an empty PIN argument is refused
    // too.
    if (r.action == PinAction::Status && (p.given("PIN") || r.ciphered))
        return refuse(exit_code, "pin status: takes no PIN and no --ciphered");
    if (p.given("--current") && r.action != PinAction::Change)
        return refuse(exit_code, "--current: only with pin change");
    if (p.given("--current") && r.ciphered)
        return refuse(exit_code, "--current: not with --ciphered (the SAM needs no current PIN)");
    // Not shown back: PINs.
    if (p.given("PIN")) {
        if (const std::string error = check_pin(r.given_pin); !error.empty())
            return refuse(exit_code, "PIN: " + error);
        r.pin = r.given_pin;
    }
    if (p.given("--current")) {
        if (const std::string error = check_pin(r.given_current); !error.empty())
            return refuse(exit_code, "--current: " + error);
        r.current = r.given_current;
    }
    return true;
}

int run_pin(const Options &options, const PinRequest &request)
{
    // Stands for a failure until pin_text() replaces it with the usage code.
    int code = kExitFailure;
    std::string pin, current;
    if (request.action == PinAction::Verify && !pin_text(request.pin, "PIN: ", "PIN", pin, code))
        return code;
    if (request.action == PinAction::Change) {
        // A ciphered change never asks for the current PIN, as the SAM's command gets zeros in its
        // place.
        if (!request.ciphered &&
            !pin_text(request.current, "Current PIN: ", "--current", current, code))
            return code;
        if (!pin_text(request.pin, "New PIN: ", "NEW", pin, code))
            return code;
    }

    // Declared before steps, so it is destroyed after it: the reader closes last, on the early
    // returns below as well.
    OpenReader reader(options);
    if (!reader)
        return kExitFailure;
    SessionSteps steps({options.key_index, options.key_id, options.key_version});
    CardApp app;
    const bool sam = request.ciphered;
    // The order matters, and each step runs only if the one before succeeded: the SAM when needed,
    // then the card, then its application, whose class byte the PIN commands use.
    bool ok = (!sam || steps.sam_up()) && steps.card_up() && identify_application(app);
    dump::DfInfo df;
    // Needs the identified application. It fetches the KIF and KVC that cipher() looks up, then
    // readies the SAM for this card's diversified keys.
    if (ok && sam)
        ok = read_df_keys(app, df) && steps.sam_diversified_only();
    if (ok) {
        Bytes block;
        switch (request.action) {
        case PinAction::Status:
            ok = status(steps, app);
            break;
        case PinAction::Verify:
            // The && keeps VERIFY PIN right behind the challenge and drops it when ciphering
            // failed, so that no empty block reaches the card and costs an attempt.
            ok = sam ? cipher(steps, app, df, kVerifyKeyIndex, pin_bytes(pin), block) &&
                           verify(steps, app, block, "ciphered")
                     : verify(steps, app, pin_bytes(pin), "plain");
            break;
        case PinAction::Change:
            if (sam) {
                Bytes pins(kPinSize, 0x00);  // the current PIN: not needed, zeros
                const Bytes fresh = pin_bytes(pin);
                // Gives 8 bytes, four zeros and then the new PIN: for 1234 that is 00 00 00 00 31
                // 32 33 34.
                pins.insert(pins.end(), fresh.begin(), fresh.end());
                ok = cipher(steps, app, df, kChangeKeyIndex, pins, block) &&
                     change_pin(steps, app, block, "ciphered");
            } else {
                // A wrong current PIN ends the chain here, and CHANGE PIN is not sent.
                ok = verify(steps, app, pin_bytes(current), "plain") &&
                     change_pin(steps, app, pin_bytes(pin), "plain");
            }
            break;
        }
    }
    // release() stands first so that it runs even after a failed step; with ok in front, && would
    // skip it. A failed release also turns a success into a failure.
    return exit_code(steps.release() && ok);
}

}  // namespace

// Without extern a constexpr object at namespace scope has internal linkage, and no other source
// file could refer to this entry. The run callback needs no capture, as pin_request is static.
extern constexpr Command pin_command{
    .name = "pin",
    .help = "Verify or change the card's PIN, or tell the attempts left",
    .options = kCardCommand | kSamOptions,
    .modes = kModes,
    .arguments = arguments,
    .refuse_globals = refuse_globals,
    .check = check,
    .run = [](const Options &options) { return run_pin(options, pin_request); },
};

}  // namespace cli
