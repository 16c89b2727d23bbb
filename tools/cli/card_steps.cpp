/*
 * Drives a card and a SAM through a secure session and tells the user about it, from power-up to
 * release. The free functions build APDUs and exchange them. SessionSteps strings them together,
 * keeping the serial number, SAM challenge, key choice and powered flags that later steps depend
 * on. A session runs in order: SAM up, card up, the card's keys, diversifier and challenge, open,
 * commands, close, release. Opened through the library, the commands are exchanged with no digest
 * step here; opened by hand, exchange feeds the SAM digest itself and close_by_hand must end the
 * session. What was learnt on the way collects in facts_.
 */
#include "card_steps.h"

#include <algorithm>
#include <span>

#include "card/ratification.h"
#include "card_dump.h"
#include "command.h"
#include "hex.h"
#include "output.h"
#include "status_text.h"
#include "talvo_calypso.h"

namespace cli {
namespace {

constexpr std::size_t kMaxAnswer = 258;  // 256 data bytes and the status word
// The ratification command: a READ RECORD of no record.
constexpr std::array<uint8_t, 5> kRatification = {kClassCalypso, kInsReadRecord, 0x00, 0x00, 0x00};

// Shared by the card and SAM exchanges: send and sw must belong to the same device, or the status
// word would be that of another exchange. True tells that the step went through, not that the
// command was accepted, so callers still have to judge answer.sw.
bool exchange(int16_t(TALVO_CALL *send)(const uint8_t *, uint16_t, uint8_t *, uint16_t *),
              uint16_t(TALVO_CALL *sw)(), const char *what, Side side, const Bytes &apdu,
              Answer &answer)
{
    std::array<uint8_t, kMaxAnswer> ans{};
    // Goes in as the room in the buffer and comes back as the number of bytes received, status
    // word included.
    uint16_t ans_len = ans.size();
    if (!step(what, side, [&] {
            return send(apdu.data(), static_cast<uint16_t>(apdu.size()), ans.data(), &ans_len);
        }))
        return false;
    answer.sw = sw();
    // The last two bytes are the status word, kept apart in answer.sw: 25 bytes received leave 23
    // of data. An answer shorter than 2 bytes gives empty data instead of an end before the
    // beginning.
    answer.data.assign(ans.begin(), ans.begin() + (ans_len >= 2 ? ans_len - 2 : 0));
    return true;
}

// A plain exchange whose answer a card may hold back with 6C xx or 61 xx:
// GET RESPONSE fetches it.
bool exchange_fetching(const Bytes &apdu, Answer &answer)
{
    // From here answer holds the first reply. If a fetch follows, its data and status word replace
    // this one, so the caller sees the final answer alone.
    if (!exchange_apdu(apdu, answer))
        return false;
    const uint8_t head = sw1(answer.sw);
    // An answer that already carries data is complete whatever its status word, and so is one
    // whose first status byte is neither 6C nor 61.
    if (!answer.data.empty() || (head != sw1(kSwWrongLe) && head != sw1(kSwBytesAvailable)))
        return true;
    // The low byte of the status word is the length to ask for: 61 19 makes Le 19, that is 25
    // bytes. One fetch is made; a further 61 xx in its answer is returned as it is.
    const Bytes get_response = {kClassIso, kInsGetResponse, 0x00, 0x00,
                                static_cast<uint8_t>(answer.sw)};
    return exchange_apdu(get_response, answer);
}

}  // namespace

// The header must already hold Lc where the command has data, since nothing is computed here. No
// Le is added: a caller that needs one appends it, and the extra byte reserved saves a
// reallocation then.
Bytes apdu_of(std::initializer_list<uint8_t> header, std::span<const uint8_t> data)
{
    Bytes apdu;
    apdu.reserve(header.size() + data.size() + 1);
    apdu.insert(apdu.end(), header.begin(), header.end());
    apdu.insert(apdu.end(), data.begin(), data.end());
    return apdu;
}

// Either option alone is enough to count as naming the SAM's key.
bool names_sam_key(const Parsed &parsed)
{
    return parsed.given("--key-id") || parsed.given("--key-version");
}

// Reads take their Le from a.length, and updates and appends their Lc from the size of a.data, so
// fit_records has to settle both beforehand. with_le affects increase and decrease alone.
Bytes record_apdu(const RecordAction &a, bool with_le)
{
    const auto p2 = static_cast<uint8_t>(a.sfi << 3 | 0x04);  // record number in P1
    // The SFI sits in the upper five bits: file 07 gives 38 here, and 3C above with the low bits
    // that make P1 a record number.
    const auto sfi_p2 = static_cast<uint8_t>(a.sfi << 3);
    // Lc is a single byte, so the data must not exceed 255 bytes.
    const auto lc = static_cast<uint8_t>(a.data.size());
    switch (a.kind) {
    case RecordAction::Kind::Read:
        return {kClassCalypso, kInsReadRecord, a.record, p2, a.length};
    case RecordAction::Kind::Update:
        return apdu_of({kClassCalypso, kInsUpdateRecord, a.record, p2, lc}, a.data);
    case RecordAction::Kind::Append:
        return apdu_of({kClassCalypso, kInsAppendRecord, 0x00, sfi_p2, lc}, a.data);
    case RecordAction::Kind::Increase:
    case RecordAction::Kind::Decrease: {
        const uint8_t ins = a.kind == RecordAction::Kind::Increase ? kInsIncrease : kInsDecrease;
        Bytes apdu = apdu_of({kClassCalypso, ins, a.record, sfi_p2, lc}, a.data);
        if (with_le)
            apdu.push_back(0x00);
        return apdu;
    }
    }
    // Reached only with a kind outside the enumeration; the empty APDU stands for no command.
    return {};
}

// Sets the length of reads and pads the data of updates and appends to the record size of their
// file, which it asks of the card. Returns false when the exchange fails or when data is longer
// than a record. Counter actions are left as they are, and with nothing but those the card is not
// asked at all.
bool fit_records(std::vector<RecordAction> &actions, uint8_t cla)
{
    const auto on_records = [](const RecordAction &a) {
        return a.kind == RecordAction::Kind::Read || a.kind == RecordAction::Kind::Update ||
               a.kind == RecordAction::Kind::Append;
    };
    if (std::ranges::none_of(actions, on_records))
        return true;
    const Bytes get_ef_list = {cla, kInsGetData, 0x00, 0xC0, 0x00};
    Answer answer;
    if (!exchange_fetching(get_ef_list, answer))
        return false;
    std::vector<dump::FileInfo> files;
    // A list that does not parse is dropped whole, so that no entry from a partial decoding
    // decides a size.
    if (answer.sw != kSwSuccess || !dump::parse_ef_list(answer.data, files).empty())
        files.clear();  // a card without the list: the usual size
    for (RecordAction &a : actions) {
        if (!on_records(a))
            continue;
        // Binary files are passed over because their record_size is the size of the whole file. A
        // file not found here, or with records above kMaxRecordData, falls back to kRecordSize.
        const auto file = std::ranges::find_if(files, [&](const dump::FileInfo &f) {
            return f.sfi == a.sfi && f.has_records() && f.record_size <= kMaxRecordData;
        });
        const std::size_t size = file != files.end() ? file->record_size : kRecordSize;
        if (a.kind == RecordAction::Kind::Read) {
            a.length = static_cast<uint8_t>(size);
        } else if (a.data.size() > size) {
            complain("file %02X has records of %u bytes: %u bytes given to %s", a.sfi,
                     static_cast<unsigned>(size), static_cast<unsigned>(a.data.size()),
                     a.kind == RecordAction::Kind::Update ? "update" : "append");
            return false;
        } else {
            // Five bytes given for a file of 29-byte records get 24 zero bytes after them. These
            // are sent as data and counted in Lc.
            a.data.resize(size, 0x00);
        }
    }
    return true;
}

namespace {

// The connection, and after a refusal of an invalidated application (6283)
// where it can be read.
bool connect_told(std::array<uint8_t, 8> &serial)
{
    // Kept outside the lambda because step reports only success or failure, while the hint below
    // depends on which error it was.
    int16_t status = 0;
    if (step("card connection", Side::Card,
             [&] { return status = TALVO_Calypso_Connect(serial.data()); }))
        return true;
    if (status == TALVO_E_REFUSED && TALVO_Calypso_SW() == kSwInvalidated)
        complain("the card's application is invalidated: the connection refuses it; dump reads it "
                 "in a contact slot (dump --channel 2)");
    return false;
}

}  // namespace

bool connect_card(std::array<uint8_t, 8> &serial)
{
    return connect_told(serial);
}

bool release_card()
{
    return step("card release", Side::Reader, [] { return TALVO_Calypso_Disconnect(); });
}

bool exchange_apdu(const Bytes &apdu, Answer &answer)
{
    return exchange(&TALVO_Calypso_Exchange, &TALVO_Calypso_SW, "card exchange", Side::Card, apdu,
                    answer);
}

bool exchange_sam_apdu(const Bytes &apdu, Answer &answer)
{
    return exchange(&TALVO_CalypsoSam_Exchange, &TALVO_CalypsoSam_SW, "SAM exchange", Side::Sam,
                    apdu, answer);
}

// With no data the text is the status word alone, without the two separating spaces.
std::string answer_text(const Answer &a)
{
    return to_hex(a.data) + (a.data.empty() ? "" : "  ") + "SW " + describe_sw(a.sw);
}

bool SessionSteps::sam_up()
{
    std::array<uint8_t, 64> atr{};
    uint16_t atr_len = atr.size();
    if (!step("SAM power-up", Side::Sam,
              [&] { return TALVO_CalypsoSam_Connect(atr.data(), &atr_len); }))
        return false;
    // Set only once the power-up succeeded, as release powers down the SAM on the strength of this
    // flag.
    sam_powered_ = true;
    sam_atr_.assign(atr.begin(), atr.begin() + std::min<std::size_t>(atr_len, atr.size()));
    say("%u. SAM powered up, answer to reset %s", next_number(),
        to_hex(std::span(atr.data(), atr_len)).c_str());
    return true;
}

// Fills serial_, which the SAM needs for its diversifier, so this must come before
// sam_diversified. The flag set on success makes release disconnect the card.
bool SessionSteps::card_up()
{
    if (!connect_told(serial_))
        return false;
    card_connected_ = true;
    say("%u. Card connected, serial number %s", next_number(), to_hex(serial_).c_str());
    return true;
}

// Reads the KIF and KVC of the card's keys and, unless the user named a SAM key, makes the SAM use
// the pair of the chosen key index. A refusal or an unreadable answer is no failure: the key
// already in keys_ then stays. False means the exchange itself failed.
bool SessionSteps::card_keys(uint8_t cla)
{
    const auto select = dump::select_current_df(cla);
    Answer answer;
    if (!exchange_fetching(Bytes(select.begin(), select.end()), answer))
        return false;
    dump::DfInfo df;
    // The revision matters to the LID only, which is not used here.
    if (answer.sw == kSwSuccess && dump::parse_df_fcp(answer.data, 3, df).empty()) {
        // Element k holds key index k + 1, so key index 3 is looked up at position 2.
        // keys_.key_index must therefore be from 1 to 3, as 0 would wrap around in the
        // subtractions below.
        card_keys_.emplace();
        for (std::size_t k = 0; k < kMaxKeyIndex; ++k)
            (*card_keys_)[k] = {df.kif[k], df.kvc[k]};
        // A KIF 00 is none: such a card leaves the SAM's key to the terminal.
        const uint8_t kif = df.kif[keys_.key_index - 1u];
        // With a named key, keys_ is not touched but card_keys_ is kept, so that tell_key_mismatch
        // can still show what the card holds.
        if (!keys_.named && kif != 0) {
            keys_.key_id = kif;
            keys_.key_version = df.kvc[keys_.key_index - 1u];
        } else if (kif == 0) {
            card_keys_.reset();
        }
    }
    // Also reached when SELECT FILE succeeded but gave KIF 00, so the status word told here may be
    // that of a success.
    if (!card_keys_ && !keys_.named) {
        say("   the card does not tell the KIF of its key index %u (SELECT FILE of the DF: SW %s): "
            "the SAM's key %02X, version %02X",
            keys_.key_index, describe_sw(answer.sw).c_str(), keys_.key_id, keys_.key_version);
    }
    return true;
}

// Explains a failure already met and changes nothing. It is called when the SAM does not find the
// key at digest init, or when the card rejects the SAM's signature at the close.
void SessionSteps::tell_key_mismatch() const
{
    const unsigned index = keys_.key_index;
    if (!card_keys_) {
        complain("the card opened the session with its key index %u and the SAM used its key %02X, "
                 "version %02X: --key-id and --key-version name the SAM's key, --key-index the "
                 "card's (dump shows the card's KIF and KVC)",
                 index, keys_.key_id, keys_.key_version);
        return;
    }
    const auto [kif, kvc] = (*card_keys_)[index - 1u];
    // Different numbers point to a wrong choice of key. The other branch covers matching numbers,
    // where the key behind them must be what differs.
    if (kif != keys_.key_id || kvc != keys_.key_version)
        complain(
            "the card opened the session with its key index %u, KIF %02X KVC %02X; the SAM "
            "used its key %02X, version %02X: --key-id %02X --key-version %02X name the card's "
            "(or leave both out), --key-index another of its keys",
            index, kif, kvc, keys_.key_id, keys_.key_version, kif, kvc);
    else
        complain(
            "the card opened the session with its key index %u, KIF %02X KVC %02X, and the "
            "SAM's key %02X, version %02X is not the same key: --key-id and --key-version name "
            "another SAM key, --key-index another of the card's keys",
            index, kif, kvc, keys_.key_id, keys_.key_version);
}

// Needs the serial number from card_up. The diversifier is selected first, and if that fails no
// challenge is requested. The challenge kept here is what either form of open sends to the card.
bool SessionSteps::sam_diversified()
{
    if (!step("SAM diversifier", Side::Sam,
              [&] { return TALVO_CalypsoSam_SelectDiversifier(serial_.data()); }) ||
        !step("SAM challenge", Side::Sam,
              [&] { return TALVO_CalypsoSam_GetChallenge(challenge_.data()); }))
        return false;
    facts_.sam_challenge = challenge_;
    say("%u. SAM diversified with the serial number, SAM challenge %s", next_number(),
        to_hex(challenge_).c_str());
    return true;
}

// Leaves challenge_ as it was, so a session open needs sam_diversified instead.
bool SessionSteps::sam_diversified_only()
{
    if (!step("SAM diversifier", Side::Sam,
              [&] { return TALVO_CalypsoSam_SelectDiversifier(serial_.data()); }))
        return false;
    say("%u. SAM diversified with the serial number", next_number());
    return true;
}

// Opens through the library and leaves by_hand_ false, so exchange adds no digest updates of its
// own for the commands that follow.
bool SessionSteps::open(const RecordRef &read)
{
    std::array<uint8_t, 62> data{};
    uint16_t len = 0;
    // Revision 1 form: P1 = record << 3 | key index, P2 = SFI << 3.
    const auto p1 = static_cast<uint8_t>(read.record << 3 | keys_.key_index);
    // Record 1 of file 07 with key index 3 gives P1 0B and P2 38. Record 0 leaves just the key
    // index in P1 and stands for no record read.
    const auto p2 = static_cast<uint8_t>(read.sfi << 3);
    if (!step("open secure session", Side::Card, [&] {
            return TALVO_Calypso_OpenSecureSession(p1, p2, challenge_.data(), data.data(), &len);
        }))
        return false;
    return tell_open(std::span(data.data(), len), read);
}

// Sends the open as a plain APDU, so that the caller keeps control of the digest and of the raw
// close answer. A session opened this way is to be ended with close_by_hand, which also returns
// the postponed counter values.
bool SessionSteps::open_by_hand(const RecordRef &read)
{
    // As the library sends it, with Le: CLA 94, the revision 1 form.
    Bytes apdu = {kClassCalypso, kInsOpenSession,
                  static_cast<uint8_t>(read.record << 3 | keys_.key_index),
                  static_cast<uint8_t>(read.sfi << 3), 0x04};
    apdu.insert(apdu.end(), challenge_.begin(), challenge_.end());
    apdu.push_back(0x00);
    Answer answer;
    if (!exchange_fetching(apdu, answer))
        return false;
    // An answer under 4 bytes cannot hold the card challenge and is treated as a refusal, even
    // with a success status.
    if (answer.sw != kSwSuccess || answer.data.size() < 4) {
        say("%u. Secure session refused: SW %s", next_number(), describe_sw(answer.sw).c_str());
        complain("the card refused the open: status word %s", describe_sw(answer.sw).c_str());
        return false;
    }
    if (!tell_open(answer.data, read))
        return false;
    // Set last, once the digest is started: from now on exchange adds each command and answer to
    // it.
    by_hand_ = true;
    return true;
}

// Common end of both opens: tells the answer, notes its parts in facts_ and starts the SAM digest
// with it. The digest takes the whole answer, not just the challenge, so the span must be exactly
// the data the card returned.
bool SessionSteps::tell_open(std::span<const uint8_t> answer, const RecordRef &read)
{
    const std::size_t len = answer.size();
    // Judged from the length of the answer alone; a result other than not_ratified counts as
    // ratified.
    const bool ratified =
        talvo::card::ratification(static_cast<int>(len)) != talvo::card::Ratification::not_ratified;
    say("%u. Secure session opened (key index %u): card challenge %s, last session %s",
        next_number(), keys_.key_index, to_hex(answer.first(std::min<std::size_t>(4, len))).c_str(),
        ratified ? "ratified" : "NOT ratified");
    // The record is the tail of the answer, after the challenge and whatever lies between. The
    // length test keeps last() within the span.
    if (read.record != 0 && len >= kRecordSize) {
        say("   record %u of file %02X read in the open: %s", read.record, read.sfi,
            to_hex(answer.last(kRecordSize)).c_str());
        facts_.open_record.assign(answer.end() - kRecordSize, answer.end());
    }
    facts_.card_challenge.assign(answer.begin(), answer.begin() + std::min<std::size_t>(4, len));
    facts_.ratified = ratified;
    if (!step("SAM digest init", Side::Sam, [&] {
            return TALVO_CalypsoSam_DigestInit(keys_.key_id, keys_.key_version, answer.data(),
                                               static_cast<uint16_t>(len));
        })) {
        if (TALVO_CalypsoSam_SW() == kSwRecordNotFound)  // the SAM has no such key
            tell_key_mismatch();
        return false;
    }
    if (keys_.named || !card_keys_)
        say("%u. SAM digest started with the open answer (key %02X, version %02X)", next_number(),
            keys_.key_id, keys_.key_version);
    else
        say("%u. SAM digest started with the open answer (key %02X, version %02X: the card's key "
            "index %u)",
            next_number(), keys_.key_id, keys_.key_version, keys_.key_index);
    return true;
}

// Each step uses what earlier ones left behind: the serial number for the diversifier, the
// challenge for the open, the key pair for the digest. The chain stops at the first failure
// without undoing anything, so release is still needed then.
bool SessionSteps::start(const RecordRef &read)
{
    return sam_up() && card_up() && card_keys() && sam_diversified() && open(read);
}

// Inside a session opened by hand, commands must go through here rather than exchange_apdu: one
// missing from the SAM digest would make the signatures disagree at the close.
bool SessionSteps::exchange(const Bytes &apdu, Answer &answer)
{
    if (!exchange_apdu(apdu, answer))
        return false;
    if (!by_hand_)
        return true;
    // The digest covers the answer as the card sent it, so the status word goes back after the
    // data, high byte first.
    Bytes full = answer.data;
    full.push_back(static_cast<uint8_t>(answer.sw >> 8));
    full.push_back(static_cast<uint8_t>(answer.sw));
    // A command with data and Le (case 4) is digested without its Le, as the
    // card leaves it out of its MAC.
    const bool case4 = apdu.size() > 5 && apdu.size() == 5u + apdu[4] + 1;
    // A decrease with 3 data bytes and Le is 5 + 3 + 1 = 9 bytes long and is digested as 8. A
    // 5-byte read has no data, so its Le stays in.
    const auto command_size = static_cast<uint16_t>(apdu.size() - (case4 ? 1 : 0));
    // The command goes in before its answer, and both do whatever the status word, so refused
    // commands are digested as well.
    return step("SAM digest update", Side::Sam,
                [&] { return TALVO_CalypsoSam_DigestUpdate(apdu.data(), command_size); }) &&
           step("SAM digest update", Side::Sam, [&] {
               return TALVO_CalypsoSam_DigestUpdate(full.data(),
                                                    static_cast<uint16_t>(full.size()));
           });
}

namespace {

bool is_counter(const RecordAction &a)
{
    return a.kind == RecordAction::Kind::Increase || a.kind == RecordAction::Kind::Decrease;
}

// Big-endian: 00 01 2C is 300. Three bytes must be there, as nothing is checked here; this holds
// for the data of a counter action too.
uint32_t value_of(std::span<const uint8_t> three)
{
    return static_cast<uint32_t>(three[0] << 16 | three[1] << 8 | three[2]);
}

const char *change_noun(const RecordAction &a)
{
    return a.kind == RecordAction::Kind::Increase ? "increase" : "decrease";
}

}  // namespace

// fact is a position in facts_.commands, not a pointer, because that vector grows with later
// commands. A value that is not exactly 3 bytes is reported and leaves the fact without one.
bool SessionSteps::tell_counter(const RecordAction &a, std::span<const uint8_t> value,
                                const char *when, std::size_t fact)
{
    if (value.size() != 3) {
        complain("the card's answer to the %s of counter %u of file %02X is %u bytes, not a "
                 "3-byte value",
                 change_noun(a), a.record, a.sfi, static_cast<unsigned>(value.size()));
        return false;
    }
    say("%u. Counter %u of file %02X %s by %u: new value %u%s", next_number(), a.record, a.sfi,
        a.kind == RecordAction::Kind::Increase ? "increased" : "decreased", value_of(a.data),
        value_of(value), when);
    facts_.commands[fact].counter_value = value_of(value);
    return true;
}

// Matches the entries of the close answer with the pending counters, in the order the commands
// were sent. The first skip entries belong to none of them and are stepped over. The pending lists
// are emptied only when all values were found.
bool SessionSteps::tell_postponed_counters(const Bytes &postponed, std::size_t skip)
{
    std::size_t at = 0;
    for (std::size_t entry = 0; entry < skip + pending_.size(); ++entry) {
        // The length byte counts itself: 04 00 01 2C is one entry of 4 bytes with the value 300.
        // Running off the end also gives 0, so the test below catches a missing entry and keeps
        // len - 1 from wrapping.
        const std::size_t len = at < postponed.size() ? postponed[at] : 0;
        if (len == 0 || at + len > postponed.size()) {
            complain("the close answer lacks the new values of the counters the card postponed: %s",
                     to_hex(postponed).c_str());
            return false;
        }
        const std::span<const uint8_t> bytes(postponed.data() + at + 1, len - 1);
        at += len;
        if (entry >= skip && !tell_counter(pending_[entry - skip], bytes, ", given with the close",
                                           pending_facts_[entry - skip]))
            return false;
    }
    pending_.clear();
    pending_facts_.clear();
    return true;
}

// Returns true when the card accepted the action, which includes a counter whose new value is
// postponed to the close. A refusal is told and returns false, but the session is left open for
// the caller to deal with.
bool SessionSteps::run(const RecordAction &action, Answer &answer)
{
    if (!exchange(record_apdu(action, revision_ == 0 || revision_ >= 3), answer))
        return false;
    // Noted before the status word is judged, so refused commands appear in the facts too. The
    // counter value is filled in by tell_counter, now or after the close.
    facts_.commands.push_back({action, answer, std::nullopt});
    if (is_counter(action)) {
        if (answer.sw == kSwSuccess)
            return tell_counter(action, answer.data, "", facts_.commands.size() - 1);
        if (answer.sw == kSwPostponed && answer.data.empty()) {
            // The two lists grow together: the same position gives the action and the place in
            // facts_.commands where its value belongs.
            pending_.push_back(action);
            pending_facts_.push_back(facts_.commands.size() - 1);
            say("%u. Counter %u of file %02X: %s by %u sent, SW %s: its new value comes with the "
                "close",
                next_number(), action.record, action.sfi, change_noun(action),
                value_of(action.data), describe_sw(answer.sw).c_str());
            return true;
        }
        const std::string sw = describe_sw(answer.sw);
        say("%u. %s of counter %u of file %02X refused: SW %s", next_number(),
            action.kind == RecordAction::Kind::Increase ? "Increase" : "Decrease", action.record,
            action.sfi, sw.c_str());
        complain("the card refused the %s of counter %u of file %02X: status word %s",
                 change_noun(action), action.record, action.sfi, sw.c_str());
        return false;
    }
    // Taken once here, since each call to next_number moves the count on.
    const unsigned number = next_number();
    const std::string sw = describe_sw(answer.sw);
    const bool append = action.kind == RecordAction::Kind::Append;
    const char *noun = action.kind == RecordAction::Kind::Read ? "read" : "update";
    if (answer.sw != kSwSuccess) {
        if (append) {
            say("%u. Append to file %02X refused: SW %s", number, action.sfi, sw.c_str());
            complain("the card refused the append to file %02X: status word %s", action.sfi,
                     sw.c_str());
        } else {
            say("%u. %s of record %u of file %02X refused: SW %s", number,
                action.kind == RecordAction::Kind::Read ? "Read" : "Update", action.record,
                action.sfi, sw.c_str());
            complain("the card refused the %s of record %u of file %02X: status word %s", noun,
                     action.record, action.sfi, sw.c_str());
        }
        return false;
    }
    if (append)
        say("%u. Record appended to file %02X: SW %s", number, action.sfi, sw.c_str());
    else
        say("%u. Record %u of file %02X %s: SW %s%s%s", number, action.record, action.sfi,
            action.kind == RecordAction::Kind::Read ? "read" : "updated", sw.c_str(),
            answer.data.empty() ? "" : ", ", to_hex(answer.data).c_str());
    return true;
}

// The signatures cross over: the SAM's ends the digest and goes to the card, and the card's comes
// back for the SAM to check. The session is told as closed, and the signatures noted, only after
// that check and the ratification exchange.
bool SessionSteps::close()
{
    std::array<uint8_t, 4> sam_mac{};
    std::array<uint8_t, 4> card_mac{};
    if (!step("SAM digest close", Side::Sam,
              [&] { return TALVO_CalypsoSam_DigestClose(sam_mac.data()); }))
        return false;
    if (!step("close secure session", Side::Card,
              [&] { return TALVO_Calypso_CloseSecureSession(sam_mac.data(), card_mac.data()); })) {
        // A rejected signature is what two different keys lead to, hence the explanation of the
        // key choice.
        if (TALVO_Calypso_SW() == kSwWrongSignature)
            tell_key_mismatch();
        return false;
    }
    if (!step("SAM check of the card signature", Side::Sam,
              [&] { return TALVO_CalypsoSam_DigestAuthenticate(card_mac.data()); }))
        return false;
    // The library's close leaves the session to be ratified by the card's
    // next command; the ratification command is that command (its answer
    // does not matter). A card that leaves before it reports the session as
    // not ratified at its next open.
    std::array<uint8_t, kMaxAnswer> answer{};
    uint16_t answer_len = answer.size();
    if (!step("ratification", Side::Card, [&] {
            return TALVO_Calypso_Exchange(kRatification.data(), kRatification.size(), answer.data(),
                                          &answer_len);
        }))
        return false;
    facts_.sam_signature = sam_mac;
    facts_.card_signature = card_mac;
    say("%u. Session closed: SAM signature %s, card signature %s, checked by the SAM, ratified",
        next_number(), to_hex(sam_mac).c_str(), to_hex(card_mac).c_str());
    return true;
}

// Closes with a plain APDU and hands back what precedes the card's signature, for
// tell_postponed_counters to decode. postponed is written only after the SAM has accepted the
// signature, so values are not read from an unchecked answer.
bool SessionSteps::close_by_hand(Bytes &postponed)
{
    std::array<uint8_t, 4> sam_mac{};
    if (!step("SAM digest close", Side::Sam,
              [&] { return TALVO_CalypsoSam_DigestClose(sam_mac.data()); }))
        return false;
    // The digest is finished, so later exchanges must not try to update it, even if the close
    // fails below.
    by_hand_ = false;
    Bytes apdu = {kClassCalypso, kInsCloseSession, 0x80, 0x00, 0x04};  // P1 80: ratified now
    apdu.insert(apdu.end(), sam_mac.begin(), sam_mac.end());
    apdu.push_back(0x00);
    Answer answer;
    if (!exchange_fetching(apdu, answer))
        return false;
    if (answer.sw != kSwSuccess || answer.data.size() < 4) {
        say("%u. Close refused: SAM signature %s, SW %s", next_number(), to_hex(sam_mac).c_str(),
            describe_sw(answer.sw).c_str());
        complain("the card refused the close: status word %s", describe_sw(answer.sw).c_str());
        if (answer.sw == kSwWrongSignature)
            tell_key_mismatch();
        return false;
    }
    std::array<uint8_t, 4> card_mac{};
    // The signature is the last 4 bytes. In an answer of 8 bytes the first 4 are postponed values,
    // for example 04 00 01 2C; an answer of exactly 4 leaves postponed empty.
    std::copy(answer.data.end() - 4, answer.data.end(), card_mac.begin());
    if (!step("SAM check of the card signature", Side::Sam,
              [&] { return TALVO_CalypsoSam_DigestAuthenticate(card_mac.data()); }))
        return false;
    postponed.assign(answer.data.begin(), answer.data.end() - 4);
    facts_.sam_signature = sam_mac;
    facts_.card_signature = card_mac;
    say("%u. Session closed: SAM signature %s, card signature %s, checked by the SAM, ratified",
        next_number(), to_hex(sam_mac).c_str(), to_hex(card_mac).c_str());
    return true;
}

// May be called after a start that failed halfway, and again later: it releases what the flags say
// is up and returns true when nothing is.
bool SessionSteps::release()
{
    if (!card_connected_ && !sam_powered_)
        return true;
    const int16_t card = card_connected_ ? TALVO_Calypso_Disconnect() : 0;
    // The detail is fetched right after the call it belongs to, before the SAM's disconnect can
    // replace it. The SAM is powered down even when the card's release failed.
    const std::string card_detail = card != 0 ? driver_detail() : std::string();
    const int16_t sam = sam_powered_ ? TALVO_CalypsoSam_Disconnect() : 0;
    const std::string sam_detail = sam != 0 ? driver_detail() : std::string();
    library_called();
    const bool both = card_connected_ && sam_powered_;
    // The flags are cleared whatever the outcome, so a failed release is reported once and not
    // tried again by a second call.
    by_hand_ = false;
    card_connected_ = false;
    sam_powered_ = false;
    if (both)
        say("%u. Card %s, SAM %s", next_number(), card == 0 ? "released" : "not released",
            sam == 0 ? "powered down" : "not powered down");
    if (card != 0)
        step_failed("card release", Side::Reader, card, kSwNone, card_detail);
    if (sam != 0)
        step_failed("SAM power-down", Side::Reader, sam, kSwNone, sam_detail);
    return card == 0 && sam == 0;
}

}  // namespace cli
