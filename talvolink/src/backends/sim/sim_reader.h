// The simulated reader: an RF field with one card position, contact slots
// 1..TALVOSIM_SLOTS with the virtual SAM in slot 1, and the virtual card in
// the field (T=CL or B-prime), in a contact slot or nowhere. It holds the
// reader's state (set-up, field, activations, power), the simulator's
// settings and its faults, all in this one object, in fixed storage; and a
// tap schedule that plays (its cards and timeline, allocated when it starts).
//
// Threads: every entry (the backend's primitives, the TALVOSIM_* controls)
// holds the simulator's lock (hold(), or wait_for_card itself), so a test's
// thread may place or remove the card, or start a schedule, while another
// waits for it; wait_for_card sleeps on a condition variable that every
// change of the card's place wakes, until the schedule's next timed change
// or its timeout.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "backend.h"
#include "backends/sim/bprime_link.h"
#include "cardsim/card/virtual_card.h"
#include "cardsim/crypto/sim_keys.h"
#include "cardsim/image/card_image.h"
#include "cardsim/image/tap_schedule.h"
#include "cardsim/sam/virtual_sam.h"
#include "talvolink_sim.h"

namespace talvolink::sim {

inline constexpr std::size_t kMaxForcedWords = 8;

enum class CardPlace : uint8_t {
    nowhere = TALVOSIM_CARD_NOWHERE,
    tcl = TALVOSIM_CARD_TCL,
    bprime = TALVOSIM_CARD_BPRIME,
    contact = TALVOSIM_CARD_CONTACT,
};

class SimReader final : private BprimeCard {
public:
    SimReader();
    ~SimReader();

    // The simulator's lock, taken for one entry, with the tap schedule's
    // changes that are due by now applied.
    [[nodiscard]] std::unique_lock<std::mutex> hold();
    // The same when the lock is free now; else a lock that owns nothing.
    [[nodiscard]] std::unique_lock<std::mutex> try_hold();

    // The reader opened or closed: field off, nothing set up or powered, every
    // card let go. Settings and faults stay.
    void drop_reader_state();

    Status set_config(Config mode);
    Status write_rc_register(uint8_t reg, uint8_t value);
    Status control_rf(uint8_t on);
    Status b_select_any(uint8_t afi, TypeBId id);
    Status tclb_attrib(ConstTypeBId id, uint8_t cid);
    Status tclb_halt(ConstTypeBId id);
    Status tcl_exchange(uint8_t cid, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                        uint16_t &received);
    Status tcl_deselect(uint8_t cid);
    Status card_power_up(uint8_t slot, std::span<uint8_t> atr, uint16_t &received);
    Status card_exchange(uint8_t slot, std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                         uint16_t &received);
    Status card_power_down(uint8_t slot);
    Status b_exchange(uint16_t timeout, std::span<const uint8_t> frame, std::span<uint8_t> ans,
                      uint16_t &received);

    // Settings and faults (talvolink_sim.h).
    // Back to the factory state, the built-in card image loaded.
    void reset();
    // The image's card and SAM, in place of the ones the simulator had.
    Status load_image(const CardImage &image);
    // The card as it is now (committed state), for saving.
    const CardImage &card_image() const { return card_.image(); }
    Status place_card(uint8_t where, uint8_t slot);
    void remove_card_after(uint16_t commands);
    Status force_status_word(uint8_t target, uint8_t cla, uint8_t ins, uint16_t sw);
    Status defer_answer(uint8_t ins);
    void wrong_card_signature(bool on);
    Status set_master_key(uint8_t target, std::span<const uint8_t, 16> key);
    bool peek_record(uint8_t sfi, uint8_t record, std::span<uint8_t, kRecordSize> out) const;
    const std::array<uint8_t, 8> &card_serial() const { return card_.serial(); }

    // Tap schedules (TALVOSIM_PlayTaps): the schedule starts now, its first
    // card arriving in the field (T=CL), the card the simulator had taken
    // out. stop_taps() ends a schedule that plays, its card out of the field,
    // and gives the first failed save of a schedule's card since the last
    // stop_taps() or reset() ("taps PATH:LINE: card image FILE: cannot be
    // written: WHY"; empty: none). The caller holds the lock.
    void play_taps(TapSchedule schedule);
    std::string stop_taps();
    // The first failed save since the last report, as stop_taps() gives it,
    // the schedule playing on (the reader closed). The caller holds the lock.
    std::string take_save_error();

    // Presence (TALVOLINK_WaitForCard): takes the lock itself and sleeps
    // until the reader of role (0 the field, 1 the SAM's slot, 2..4 the
    // other slots) has a card or has none, the timeout runs out
    // (TALVOLINK_E_TIMEOUT) or cancel_wait() ends it (TALVOLINK_E_CANCELLED).
    // A wait for none also ends once the card the caller last saw there (see
    // seen_) is no longer the one there.
    Status wait_for_card(uint8_t role, bool present, uint32_t timeout_ms);
    // From any thread: ends the wait in progress, if any.
    void cancel_wait();

private:
    // The card's ISO/IEC 14443-3/-4 state as the reader sees it. `gone`: the
    // activated card has left; the reader learns it at its next frame.
    struct TclState {
        enum class Mode : uint8_t { idle, ready, active, halted };
        Mode mode = Mode::idle;
        uint8_t cid = 0;
        bool gone = false;
    };
    struct SlotState {
        bool powered = false;
        bool gone = false;  // powered, and the card has left the slot
    };
    struct ReaderState {
        bool type_b = false;
        bool field = false;
        std::array<uint8_t, arguments::kRegisters> registers{};
        TclState tcl;
        BprimeLink bprime;
        bool bprime_gone = false;  // the card on the link has left the field
        std::array<SlotState, TALVOSIM_SLOTS + 1> slots{};  // by slot number; 0 unused
    };
    enum class Occupant : uint8_t { none, sam, card };
    struct ForcedWord {
        uint8_t target;
        uint8_t cla;
        uint8_t ins;
        uint16_t sw;
    };
    struct Faults {
        bool removal_armed = false;
        uint16_t removal_left = 0;  // card APDUs before the card leaves
        bool removal_due = false;   // leaves once the current call has answered
        std::array<ForcedWord, kMaxForcedWords> forced{};
        std::size_t forced_count = 0;
    };

