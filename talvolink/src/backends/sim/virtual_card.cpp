/*
 * Answers command APDUs as a simulated Calypso card whose records, keys and session state live in
 * memory. process() parses a command, offers it to serve_held() in case an answer is waiting, and
 * otherwise sends it through dispatch() and the route table to a handler. The record commands work
 * through memory(), which gives the session's working copy while a session is open and the
 * committed records otherwise. open_session() makes that copy and starts the MAC, process() feeds
 * it the exchanges that follow, and close_session() checks the terminal's signature before it
 * commits.
 */
#include "backends/sim/virtual_card.h"

#include <algorithm>
#include <ranges>

#include "talvolink_sim.h"

namespace talvolink::sim {
namespace {

constexpr std::array<uint8_t, 8> kSerial = {0x00, 0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9};

// ATR: TS 3B, T0 88 (TD1 follows, 8 historical bytes), TD1 01 (T=1), the
// historical bytes "TVSIMCRD", TCK.
constexpr std::array<uint8_t, 12> kAtr = {0x3B, 0x88, 0x01, 'T', 'V', 'S',
                                          'I',  'M',  'C',  'R', 'D', 0x00};

constexpr std::array<uint8_t, 8> kAppName = {'1', 'T', 'I', 'C', '.', 'I', 'C', 'A'};
constexpr std::array<uint8_t, 7> kStartupInfo = {0x0A, 0x3C, 0x20, 0x05, 0x14, 0x10, 0x01};
constexpr std::array<uint8_t, 2> kMasterFile = {0x3F, 0x00};
// The master file's FCI: 6F{83 02 3F 00}.
constexpr std::array<uint8_t, 6> kMasterFileFci = {0x6F, 0x04, 0x83, 0x02, 0x3F, 0x00};

constexpr uint8_t kClassIso = 0x00;
constexpr uint8_t kClassCalypso = 0x94;
constexpr uint8_t kInsOpen = 0x8A;
constexpr uint8_t kInsClose = 0x8E;
constexpr uint8_t kInsGetResponse = 0xC0;
constexpr uint8_t kRecordLe = 0x1D;
constexpr uint8_t kRecordAddressing = 0x04;  // P2 low bits: record number in P1
constexpr uint8_t kKeyIndexMax = 3;
// OPEN SECURE SESSION, revisions 1 and 2.4: P1 = record << 3 | key index, with
// 0x80 added in revision 2.4; P2 = SFI << 3.
constexpr uint8_t kOpenRevision24 = 0x80;
constexpr uint8_t kOpenKeyIndexMask = 0x07;

struct File {
    uint8_t sfi;
    uint8_t records;
    bool cyclic;
    uint8_t first;  // index of its record 1 in the card's memory
};

// The files lie end to end in Memory: index 0, then 1 to 3, 4 to 7, and 8, nine records in all,
// which is kRecords. Changing a record count means moving the later first values and kRecords with
// it, or files would overlap.
constexpr std::array<File, 4> kFiles = {{
    {TALVOSIM_SFI_ENVIRONMENT, 1, false, 0},
    {TALVOSIM_SFI_EVENT_LOG, 3, true, 1},
    {TALVOSIM_SFI_CONTRACTS, 4, false, 4},
    {TALVOSIM_SFI_COUNTERS, 1, false, 8},
}};
static_assert(kRecordSize == TALVOSIM_RECORD_SIZE);

const File *find_file(uint8_t sfi)
{
    const auto *it = std::ranges::find(kFiles, sfi, &File::sfi);
    return it != kFiles.end() ? it : nullptr;
}

// The memory index of a record; empty when the file or the record is unknown,
// with the status word to answer.
struct Where {
    std::size_t index = 0;
    Sw failure = Sw::ok;
};

// Turns an SFI and a 1-based record number into an index for Memory: record 3 of the contracts
// file, whose first is 4, gives 4 + 3 - 1 = 6. Callers must test failure first, since a failed
// lookup also holds index 0, a real record.
Where locate(uint8_t sfi, uint8_t record)
{
    const File *file = find_file(sfi);
    if (file == nullptr)
        return {0, Sw::file_not_found};
    if (record == 0 || record > file->records)
        return {0, Sw::record_not_found};
    return {static_cast<std::size_t>(file->first + record - 1), Sw::ok};
}

constexpr std::array<uint8_t, kAtr.size()> kAtrChecked = with_check_byte(kAtr);

}  // namespace

// Opening and closing a session are not taken with class 00, so 00 8A is answered with
// wrong_class.
const std::array<VirtualCard::Route, 7> VirtualCard::kRoutes = {{
    {0xA4, true, &VirtualCard::select},
    {0xB2, true, &VirtualCard::read_record},
    {0xDC, true, &VirtualCard::update_record},
    {0xE2, true, &VirtualCard::append_record},
    {kInsOpen, false, &VirtualCard::open_session},
    {kInsClose, false, &VirtualCard::close_session},
    {kInsGetResponse, true, &VirtualCard::get_response},
}};

VirtualCard::VirtualCard()
{
    reset();
}

void VirtualCard::reset()
{
    for (const File &file : kFiles) {
        for (uint8_t r = 1; r <= file.records; ++r) {
            Record &rec = committed_[file.first + r - 1u];
            rec[0] = file.sfi;
            rec[1] = r;
            // The sum is cut to one byte: for SFI 0x19, record 1 and i = 2 it is 400 + 1 + 2 =
            // 403, stored as 147.
            for (std::size_t i = 2; i < rec.size(); ++i)
                rec[i] = static_cast<uint8_t>(file.sfi * 16 + r + i);
        }
    }
    working_ = committed_;
    end_session();
    ratified_ = true;
    sessions_committed_ = 0;
    challenges_given_ = 0;
    held_.reset();
    wrong_signature_ = false;
    defer_.reset();
    set_keys(default_keys());
}

// The session's writes vanish because memory() goes back to committed_. ratified_ is left alone,
// so a session closed just before the link was lost is still reported as unratified by the next
// successful open.
void VirtualCard::interrupt()
{
    end_session();
    held_.reset();
}

void VirtualCard::end_session()
{
    session_ = false;
    mac_.stop();
}

const std::array<uint8_t, 8> &VirtualCard::serial() const
{
    return kSerial;
}

std::array<uint8_t, 4> VirtualCard::uid() const
{
    return {kSerial[4], kSerial[5], kSerial[6], kSerial[7]};
}

std::span<const uint8_t> VirtualCard::atr() const
{
    return kAtrChecked;
}

bool VirtualCard::peek_record(uint8_t sfi, uint8_t record,
                              std::span<uint8_t, kRecordSize> out) const
{
    const Where where = locate(sfi, record);
    if (where.failure != Sw::ok)
        return false;
    std::ranges::copy(committed_[where.index], out.begin());
    return true;
}

// If the derivation gives nothing, card_key_ is empty and an open that reaches the key step
// answers technical_problem.
void VirtualCard::set_keys(const Keys &keys)
{
    keys_ = keys;
    card_key_ = card_key(keys_.master, kSerial, keys_.key_id, keys_.key_version);
}

void VirtualCard::set_wrong_signature(bool wrong)
{
    wrong_signature_ = wrong;
}

void VirtualCard::set_defer_answer(uint8_t ins, bool defer)
{
    defer_.set(ins, defer);
}

std::size_t VirtualCard::process(std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                                 std::optional<uint16_t> forced)
{
    Answer out;
    Exchange x;
    const std::optional<Command> c = parse(cmd);
    // A forced status word skips serve_held(), so a held answer is dropped, not delivered.
    // Whatever serve_held() does not take counts as a new command, even one that cannot be parsed.
    if (forced || !c || !serve_held(*c, out, x)) {
        held_.reset();
        // The old state is saved for open_session() before the flag is set. Setting it must also
        // come before dispatch(), since a successful close clears it and that has to last until
        // the next command.
        x.unratified_before = !ratified_;
        ratified_ = true;
        if (forced) {
            out.only(*forced);
            if (cmd.size() >= 2 && (cmd[1] == kInsOpen || cmd[1] == kInsClose))
                end_session();
        } else if (c) {
            dispatch(*c, out, x);
        } else {
            out.only(Sw::wrong_length);
        }

        // Only a successful answer with data is held back; a refused command leaves the fault
        // armed. A 29-byte record read is answered 6C 1D. The command has already taken effect by
        // now: a deferred close has committed its session.
        if (c && defer_.test(c->ins) && out.sw() == static_cast<uint16_t>(Sw::ok) &&
            out.data_size() > 0) {
            defer_.reset(c->ins);
            held_ = out;
            // Remembered so that the later GET RESPONSE is digested, or left out, just like the
            // command that produced the answer.
            held_in_stream_ = x.in_stream;
            out.only(static_cast<uint16_t>(static_cast<uint16_t>(Sw::wrong_le) | out.data_size()));
        }
    }

    // The command is digested before the answer is written: they may share
    // one buffer.
    const bool digested = session_ && x.in_stream;
    // session_ is read after the handler ran: a close has cleared it by now, and an open has set
    // it but cleared in_stream, so neither enters the digest.
    if (digested)
        mac_.feed(cmd);
    const std::size_t n = out.copy_to(ans);
    if (digested)
        mac_.feed(out.bytes().first(n));
    return n;
}

// GET RESPONSE while an answer is held back: gives it, or 6C xx again for an
// Le that fits neither. Neither counts as a further command for ratification.
bool VirtualCard::serve_held(const Command &c, Answer &out, Exchange &x)
{
    if (!held_ || (c.cla != kClassIso && c.cla != kClassCalypso) || c.ins != kInsGetResponse ||
        !c.expects_answer_only() || c.p1 != 0 || c.p2 != 0)
        return false;
    x.in_stream = held_in_stream_;
    const std::size_t size = held_->data_size();
    // With 33 bytes held, Le 00 or 21 delivers them and empties held_. Le 20 gets 6C 21 and the
    // answer stays held.
    if (c.p3 == 0 || c.p3 == size) {
        out = *held_;
        held_.reset();
    } else {
        out.only(static_cast<uint16_t>(static_cast<uint16_t>(Sw::wrong_le) | size));
    }
    return true;
}

void VirtualCard::dispatch(const Command &c, Answer &out, Exchange &x)
{
    if (c.cla != kClassIso && c.cla != kClassCalypso) {
        out.only(Sw::wrong_class);
        return;
    }
    const auto *route = std::ranges::find(kRoutes, c.ins, &Route::ins);
    if (route == kRoutes.end()) {
        out.only(Sw::unknown_instruction);
        return;
    }
    if (c.cla == kClassIso && !route->iso) {
        out.only(Sw::wrong_class);
        return;
    }
    (this->*route->run)(c, out, x);
}

void VirtualCard::select(const Command &c, Answer &out, Exchange &)
{
    if (!c.carries_data(true)) {
        out.only(Sw::wrong_length);
        return;
    }
    const std::span<const uint8_t> data = c.data();
    if (c.p2 != 0x00 || (c.p1 != 0x04 && c.p1 != 0x00)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    if (c.p1 == 0x00) {
        if (data.size() != kMasterFile.size()) {
            out.only(Sw::wrong_length);
        } else if (!std::ranges::equal(data, kMasterFile)) {
            out.only(Sw::file_not_found);
        } else {
            out.append(kMasterFileFci);
            out.status(Sw::ok);
        }
        return;
    }
    if (!std::ranges::equal(data, kAppName)) {
        out.only(Sw::file_not_found);
        return;
    }
    // 6F{84 name, A5{BF0C{C7 serial, 53 startup information}}}
    constexpr uint8_t kDiscretionary = 2 + kSerial.size() + 2 + kStartupInfo.size();
    // Each length counts what it encloses, so they are built from the inside out: 2 + 8 + 2 + 7 =
    // 19, then 3 + 19 = 22 (the 3 covers BF, 0C and a length byte), then 2 + 8 + 2 + 22 = 34. The
    // whole answer has 36 data bytes.
    constexpr uint8_t kProprietary = 3 + kDiscretionary;
    constexpr uint8_t kTemplate = 2 + kAppName.size() + 2 + kProprietary;
    const std::array<uint8_t, 4> fci_head = {0x6F, kTemplate, 0x84, kAppName.size()};
    const std::array<uint8_t, 5> proprietary_head = {0xA5, kProprietary, 0xBF, 0x0C,
                                                     kDiscretionary};
    const std::array<uint8_t, 2> serial_head = {0xC7, kSerial.size()};
    const std::array<uint8_t, 2> startup_head = {0x53, kStartupInfo.size()};
    out.append(fci_head);
    out.append(kAppName);
    out.append(proprietary_head);
    out.append(serial_head);
    out.append(kSerial);
    out.append(startup_head);
    out.append(kStartupInfo);
    out.status(Sw::ok);
}

void VirtualCard::read_record(const Command &c, Answer &out, Exchange &)
{
    if (!c.expects_answer_only() || (c.p3 != 0x00 && c.p3 != kRecordLe)) {
        out.only(Sw::wrong_length);
        return;
    }
    // P2 4C has 4 in its low three bits and 4C >> 3 = 9 as the SFI.
    if ((c.p2 & 0x07) != kRecordAddressing) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const Where where = locate(c.p2 >> 3, c.p1);
    if (where.failure != Sw::ok) {
        out.only(where.failure);
        return;
    }
    out.append(memory()[where.index]);
    out.status(Sw::ok);
}

void VirtualCard::update_record(const Command &c, Answer &out, Exchange &)
{
    if (!c.carries_data(false) || c.p3 != kRecordSize) {
        out.only(Sw::wrong_length);
        return;
    }
    if ((c.p2 & 0x07) != kRecordAddressing) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const Where where = locate(c.p2 >> 3, c.p1);
    if (where.failure != Sw::ok) {
        out.only(where.failure);
        return;
    }
    // Outside a session this changes committed_ at once; inside one it changes only working_,
    // which a failed close drops.
    std::ranges::copy(c.data(), memory()[where.index].begin());
    out.status(Sw::ok);
}

void VirtualCard::append_record(const Command &c, Answer &out, Exchange &)
{
    if (!c.carries_data(false) || c.p3 != kRecordSize) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || (c.p2 & 0x07) != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const File *file = find_file(c.p2 >> 3);
    if (file == nullptr) {
        out.only(Sw::file_not_found);
        return;
    }
    if (!file->cyclic) {
        out.only(Sw::incompatible_file);
        return;
    }
    // Record 1 is the newest: every record moves one place back, the oldest
    // falls off.
    auto records = std::span(memory()).subspan(file->first, file->records);
    // Records A, B, C become A, B in places 2 and 3, and the new data then fills place 1. The span
    // covers this file alone, so its neighbours in Memory do not move.
    std::shift_right(records.begin(), records.end(), 1);
    std::ranges::copy(c.data(), records[0].begin());
    out.status(Sw::ok);
}

// The checks and the key derivation come before session_ is set, so a refused open leaves no
// session at all, not even the earlier one.
void VirtualCard::open_session(const Command &c, Answer &out, Exchange &x)
{
    x.in_stream = false;
    end_session();  // a new open abandons the session in progress
    if (!c.carries_data(false) || c.p3 != 4) {
        out.only(Sw::wrong_length);
        return;
    }
    const uint8_t key_index = c.p1 & kOpenKeyIndexMask;
    // P1 8A has the revision 2.4 bit, key index 8A & 07 = 2 and record number 0A >> 3 = 1.
    const auto record_number = static_cast<uint8_t>((c.p1 & ~kOpenRevision24) >> 3);
    if (key_index == 0 || key_index > kKeyIndexMax || (c.p2 & 0x07) != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const Record *record = nullptr;
    if (record_number != 0) {
        const Where where = locate(c.p2 >> 3, record_number);
        if (where.failure != Sw::ok) {
            out.only(where.failure);
            return;
        }
        record = &committed_[where.index];
    }

    Challenge sam_challenge{};
    std::ranges::copy(c.data(), sam_challenge.begin());
    const std::optional<Challenge> card_challenge =
        card_key_ ? challenge(*card_key_, challenges_given_++) : std::nullopt;
    const std::optional<Mac> key =
        card_challenge ? session_key(*card_key_, sam_challenge, *card_challenge) : std::nullopt;
    if (!key) {
        out.only(Sw::technical_problem);
        return;
    }

    // The challenge must come first: the SAM takes the first four bytes of this data as the card's
    // challenge. The longest answer is 4 + 2 + 29 = 35 bytes.
    out.append(*card_challenge);
    if (x.unratified_before) {
        const std::array<uint8_t, 2> ratification = {static_cast<uint8_t>(sessions_committed_ >> 8),
                                                     static_cast<uint8_t>(sessions_committed_)};
        out.append(ratification);
    }
    if (record != nullptr)
        out.append(*record);

    // A fresh copy is needed, as working_ may still hold writes of a session that was never
    // committed.
    working_ = committed_;
    session_ = true;
    mac_.start(*key);
    mac_.feed(out.bytes());  // the status word is not appended yet
    out.status(Sw::ok);
}

void VirtualCard::close_session(const Command &c, Answer &out, Exchange &x)
{
    x.in_stream = false;
    const bool was_open = session_;
    session_ = false;  // every close ends the session; only a good one commits it
    if (!c.carries_data(false) || c.p3 != 4) {
        mac_.stop();
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || c.p2 != 0) {
        mac_.stop();
        out.only(Sw::wrong_parameters);
        return;
    }
    if (!was_open) {
        out.only(Sw::out_of_order);
        return;
    }
    const std::optional<SessionMac::Signatures> signatures = mac_.finish();
    if (!signatures) {
        out.only(Sw::technical_problem);
        return;
    }
    // On a mismatch working_ is simply not copied, so the records stay as they were before the
    // open.
    if (!std::ranges::equal(c.data(), signatures->sam)) {
        out.only(Sw::signature_wrong);
        return;
    }
    committed_ = working_;
    // process() set this to true when the close arrived, so it has to be cleared here, after the
    // commit.
    ratified_ = false;
    ++sessions_committed_;
    Signature mine = signatures->card;
    // The commit above stands even with this fault. Flipping all bits of one byte makes it differ
    // for certain: 3A becomes C5.
    if (wrong_signature_)
        mine[0] ^= 0xFF;
    out.append(mine);
    out.status(Sw::ok);
}

// Reached only when serve_held() declined the command. process() has dropped any held answer by
// then, so a GET RESPONSE with a nonzero P1 loses it.
void VirtualCard::get_response(const Command &c, Answer &out, Exchange &)
{
    if (!c.expects_answer_only()) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0 || c.p2 != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    out.only(Sw::out_of_order);  // nothing is held back
}

}  // namespace talvolink::sim
