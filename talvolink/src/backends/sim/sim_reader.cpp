/*
 * Plays a contactless and contact card reader in memory, with a virtual card that can be moved
 * about and a SAM fixed in its slot. Commands pass checks of field, activation or slot power,
 * reach the card or SAM through card_apdu() or sam_apdu(), and have their answers built in member
 * buffers; settle() then applies a removal that fell due, and deliver() copies the answer out.
 * Removing a card can leave a "gone" mark in the reader state, which a later frame reports. Tap
 * schedules move the same card through catch_up(), under the same mutex.
 */
#include "backends/sim/sim_reader.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "atr.h"
#include "talvolink.h"

namespace talvolink::sim {
namespace {

// The answer to REQB/WUPB without its CRC_B; the PUPI goes to bytes 1-4.
constexpr std::size_t kPupiOffset = 1;
constexpr std::array<uint8_t, kTypeBIdSize> kIdentificationRecord = {
    0x50,                    // ATQB
    0x00, 0x00, 0x00, 0x00,  // PUPI
    0x00, 0x00, 0x00, 0x00,  // application data: AFI, CRC_B(AID), number of applications
    0x00,                    // 106 kbit/s both ways
    0x81,                    // frames of up to 256 bytes; ISO/IEC 14443-4
    0x71,                    // FWI 7; CID supported
};

// Guards the indexing of ReaderState::slots, which has TALVOSIM_SLOTS + 1 entries so that slot
// numbers index it directly; 0 is refused because that entry stands for no slot.
constexpr bool valid_slot(uint8_t slot)
{
    return slot >= 1 && slot <= TALVOSIM_SLOTS;
}

}  // namespace

// The object is built on the first call, and the language makes that initialisation happen once
// even when threads race to it.
SimReader &simulator()
{
    static SimReader sim;
    return sim;
}

SimReader::SimReader() : card_keys_(default_keys()), sam_keys_(default_keys())
{
}

SimReader::~SimReader() = default;

// The caller must keep the returned lock for as long as it uses the simulator. The mutex is not
// recursive, so a thread that has this lock must not call wait_for_card() or cancel_wait(), which
// lock it themselves.
std::unique_lock<std::mutex> SimReader::hold()
{
    std::unique_lock lock(mutex_);
    catch_up(TapClock::now());
    return lock;
}

std::unique_lock<std::mutex> SimReader::try_hold()
{
    // Without the lock the schedule is left alone, since another thread may be changing it; the
    // caller has to test the returned lock before touching anything.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock)
        catch_up(TapClock::now());
    return lock;
}

void SimReader::drop_reader_state()
{
    // The field goes first, while reader_ still says it was on: field_off() does nothing for a
    // field already off, and the card in it would then not be interrupted.
    field_off();
    for (uint8_t slot = 1; slot <= TALVOSIM_SLOTS; ++slot) {
        if (!reader_.slots[slot].powered)
            continue;
        // A powered slot whose card has left has no occupant, so nothing is interrupted for it;
        // remove_card() did that when the card went.
        if (const Occupant who = occupant(slot); who == Occupant::sam)
            sam_.interrupt();
        else if (who == Occupant::card)
            card_.interrupt();
    }
    reader_ = ReaderState{};
    seen_ = {};
}

// Reader set-up and field.

Status SimReader::set_config(Config mode)
{
    switch (mode) {
    // Reset clears the field, the activation and the B-prime link, but leaves the registers and
    // the contact slots as they are; drop_reader_state() clears those too.
    case Config::reset:
        field_off();
        reader_.type_b = false;
        break;
    case Config::type_b:
        reader_.type_b = true;
        reader_.field = true;
        break;
    }
    return 0;
}

// The register number is in range: the C API checks it.
Status SimReader::write_rc_register(uint8_t reg, uint8_t value)
{
    reader_.registers[reg] = value;
    return 0;
}

Status SimReader::control_rf(uint8_t on)
{
    if (on != 0)
        reader_.field = true;
    else
        field_off();
    return 0;
}

void SimReader::field_off()
{
    // Selection and B-prime frames need the field on, so with it off there is no activation or
    // link left to clear.
    if (!reader_.field)
        return;
    reader_.field = false;
    if (card_in(CardPlace::tcl) || card_in(CardPlace::bprime))
        card_.interrupt();
    // Dropping the gone marks with the rest means a card that left before the field went off is
    // not reported once it is on again: the next T=CL exchange gets TALVOLINK_E_NOT_ACTIVATED
    // instead.
    reader_.tcl = TclState{};
    reader_.bprime.reset();
    reader_.bprime_gone = false;
}

// ISO/IEC 14443-B and T=CL.

Status SimReader::type_b_field() const
{
    if (!reader_.type_b)
        return TALVOLINK_E_NOT_CONFIGURED;
    if (!reader_.field)
        return TALVOLINK_E_FIELD_OFF;
    return 0;
}

Status SimReader::b_select_any(uint8_t /*afi: the card answers every family*/, TypeBId id)
{
    if (const Status s = type_b_field(); s != 0)
        return s;
    // Selecting again ends an activation still open. When that card is gone, remove_card() has
    // already interrupted it, and card_ may by now be a newly arrived card with nothing to end.
    if (reader_.tcl.mode == TclState::Mode::active && !reader_.tcl.gone)
        card_.interrupt();
    // Cleared before the presence check, so a selection that finds no card also leaves the reader
    // idle. A halted card is selected again like an idle one.
    reader_.tcl = TclState{};
    if (!card_in(CardPlace::tcl))
        return TALVOLINK_E_NO_CARD;
    reader_.tcl.mode = TclState::Mode::ready;
    seen_now(TALVOLINK_ROLE_TCL);
    std::ranges::copy(kIdentificationRecord, id.begin());
    std::ranges::copy(card_.uid(), id.begin() + kPupiOffset);
    return 0;
}

bool SimReader::tcl_ready_for(ConstTypeBId id) const
{
    // Compares the four PUPI bytes of the caller's identification record with the present card's
    // UID; the other bytes of the record play no part.
    return std::ranges::equal(id.subspan<kPupiOffset, 4>(), card_.uid());
}

Status SimReader::tclb_attrib(ConstTypeBId id, uint8_t cid)
{
    if (const Status s = type_b_field(); s != 0)
        return s;
    if (!card_in(CardPlace::tcl))
        return TALVOLINK_E_NO_CARD;
    // The mode is ready only between a selection and the activation. A card swapped in that time
    // also ends here, because remove_card() puts a mode that is not active back to idle.
    if (reader_.tcl.mode != TclState::Mode::ready || !tcl_ready_for(id))
        return TALVOLINK_E_MUTE;
    reader_.tcl.mode = TclState::Mode::active;
    reader_.tcl.cid = cid;
    return 0;
}

Status SimReader::tclb_halt(ConstTypeBId id)
{
    if (const Status s = type_b_field(); s != 0)
        return s;
    if (!card_in(CardPlace::tcl))
        return TALVOLINK_E_NO_CARD;
    const TclState::Mode mode = reader_.tcl.mode;
    if ((mode != TclState::Mode::ready && mode != TclState::Mode::active) || reader_.tcl.gone ||
        !tcl_ready_for(id))
        return TALVOLINK_E_MUTE;
    card_.interrupt();
    reader_.tcl = TclState{};
    reader_.tcl.mode = TclState::Mode::halted;
    return 0;
}

// Leaves the gone mark to the callers, which treat it differently: tcl_exchange() keeps the
// activation, tcl_deselect() ends it.
Status SimReader::tcl_active(uint8_t cid) const
{
    if (!reader_.field)
        return TALVOLINK_E_FIELD_OFF;
    if (reader_.tcl.mode != TclState::Mode::active)
        return TALVOLINK_E_NOT_ACTIVATED;
    if (cid != reader_.tcl.cid)
        return TALVOLINK_E_WRONG_CID;
    return 0;
}

Status SimReader::tcl_exchange(uint8_t cid, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                               uint16_t &received)
{
    if (const Status s = tcl_active(cid); s != 0)
        return s;
    // The mark stays set, so further exchanges fail the same way, even with a new card in the
    // field, until a deselect, a new selection or the field going off clears it.
    if (reader_.tcl.gone)
        return TALVOLINK_E_CARD_GONE;
    const std::size_t len = card_apdu(cmd, answer_);
    // The answer is already in answer_, so the card may leave here without losing it. This comes
    // before deliver() so that a caller's buffer that is too small does not hold up a removal.
    settle();
    return deliver(std::span(answer_).first(len), ans, received);
}

Status SimReader::tcl_deselect(uint8_t cid)
{
    if (const Status s = tcl_active(cid); s != 0)
        return s;
    // The deselect reports the loss and also ends the activation, so a second one gets
    // TALVOLINK_E_NOT_ACTIVATED.
    if (reader_.tcl.gone) {
        reader_.tcl = TclState{};
        return TALVOLINK_E_CARD_GONE;
    }
    card_.deselect();
    reader_.tcl = TclState{};
    reader_.tcl.mode = TclState::Mode::halted;
    return 0;
}

// Contact slots.

SimReader::Occupant SimReader::occupant(uint8_t slot) const
{
    // The SAM's slot has its occupant whatever place_ says; place_card() refuses to put the card
    // there.
    if (slot == TALVOSIM_SAM_SLOT)
        return Occupant::sam;
    if (card_in(CardPlace::contact) && card_slot_ == slot)
        return Occupant::card;
    return Occupant::none;
}

Status SimReader::card_power_up(uint8_t slot, std::span<uint8_t> atr, uint16_t &received)
{
    if (!valid_slot(slot))
        return TALVOLINK_E_BAD_SLOT;
    SlotState &state = reader_.slots[slot];
    // Cleared before anything can fail, which also drops an old gone mark: a power-up that finds
    // no card or too small a buffer leaves the slot unpowered.
    state = SlotState{};
    const Occupant who = occupant(slot);
    if (who == Occupant::none)
        return TALVOLINK_E_NO_CARD;
    std::span<const uint8_t> answer;
    if (who == Occupant::sam) {
        sam_.interrupt();
        answer = sam_.atr();
    } else {
        card_.interrupt();
        answer = card_.atr();
    }
    if (const Status s = deliver(answer, atr, received); s != 0)
        return s;
    state.powered = true;
    seen_now(slot);
    return 0;
}

Status SimReader::card_exchange(uint8_t slot, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                                uint16_t &received)
{
    if (!valid_slot(slot))
        return TALVOLINK_E_BAD_SLOT;
    const SlotState &state = reader_.slots[slot];
    // Tested before the occupant, so a card taken out and replaced is still reported as gone. The
    // new card can be used after the slot is powered up again.
    if (state.gone)
        return TALVOLINK_E_CARD_GONE;
    const Occupant who = occupant(slot);
    if (who == Occupant::none)
        return TALVOLINK_E_NO_CARD;
    if (!state.powered)
        return TALVOLINK_E_NOT_ACTIVATED;
    const std::size_t len = who == Occupant::sam ? sam_apdu(cmd, answer_) : card_apdu(cmd, answer_);
    settle();
    return deliver(std::span(answer_).first(len), ans, received);
}

Status SimReader::card_power_down(uint8_t slot)
{
    if (!valid_slot(slot))
        return TALVOLINK_E_BAD_SLOT;
    // Read before the state is cleared, because an occupant of an unpowered slot needs no
    // interrupt. The clearing also happens for an empty slot, so a gone mark does not outlive the
    // power-down.
    const bool powered = reader_.slots[slot].powered;
    reader_.slots[slot] = SlotState{};
    const Occupant who = occupant(slot);
    if (who == Occupant::none)
        return TALVOLINK_E_NO_CARD;
    if (powered) {
        if (who == Occupant::sam)
            sam_.interrupt();
        else
            card_.interrupt();
    }
    return 0;
}

// B-prime.

Status SimReader::b_exchange(uint16_t /*timeout*/, std::span<const uint8_t> frame,
                             std::span<uint8_t> ans, uint16_t &received)
{
    if (const Status s = type_b_field(); s != 0)
        return s;
    // The driver sends the frame with its own CRC_B: the caller's two check
    // bytes are never read, and the card receives a sound frame.
    const std::span<const uint8_t> request =
        frame.first(frame.size() - arguments::kFrameCheckBytes);
    // After the card on the link has left, an APGEN starts afresh and is passed on. Other frames
    // get TALVOLINK_E_CARD_GONE; a DISC gets it too, but clears the mark, so the next frame is
    // judged by the card now present.
    if (BprimeLink::is_apgen(request)) {
        reader_.bprime_gone = false;
    } else if (reader_.bprime_gone) {
        if (BprimeLink::is_disc(request))
            reader_.bprime_gone = false;
        return TALVOLINK_E_CARD_GONE;
    }
    if (!card_in(CardPlace::bprime))
        return TALVOLINK_E_MUTE;
    const std::array<uint8_t, 4> uid = card_.uid();
    const std::size_t len =
        reader_.bprime.answer(request, uid, historical_bytes(card_.atr()), *this, frame_);
    // The link has finished with the card by now, so a removal may reset it. This runs before the
    // length test because a frame that ends in silence may still have made a removal due.
    settle();
    if (len == 0)
        return TALVOLINK_E_MUTE;
    return deliver(std::span(frame_).first(len), ans, received);
}

// Called back by the B-prime link from within answer(), so APDUs on that path meet the same forced
// words and removal count as those of T=CL and the contact slots. Settling is left to
// b_exchange().
std::size_t SimReader::transmit(std::span<const uint8_t> cmd, std::span<uint8_t> ans)
{
    return card_apdu(cmd, ans);
}

// APDUs and their faults.

std::size_t SimReader::find_rule(uint8_t target, uint8_t cla, uint8_t ins) const
{
    // The rules in use fill the front of the array without gaps, so the search ends at
    // forced_count, which doubles as the "not found" result.
    std::size_t index = 0;
    while (index < faults_.forced_count) {
        const ForcedWord &rule = faults_.forced[index];
        if (rule.target == target && rule.cla == cla && rule.ins == ins)
            break;
        ++index;
    }
    return index;
}

const SimReader::ForcedWord *SimReader::forced_word(uint8_t target,
                                                    std::span<const uint8_t> cmd) const
{
    // A command too short to have both CLA and INS matches no rule and goes to the card or SAM as
    // it is.
    if (cmd.size() < 2)
        return nullptr;
    const std::size_t index = find_rule(target, cmd[0], cmd[1]);
    return index < faults_.forced_count ? &faults_.forced[index] : nullptr;
}

namespace {
std::size_t answer_word(uint16_t sw, std::span<uint8_t> ans)
{
    // Without room for both bytes nothing is written and the length is 0. A word of 0x9000 goes
    // out as 0x90, then 0x00.
    if (ans.size() < 2)
        return 0;
    ans[0] = static_cast<uint8_t>(sw >> 8);
    ans[1] = static_cast<uint8_t>(sw & 0xFF);
    return 2;
}
}  // namespace

std::size_t SimReader::card_apdu(std::span<const uint8_t> cmd, std::span<uint8_t> ans)
{
    const ForcedWord *forced = forced_word(TALVOSIM_TARGET_CARD, cmd);
    // A forced word is the card's refusal: the card still takes note of the
    // command (session, ratification).
    const std::size_t len =
        card_.process(cmd, ans,
                      forced != nullptr ? std::optional<uint16_t>(forced->sw) : std::nullopt);
    // Only an armed count is decremented. With remove_card_after(2), the first APDU leaves 1 and
    // the second makes 0, so the second is still answered. The removal is merely marked due here:
    // remove_card() resets the B-prime link, which may be in the middle of the call that led here.
    if (faults_.removal_armed && --faults_.removal_left == 0) {
        faults_.removal_armed = false;
        faults_.removal_due = true;
    }
    if (taps_)
        taps_->timeline.answered(TapClock::now());
    // Callers take the first len bytes of their buffer, so the length must not exceed it.
    return std::min(len, ans.size());
}

std::size_t SimReader::sam_apdu(std::span<const uint8_t> cmd, std::span<uint8_t> ans)
{
    const ForcedWord *forced = forced_word(TALVOSIM_TARGET_SAM, cmd);
    // Unlike the card, the SAM does not see a command that has a forced word, and its commands do
    // not count towards a removal.
    const std::size_t len =
        forced != nullptr ? answer_word(forced->sw, ans) : sam_.process(cmd, ans);
    return std::min(len, ans.size());
}

void SimReader::settle()
{
    if (faults_.removal_due) {
        faults_.removal_due = false;
        card_leaves();
    }
    // An APDU stay that this answer ended: the card leaves now.
    catch_up(TapClock::now());
}

void SimReader::card_leaves()
{
    // The place is cleared before the timeline is told, so a schedule that plays can go on from a
    // field already empty.
    remove_card();
    if (taps_)
        taps_->timeline.left(TapClock::now());
}

void SimReader::remove_card()
{
    card_.interrupt();
    switch (place_) {
    case CardPlace::tcl:
        // An open activation is kept and marked, for the reader to find out. One that was merely
        // ready or halted is dropped, so the old identification record cannot activate the next
        // card.
        if (reader_.tcl.mode == TclState::Mode::active)
            reader_.tcl.gone = true;
        else
            reader_.tcl = TclState{};
        break;
    case CardPlace::bprime:
        if (reader_.bprime.state() != BprimeLink::State::idle)
            reader_.bprime_gone = true;
        reader_.bprime.reset();
        break;
    case CardPlace::contact:
        // A slot without power has no session to lose, so its next card is met as if the slot had
        // been empty.
        if (reader_.slots[card_slot_].powered)
            reader_.slots[card_slot_].gone = true;
        break;
    case CardPlace::nowhere:
        break;
    }
    place_ = CardPlace::nowhere;
    card_slot_ = 0;
    // Wakes a wait for no card, which tests the place again under the lock.
    place_changed_.notify_all();
}

Status SimReader::deliver(std::span<const uint8_t> answer, std::span<uint8_t> ans,
                          uint16_t &received)
{
    // On failure neither the caller's buffer nor received is touched; the answer is not cut to
    // fit.
    if (answer.size() > ans.size())
        return TALVOLINK_E_BUFFER_TOO_SMALL;
    std::ranges::copy(answer, ans.begin());
    received = static_cast<uint16_t>(answer.size());
    return 0;
}

// Settings and faults.

void SimReader::reset()
{
    taps_.reset();
    tap_save_error_.clear();
    // Done while place_ still tells where the old card is, since field_off() and occupant() use it
    // to find what to interrupt.
    drop_reader_state();
    card_.reset();
    sam_.reset();
    load_image(default_card_image());
    card_keys_ = default_keys();
    sam_keys_ = default_keys();
    card_arrives(CardPlace::tcl, 0);
    faults_ = Faults{};
    place_changed_.notify_all();
}

Status SimReader::load_image(const CardImage &image)
{
    // Neither the card's place nor the reader state changes. The new arrival numbers are what lets
    // a wait for no card see the exchange, as the role is occupied before and after.
    card_.load(image);
    sam_.load(image.sam);
    // Another card where the card was, another SAM in its slot.
    ++card_arrivals_;
    ++sam_arrivals_;
    place_changed_.notify_all();
    return 0;
}

Status SimReader::place_card(uint8_t where, uint8_t slot)
{
    if (where > TALVOSIM_CARD_CONTACT)
        return TALVOLINK_E_PARAMETER;
    const auto place = static_cast<CardPlace>(where);
    if (place == CardPlace::contact && (slot <= TALVOSIM_SAM_SLOT || slot > TALVOSIM_SLOTS))
        return TALVOLINK_E_PARAMETER;
    // Placing the card by hand ends a schedule. The card of the tap in progress stays in card_ and
    // is the one placed; it is not saved, as tap_leaves() does not run.
    taps_.reset();
    remove_card();
    card_arrives(place, place == CardPlace::contact ? slot : 0);
    return 0;
}

void SimReader::remove_card_after(uint16_t commands)
{
    // A new count replaces an earlier one, and 0 disarms it and takes the card out at once.
    faults_.removal_armed = commands != 0;
    faults_.removal_left = commands;
    if (commands == 0)
        card_leaves();
}

Status SimReader::force_status_word(uint8_t target, uint8_t cla, uint8_t ins, uint16_t sw)
{
    if (target != TALVOSIM_TARGET_CARD && target != TALVOSIM_TARGET_SAM)
        return TALVOLINK_E_PARAMETER;
    auto &rules = faults_.forced;
    std::size_t &count = faults_.forced_count;
    const std::size_t index = find_rule(target, cla, ins);
    // A word of 0 deletes the rule, and succeeds when there is none. The later rules move down one
    // place to keep the array without gaps: with three rules, deleting index 0 moves 1 and 2 to 0
    // and 1 and leaves a count of 2.
    if (sw == 0) {
        if (index < count) {
            std::copy(rules.begin() + static_cast<std::ptrdiff_t>(index + 1),
                      rules.begin() + static_cast<std::ptrdiff_t>(count),
                      rules.begin() + static_cast<std::ptrdiff_t>(index));
            --count;
        }
        return 0;
    }
    if (index < count) {
        rules[index].sw = sw;
        return 0;
    }
    // A full table refuses new rules, while changing or deleting an existing one still works.
    if (count == rules.size())
        return TALVOLINK_E_PARAMETER;
    rules[count++] = ForcedWord{target, cla, ins, sw};
    return 0;
}

Status SimReader::defer_answer(uint8_t ins)
{
    if (ins != kInsOpenSession && ins != kInsCloseSession)
        return TALVOLINK_E_PARAMETER;
    card_.set_defer_answer(ins, true);
    return 0;
}

void SimReader::wrong_card_signature(bool on)
{
    card_.set_wrong_signature(on);
}

Status SimReader::set_master_key(uint8_t target, std::span<const uint8_t, 16> key)
{
    if (target == TALVOSIM_TARGET_CARD) {
        // The key is kept here as well as in the card, because tap_arrives() replaces card_ and
        // must give the new one the same keys.
        std::ranges::copy(key, card_keys_.master.begin());
        card_.set_keys(card_keys_);
        return 0;
    }
    if (target == TALVOSIM_TARGET_SAM) {
        std::ranges::copy(key, sam_keys_.master.begin());
        sam_.set_keys(sam_keys_);
        return 0;
    }
    return TALVOLINK_E_PARAMETER;
}

bool SimReader::peek_record(uint8_t sfi, uint8_t record, std::span<uint8_t, kRecordSize> out) const
{
    return card_.peek_record(sfi, record, out);
}

// Tap schedules.

SimReader::TapPlay::TapPlay(TapSchedule taps, TapClock::time_point start)
    : schedule(std::move(taps)), cards(schedule.cards.size()), timeline(schedule, start)
{
    // The members are initialised in the order of their declaration, so schedule already holds the
    // data when cards is sized; taps has been moved from and must not be read here.
    for (std::size_t i = 0; i < cards.size(); ++i)
        cards[i].load(schedule.cards[i].image);
}

void SimReader::play_taps(TapSchedule schedule)
{
    // Built before anything changes: should an allocation throw, the present card and any schedule
    // that plays stay as they were.
    auto play = std::make_unique<TapPlay>(std::move(schedule), TapClock::now());
    remove_card();
    taps_ = std::move(play);
    catch_up(TapClock::now());
}

std::string SimReader::stop_taps()
{
    // With no schedule playing, the card stays where it is and just the kept error is returned.
    if (taps_) {
        taps_.reset();
        remove_card();
    }
    return take_save_error();
}

std::string SimReader::take_save_error()
{
    // Departures that are due are applied first, so a save that fails in one of them is part of
    // this report. Returning the error also clears it, which makes room for the next failure.
    catch_up(TapClock::now());
    return std::exchange(tap_save_error_, {});
}

void SimReader::catch_up(TapClock::time_point now)
{
    // Several changes may be due after a long pause, such as one tap's departure and the next
    // one's arrival. Each round applies one, in the timeline's order, against the same now.
    while (taps_) {
        switch (taps_->timeline.next_due(now)) {
        case TapTimeline::Event::none:
            return;
        case TapTimeline::Event::arrive:
            tap_arrives();
            break;
        case TapTimeline::Event::leave:
            tap_leaves();
            break;
        case TapTimeline::Event::end:
            taps_.reset();  // the field stays empty; the last card stays the simulator's
            return;
        }
    }
}

// The tap's card takes the place of the one the simulator had, keeping the
// simulator's faults and card master key; the SAM stays.
void SimReader::tap_arrives()
{
    remove_card();
    // Taken before the assignment below, which overwrites the whole card, its faults and keys
    // included.
    const VirtualCard::Faults faults = card_.faults();
    card_ = taps_->cards[taps_->schedule.taps[taps_->timeline.tap()].card];
    card_.set_faults(faults);
    card_.set_keys(card_keys_);
    card_arrives(CardPlace::tcl, 0);
}

void SimReader::tap_leaves()
{
    // The card is interrupted before it is copied back and saved. Copying it back lets a later tap
    // of the same card go on from this state, since card_ is a working copy.
    remove_card();
    const std::size_t index = taps_->schedule.taps[taps_->timeline.tap()].card;
    taps_->cards[index] = card_;
    if (const std::string &path = taps_->schedule.cards[index].save_path; !path.empty()) {
        // A failed save leaves the file as it was; the first is kept for
        // TALVOSIM_PlayTaps(NULL) to report, and the schedule plays on.
        std::string error;
        if (!save_card_image(path.c_str(), card_.image(), error) && tap_save_error_.empty()) {
            const Tap &tap = taps_->schedule.taps[taps_->timeline.tap()];
            tap_save_error_ = "taps " + taps_->schedule.path + ":" + std::to_string(tap.line) +
                              ": card image " + path + ": " + error;
        }
    }
}

// Presence.

bool SimReader::has_card(uint8_t role) const
{
    if (role == TALVOLINK_ROLE_TCL)
        return card_in(CardPlace::tcl) || card_in(CardPlace::bprime);
    // The SAM does not leave its slot, so a wait for none there can end with success only when
    // load_image() brings another SAM.
    if (role == TALVOSIM_SAM_SLOT)
        return true;
    return card_in(CardPlace::contact) && card_slot_ == role;
}

uint32_t SimReader::card_number(uint8_t role) const
{
    // One count serves the field and the other contact slots, because there is a single card to
    // move between them.
    return role == TALVOSIM_SAM_SLOT ? sam_arrivals_ : card_arrivals_;
}

void SimReader::card_arrives(CardPlace place, uint8_t slot)
{
    place_ = place;
    card_slot_ = slot;
    // Taking the card away is no arrival. The count starts at 1, which leaves 0 free to mean "none
    // seen" in seen_.
    if (place != CardPlace::nowhere)
        ++card_arrivals_;
    place_changed_.notify_all();
}

void SimReader::seen_now(uint8_t role)
{
    seen_[role] = card_number(role);
}

// A wait for no card ends when the role has none, or has another card than
// the one the caller last saw there: the one a wait for a card returned
// with, or that the reader selected or powered, whichever came last; when
// the caller saw none, the one there when the wait began.
Status SimReader::wait_for_card(uint8_t role, bool present, uint32_t timeout_ms)
{
    std::unique_lock lock(mutex_);
    std::optional<TapClock::time_point> deadline;
    if (timeout_ms != TALVOLINK_WAIT_FOREVER)
        deadline = TapClock::now() + std::chrono::milliseconds(timeout_ms);
    waiting_ = true;
    // Drops a cancel left from before. cancel_wait() does nothing unless a wait is in progress, so
    // a cancel sent too early does not end this one.
    cancelled_ = false;
    catch_up(TapClock::now());
    if (!present && seen_[role] == 0 && has_card(role))
        seen_now(role);
    Status s = 0;
    for (;;) {
        const TapClock::time_point now = TapClock::now();
        catch_up(now);
        // Presence is tested before cancel and timeout, so a change that has already happened wins
        // over both, and a timeout of 0 still makes one full check.
        if (present && has_card(role)) {
            seen_now(role);
            break;
        }
        // The number catches a swap that happens while this thread sleeps: if card 5 was seen and
        // card 6 has taken its place, the role is occupied, but 6 differs from 5 and the wait
        // ends.
        if (!present && (!has_card(role) || card_number(role) != seen_[role])) {
            seen_[role] = 0;
            break;
        }
        if (cancelled_) {
            s = TALVOLINK_E_CANCELLED;
            break;
        }
        if (deadline && now >= *deadline) {
            s = TALVOLINK_E_TIMEOUT;
            break;
        }
        std::optional<TapClock::time_point> until = deadline;
        // Nobody signals a timed change of the schedule, so the sleep must end by itself when one
        // falls due. With the deadline 500 ms away and a change in 200 ms, it wakes at 200, lets
        // catch_up() apply the change, and sleeps again if that did not end the wait.
        if (taps_)
            if (const std::optional<TapClock::time_point> change = taps_->timeline.next_change())
                until = until ? std::min(*until, *change) : *change;
        if (until)
            place_changed_.wait_until(lock, *until);
        else
            place_changed_.wait(lock);
    }
    waiting_ = false;
    cancelled_ = false;
    return s;
}

void SimReader::cancel_wait()
{
    const std::scoped_lock lock(mutex_);
    if (!waiting_)
        return;
    // The flag is set under the lock, so the waiting thread either sees it in its test or is
    // already asleep and gets the wake-up.
    cancelled_ = true;
    place_changed_.notify_all();
}

}  // namespace talvolink::sim
