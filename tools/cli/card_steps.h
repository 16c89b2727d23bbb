// The steps of a secure session, each one library call or two, each told on
// standard output as it happens, numbered in the order they happen. A step
// that fails says so once, on standard error, and returns false; a card
// command the card refuses is told as refused on both.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calypso.h"
#include "values.h"

namespace cli {

// A card or SAM answer: data and status word.
struct Answer {
    Bytes data;
    uint16_t sw = kSwNone;
};

// The keys a session uses: the card's key index in the open, the SAM's work
// key in DIGEST INIT. Unless named (--key-id, --key-version), the SAM's key
// is the card's own for the key index: its KIF and KVC.
struct SessionKeys {
    uint8_t key_index;
    uint8_t key_id;
    uint8_t key_version;
    bool named = true;
};

// --key-id or --key-version on the command line.
struct Parsed;
bool names_sam_key(const Parsed &parsed);

// What the steps of a session learnt, for its document (--json): each part
// set by the step that tells it.
struct SessionFacts {
    std::array<uint8_t, 4> sam_challenge{};
    Bytes card_challenge;   // the open answer's first 4 bytes
    bool ratified = false;  // the last session, as the open answer tells
    Bytes open_record;      // read in the open; empty: none
    struct Done {
        RecordAction action;
        Answer answer;
        std::optional<uint32_t> counter_value;  // a counter's new value, as the card told it
    };
    std::vector<Done> commands;  // the record commands, answered
    std::array<uint8_t, 4> sam_signature{}, card_signature{};
};

class SessionSteps {
public:
    explicit SessionSteps(const SessionKeys &keys) : keys_(keys) {}
    SessionSteps(const SessionSteps &) = delete;
    SessionSteps &operator=(const SessionSteps &) = delete;

    bool sam_up();
    bool card_up();
    bool sam_diversified();
    // SELECT DIVERSIFIER alone, for a command outside a session.
    bool sam_diversified_only();
    bool open(const RecordRef &read);  // two steps; read.record 0: no record read
    // The same two steps with the open sent as a plain exchange, so that the
    // library feeds no digest: until close_by_hand, exchange() feeds each
    // card command and answer to the SAM's digest itself.
    bool open_by_hand(const RecordRef &read);
    // SELECT FILE of the current DF: the KIF and KVC of the card's key
    // indexes. Unless the SAM's key is named, the key index's become it; a
    // card that does not tell them leaves the SAM's key as it was.
    bool card_keys(uint8_t cla = kClassCalypso);
    // The SAM up, the card connected, its keys read, the SAM diversified, the
    // session open: the steps above in order, up to the first that fails.
    bool start(const RecordRef &read);
    // The revision of the card (from its FCI) when known: on revision 3 an
    // INCREASE or DECREASE carries Le, as a case 4 command.
    void set_revision(unsigned revision) { revision_ = revision; }
    // false also for a status word other than 9000 (6200 too for a counter,
    // whose new value then comes with the close: pending_counters)
    bool run(const RecordAction &action, Answer &answer);
    bool close();
    // DIGEST CLOSE, the close (P1 80: ratified at once) as a plain exchange,
    // DIGEST AUTHENTICATE with the answer's last 4 bytes. postponed receives
    // the answer data before the card's signature.
    bool close_by_hand(Bytes &postponed);
    // One APDU to the card; in a session opened by hand, fed to the SAM's
    // digest (command, then answer with its status word).
    bool exchange(const Bytes &apdu, Answer &answer);
    // The counters changed in the session whose new values the card
    // postponed to the close, in their order; close_by_hand's postponed data
    // gives them.
    const std::vector<RecordAction> &pending_counters() const { return pending_; }
    // Tells the new values of the pending counters from the postponed
    // entries (length byte, itself included, then its bytes) after the
    // first skip ones; false (said) when an entry is missing or malformed.
    bool tell_postponed_counters(const Bytes &postponed, std::size_t skip);
    // The number of the next step told.
    unsigned next_number() { return ++told_; }
    bool release();

    const std::array<uint8_t, 8> &serial() const { return serial_; }
    const Bytes &sam_atr() const { return sam_atr_; }
    const SessionKeys &keys() const { return keys_; }
    const SessionFacts &facts() const { return facts_; }

private:
    SessionKeys keys_;
    // The card's KIF and KVC of key indexes 1 to 3, once card_keys read them.
    std::optional<std::array<std::array<uint8_t, 2>, kMaxKeyIndex>> card_keys_;
    unsigned revision_ = 0;  // 0: not known
    std::vector<RecordAction> pending_;
    std::vector<std::size_t> pending_facts_;  // each pending counter's entry in facts_
    std::array<uint8_t, 8> serial_{};
    std::array<uint8_t, 4> challenge_{};
    bool sam_powered_ = false;
    bool card_connected_ = false;
    bool by_hand_ = false;  // a session opened by hand is open
    Bytes sam_atr_;
    unsigned told_ = 0;  // steps told so far
    SessionFacts facts_;

    bool tell_open(std::span<const uint8_t> answer, const RecordRef &read);
    // After the SAM refused the key or the card the SAM's signature (6988):
    // which key the card used, and the options that name another.
    void tell_key_mismatch() const;
    bool tell_counter(const RecordAction &action, std::span<const uint8_t> value, const char *when,
                      std::size_t fact);
};

// The record sizes of the card's files, from its EF list (GET DATA), into the
// record actions: a read asks for the record's size, an update or append is
// filled with zeros to it; the usual 29 for a file the card does not list.
// Outside a session. False (said) when the card cannot be reached or a
// record's data is longer than its record.
bool fit_records(std::vector<RecordAction> &actions, uint8_t cla = kClassCalypso);

// The card connected outside a session, its serial number read; released.
bool connect_card(std::array<uint8_t, 8> &serial);
bool release_card();

// One APDU to the card (in a session: fed to the digest by the library).
bool exchange_apdu(const Bytes &apdu, Answer &answer);
// One APDU to the SAM.
bool exchange_sam_apdu(const Bytes &apdu, Answer &answer);

// A command APDU: the header bytes, then the data.
Bytes apdu_of(std::initializer_list<uint8_t> header, std::span<const uint8_t> data);

// The APDU of a record action; with_le: an INCREASE or DECREASE ends with Le
// 00 (revision 3).
Bytes record_apdu(const RecordAction &action, bool with_le = true);

// "90 00 SW 9000 (success)"-style line of an answer: data, then the status
// word with its meaning.
std::string answer_text(const Answer &answer);

}  // namespace cli
