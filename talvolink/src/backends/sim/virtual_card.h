// A virtual Calypso card: a stateful "command APDU in, answer APDU out" object.
//
// Serial number 00 00 00 00 C4 7E 15 A9. Its first four bytes are zero so that
// the serial number is the same on every channel: over B-prime a reader only
// learns the 4-byte UID and the library fills the rest with zeros, and the
// SAM derives the card key from the serial number it is given.
//
// Files, reached by SFI from any selected file, 29-byte records:
//   07 environment, 1 record          08 event log, cyclic, 3 records
//   09 contracts, 4 records           19 counters, 1 record
// Factory contents: record r of file s holds s, r, then (s * 16 + r + i) mod
// 256 for i = 2 to 28.
//
// Commands (class 0x94 unless said otherwise; trailing Le bytes are accepted
// on commands with data):
//   SELECT            (CLA 00 or 94) A4 04 00 08 "1TIC.ICA" [Le]: the FCI
//                     6F{84 name, A5{BF0C{C7 serial, 53 startup information}}}
//                     A4 00 00 02 3F 00 [Le]: the master file, 6F{83 3F00}
//   READ RECORD       (CLA 00 or 94) B2 record (sfi << 3 | 4) Le (00 or 1D)
//   UPDATE RECORD     (CLA 00 or 94) DC record (sfi << 3 | 4) 1D data
//   APPEND RECORD     (CLA 00 or 94) E2 00 (sfi << 3) 1D data: cyclic file
//                     only, the new record becomes record 1, the oldest is lost
//   OPEN SECURE SESSION   8A P1 P2 04 SAM challenge, as revision 1 and 2.4
//                     cards take it:
//                     P1: record << 3 | key index (revision 2.4: plus 0x80);
//                     record 0 reads none; the key index is 1 to 3 (the card
//                     has one key, used for all three);
//                     P2: sfi << 3, ignored when the record is 0; other low
//                     bits (revision 3's P2 = sfi << 3 | 1) draw 6B00.
//                     Answer data: card challenge (4), then 2 ratification
//                     bytes when the last session was not ratified (the
//                     count of committed sessions, big-endian), then the
//                     record when asked: 4, 6, 33 or 35 bytes.
//   CLOSE SECURE SESSION  8E 00 00 04 SAM signature: answers the card's
//   GET RESPONSE      (CLA 00 or 94) C0 00 00 Le: the answer held back by a
//                     6C xx; Le 00 or xx gives it, another Le gets 6C xx again.
// Status words: 6A82 unknown file, 6A83 unknown record, 6981 append on a
// file that is not cyclic, 6B00 wrong parameters, 6700 wrong length (Lc, Le,
// command length), 6985 no session open (or nothing for GET RESPONSE), 6982
// SAM signature wrong, 6D00 unknown instruction, 6E00 wrong class, 6F00
// libcrypto failed.
//
// A secure session is a transaction: updates and appends inside it are seen
// by reads inside it and reach the card's memory only when the close
// succeeds. Any close, a new open and interrupt() end the session. After a
// successful close the session is not ratified until the card receives a
// further command (a GET RESPONSE fetching a held-back answer does not count).
//
// The card's digest stream is the open answer data, then every command and
// every answer of the session as received and as sent, in order; the open
// and the close (and the GET RESPONSE exchanges fetching their answers) are
// not part of it. The library feeds the SAM the same bytes in the same order.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "backends/sim/card_image.h"
#include "backends/sim/sim_apdu.h"
#include "backends/sim/sim_keys.h"
#include "backends/sim/sim_mac.h"

namespace talvolink::sim {

inline constexpr std::size_t kRecordSize = 29;

class VirtualCard {
public:
    VirtualCard();

    // Processes one command APDU and writes the answer (data, then the status
    // word) into ans. Returns the answer's length; never writes beyond ans
    // (an answer that does not fit is cut to ans.size()). With a forced
    // status word (a fault), the command is refused with it instead of being
    // carried out, but still counts as a command the card received: it
    // ratifies, drops a held answer, goes into a session's digest stream, and
    // a refused open or close ends the session.
    std::size_t process(std::span<const uint8_t> cmd, std::span<uint8_t> ans,
                        std::optional<uint16_t> forced = std::nullopt);

    // The card lost power or its link (deselect, field off, power-down,
    // removal): an open secure session is discarded with its changes.
    void interrupt();

    // Back to the factory state: default records, keys and settings, no
    // session, last session ratified, no faults.
    void reset();

    const std::array<uint8_t, 8> &serial() const;
    // The 4 bytes a B-prime APGEN answers and a type B ATQB carries: the
    // serial number's last four bytes.
    std::array<uint8_t, 4> uid() const;
    // The answer to reset in a contact slot.
    std::span<const uint8_t> atr() const;

    // Reads a record straight from the card's memory, outside any protocol
    // (committed contents only). False when the file or record is unknown.
    bool peek_record(uint8_t sfi, uint8_t record, std::span<uint8_t, kRecordSize> out) const;

    void set_keys(const Keys &keys);
    // Fault: the card's close-session signature is wrong.
    void set_wrong_signature(bool wrong);
    // Fault: the next open (ins 0x8A) or close (ins 0x8E) is answered 6C xx;
    // its answer is then given to GET RESPONSE (00 C0 00 00 Le). Works for
    // any instruction whose answer carries data and 90 00; once used, the
    // fault is spent.
    void set_defer_answer(uint8_t ins, bool defer);

    bool session_open() const { return session_; }

    // Stand-in: the card takes an image and gives back its current state.
    void load(const CardImage &image) { image_ = image; }
    const CardImage &image() const { return image_; }

private:
    using Record = std::array<uint8_t, kRecordSize>;
    static constexpr std::size_t kRecords = 9;
    using Memory = std::array<Record, kRecords>;

    // What one exchange means to the session and to ratification.
    struct Exchange {
        bool unratified_before = false;  // the last session was not ratified
        bool in_stream = true;           // part of the digest stream when a session is open
    };

    void dispatch(const Command &c, Answer &out, Exchange &x);
    void select(const Command &c, Answer &out, Exchange &x);
    void read_record(const Command &c, Answer &out, Exchange &x);
    void update_record(const Command &c, Answer &out, Exchange &x);
    void append_record(const Command &c, Answer &out, Exchange &x);
    void open_session(const Command &c, Answer &out, Exchange &x);
    void close_session(const Command &c, Answer &out, Exchange &x);
    void get_response(const Command &c, Answer &out, Exchange &x);
    bool serve_held(const Command &c, Answer &out, Exchange &x);

    Memory &memory() { return session_ ? working_ : committed_; }
    void end_session();

    struct Route {
        uint8_t ins;
        bool iso;  // also taken with class 0x00
        void (VirtualCard::*run)(const Command &, Answer &, Exchange &);
    };
    static const std::array<Route, 7> kRoutes;

    Keys keys_;
    std::optional<Mac> card_key_;
    Memory committed_{};
    Memory working_{};  // the session's view: committed contents plus its writes

    bool session_ = false;
    SessionMac mac_;
    bool ratified_ = true;
    uint16_t sessions_committed_ = 0;
    uint32_t challenges_given_ = 0;

    // An answer held back by 6C xx until GET RESPONSE fetches it.
    std::optional<Answer> held_;
    bool held_in_stream_ = false;

    bool wrong_signature_ = false;
    std::bitset<256> defer_;

    CardImage image_ = default_card_image();
};

}  // namespace talvolink::sim