    // BprimeCard: the B-prime link's way to the card.
    std::size_t transmit(std::span<const uint8_t> cmd, std::span<uint8_t> ans) override;
    void interrupt() override { card_.interrupt(); }

    // 0 when the reader is set up for type B with its field on, else the
    // status that says what is missing.
    Status type_b_field() const;
    // 0 when the field is on and a card is activated under cid (it may have
    // left since), else the status that says what is missing.
    Status tcl_active(uint8_t cid) const;
    Occupant occupant(uint8_t slot) const;
    bool card_in(CardPlace place) const { return place_ == place; }
    void field_off();
    // The card goes out of the field or its slot: what it had open is lost,
    // an activation or a powered slot learns it at its next frame.
    void remove_card();
    // The card leaves by a fault or a control: as remove_card(), and a tap's
    // stay ends.
    void card_leaves();
    void settle();
    bool has_card(uint8_t role) const;
    // The card (or SAM) of role now, by the number of its arrival.
    uint32_t card_number(uint8_t role) const;
    // A card arrives: a new one, whatever it was before.
    void card_arrives(CardPlace place, uint8_t slot);
    // The caller sees role's card now: a wait for it returned, or the
    // reader selected or powered it.
    void seen_now(uint8_t role);

    // A schedule that plays: its cards (each keeping its state across its
    // taps) and where it is.
    struct TapPlay {
        TapPlay(TapSchedule taps, TapClock::time_point start);
        TapPlay(const TapPlay &) = delete;
        TapPlay &operator=(const TapPlay &) = delete;

        TapSchedule schedule;
        std::vector<VirtualCard> cards;  // by TapSchedule::cards' index
        TapTimeline timeline;
    };
    // The schedule's changes due by now: arrivals, departures (each saving
    // its card when the schedule says so), its end.
    void catch_up(TapClock::time_point now);
    void tap_arrives();
    void tap_leaves();
    // One APDU to the card or the SAM, faults applied; the answer goes to
    // answer_, cut to ans.size().
    std::size_t card_apdu(std::span<const uint8_t> cmd, std::span<uint8_t> ans);
    std::size_t sam_apdu(std::span<const uint8_t> cmd, std::span<uint8_t> ans);
    // The forced-word rule's index, or forced_count when there is none.
    std::size_t find_rule(uint8_t target, uint8_t cla, uint8_t ins) const;
    const ForcedWord *forced_word(uint8_t target, std::span<const uint8_t> cmd) const;
    Status deliver(std::span<const uint8_t> answer, std::span<uint8_t> ans, uint16_t &received);
    bool tcl_ready_for(ConstTypeBId id) const;

    VirtualCard card_;
    VirtualSam sam_;
    Keys card_keys_;
    Keys sam_keys_;
    CardPlace place_ = CardPlace::tcl;
    uint8_t card_slot_ = 0;  // for CardPlace::contact
    ReaderState reader_;
    Faults faults_;
    std::array<uint8_t, arguments::kMaxFrame> frame_{};  // an answer frame being built
    std::array<uint8_t, kMaxApduAnswer> answer_{};       // an APDU answer being built

    std::unique_ptr<TapPlay> taps_;
    std::string tap_save_error_;  // the first failed save, for stop_taps()

    // Each arrival of a card (a tap, a placed card, a loaded image) or of a
    // SAM (a loaded image) is a new card with the next number. seen_: by
    // role, the card the caller last saw there, 0 for none (the reader
    // opened, or a wait for no card returned since).
    uint32_t card_arrivals_ = 1;
    uint32_t sam_arrivals_ = 1;
    std::array<uint32_t, TALVOSIM_SLOTS + 1> seen_{};

    std::mutex mutex_;
    std::condition_variable place_changed_;  // the card's place, or a wait's cancel
    bool waiting_ = false;
    bool cancelled_ = false;
};

// The one simulator, shared by the "sim" backend and the TALVOSIM_* functions.
SimReader &simulator();

// Card images and tap schedules as files (sim_control.cpp). A file that
// cannot be read is TALVOLINK_E_FILE_UNREADABLE, one that is malformed
// TALVOLINK_E_FILE_MALFORMED (file_status), each saying why in the failure
// detail ("card image PATH: WHY", "taps PATH:LINE: WHY").
Status file_status(FileFault fault);
// The card image or the tap schedule at path (not null), read and checked;
// nothing changes in the simulator.
Status read_card_image_file(const char *path, CardImage &image);
Status read_tap_schedule_file(const char *path, TapSchedule &schedule);
// Into the one simulator, the card image or the tap schedule at path, as
// TALVOSIM_LoadCardImage and TALVOSIM_PlayTaps take it: one refused changes
// nothing.
Status load_card_image_file(const char *path);
Status play_tap_schedule_file(const char *path);
// The simulator's card written to path (not null), as TALVOSIM_SaveCardImage
// writes it; a failure is TALVOLINK_E_FILE_UNWRITABLE, the detail "card
// image PATH: cannot be written: WHY". The caller holds the lock.
Status save_card_image_file(const char *path);

}  // namespace talvolink::sim
