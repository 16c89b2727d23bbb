// A virtual Calypso card: a stateful "command APDU in, answer APDU out" object
// running on a CardImage (card_image.h): its revision (1, 2 or 3), serial
// number, AID, startup information, transaction counter, keys (KIF/KVC per key
// index) and files. The default is default_card_image() (revision 2).
//
// Classes: revision 1/2: 94 (A4 SELECT and C0 GET RESPONSE also 00; the SV
// commands FA only, other instructions in FA 6D00); revision 3: 00 and 94.
// Any other class: 6E00; an instruction the card does not have: 6D00 (CHANGE
// KEY, SEARCH RECORD, MANAGE SESSION; VERIFY PIN and CHANGE PIN when the
// application type lacks bit 01, and on revision 1; the SV commands without
// application type bit 02, or on revision 1).
// Commands with data that answer data (case 4) are taken with or without their
// trailing Le byte; the others with exactly their bytes (6700 otherwise).
//
// Identification (card_identity.cpp):
//   ATR        revision 1: 3B 8F 80 01 80 5A <startup bytes 1-6> <serial's last
//              4 bytes> 82 90 00 TCK (20 bytes); revisions 2/3: 3B 88 01
//              "TVSIMCRD" TCK.
//   A4 04 00 Lc AID [Le]   SELECT APPLICATION by AID (a prefix of 5 bytes or
//              more): the FCI 6F{84 AID, A5{BF0C{C7 serial, 53 startup}}}, 9000
//              or 6283 when the card is invalidated; another AID 6A82.
//              Revision 1 has no FCI: 6A82.
//   A4 00 00 02 3F00 [Le]  the master file (the B-prime connect), every
//              revision: 6F{83 3F00}.
//   A4 P1 P2 02 LID [Le]   SELECT FILE: by LID with P1 09 (rev 3), 02 or 08
//              (rev 2), 08 (rev 1); 02 00 + 0000 first EF, 02 02 + 0000 next EF,
//              09 00 + 0000 the application DF. Answer: 85 17 + the 23 bytes of
//              file control parameters (fcp()); 6A82 no such file.
//   CA P1P2 Le GET DATA: 00 6F FCI (rev 1: 6A88), 00 62 FCP of the current
//              file, 00 C0 EF list C0 L {C1 06 LID SFI type size records},
//              01 85 traceability (software issuer, serial, software version);
//              other objects 6A88.
// Files (card_files.cpp); SFI 0 means the current EF, an SFI makes its file
// the current EF:
//   B2 rec SFI*8+4 Le      READ RECORD: Le 00 the record, a shorter Le its
//              first Le bytes (counters: 3 x n), a longer one 6700.
//   B2 rec SFI*8+5 Le      rev 3: records rec.. as <number> <length> <data>,
//              as many as fit in Le (00: 250).
//   B2 00 00 00            the ratification command: 6B00 (ratifies, as any
//              command does).
//   B3 rec SFI*8+5 04 54 02 off len [Le]   READ RECORD MULTIPLE, rev 3: len
//              bytes at off of records rec.., 6200 when cut short.
//   A2 rec SFI*8+7 Lc flags off N search mask [Le]   SEARCH RECORD MULTIPLE,
//              rev 3: the count and numbers of records rec.. whose N bytes at
//              off (flags 80: at any offset from off on), ANDed with the mask
//              (FF-padded to N bytes), equal the search bytes so ANDed; flags
//              01: the first such record follows whole. 6700 Lc under 4,
//              6A80 N 0, data of other lengths, off + N past the record,
//              6400 an answer longer than Le (00: 256).
//   DC/D2 rec SFI*8+4 Lc data   UPDATE / WRITE (OR) RECORD, up to the record
//              size, the rest of the record kept; cyclic files: record 1 only
//              (6981 otherwise).
//   E2 00 SFI*8 Lc data   APPEND RECORD, cyclic files: a new record 1 (the
//              data, then 00s), the oldest dropped.
//   B0/D6/D0 P1 P2         READ / UPDATE / WRITE BINARY: P1 80+SFI, P2 offset;
//              or P1P2 the offset (under 8000) in the current EF.
//   32/30 cnt SFI*8 03 amount [Le]   INCREASE / DECREASE (counter 0 for a
//              simulated counter): the new value; 6A80 beyond 0..FFFFFF. Rev
//              1/2 in a session: 6200 alone, the value postponed to the close
//              answer as 04 <value>.
//   3A/38 00 SFI*8 Lc {cnt amount}.. [Le]  INCREASE / DECREASE MULTIPLE, rev 3:
//              {cnt new value}..
// Sessions (card_session.cpp):
//   84 00 00 08            GET CHALLENGE: 8 bytes.
//   8A P1 P2 04 challenge [Le]   OPEN SECURE SESSION, P1 = record*8 + key index
//              (1-3), P2 = SFI*8 (+1 the revision 3 form). Answer data: rev 1
//              form TC(3) rnd(1) [2 bytes: not ratified] [record]; rev 2.4 form
//              (P1 + 80, rev 2 and 3) KVC first; rev 3 form TC(3) rnd(1)
//              ratified(00/01) KIF KVC Ld record. TC is the transaction counter
//              before this open takes one; 6900 at 0, 6985 in a session (which
//              ends it), P2 02/03 (extended, PKI) 6B00, 6700 when the answer
//              would pass 256 bytes (a record over 248 bytes).
//   8E P1 00 04 signature [Le]   CLOSE SECURE SESSION: postponed data, then the
//              card's signature; P1 80 ratified now, 00 by the next command (or
//              a deselect when application type bit 04 is clear). 6988 wrong SAM
//              signature (the session is discarded), 6985 no session.
//   8E 00 00 00            ABORT: 9000, the session's changes dropped.
//   04/44 00 00 00         INVALIDATE / REHABILITATE, in a session only (6982).
//   C0 00 00 Le            GET RESPONSE: an answer held back by 6C xx.
// PIN (card_pin.cpp), revision 2 and 3 cards whose application type has bit
// 01 (revision 1: 6D00):
//   20 00 00 04 PIN        VERIFY PIN, plain: 9000 (attempts back to 3, the PIN
//              presented); wrong: one attempt less, 63C2, 63C1, then 6983
//              (blocked: every later presentation 6983, even the right PIN).
//   20 00 00 08 block      ciphered: pin_verify_block(PIN key, the 8 bytes of
//              the GET CHALLENGE that was the command just before (else 6982),
//              PIN); the PIN key is the card key of key index 3, in a session
//              that of the session's key index.
//   20 00 00 00            the status: 9000 (3 attempts), 63C2, 63C1, 6983.
//              VERIFY PIN: 6700 other Lc, 6B00 P1-P2 not 0000, 6900 at a
//              transaction counter of 0 (not the status form). Taken in a
//              session, not counted in its buffer; the attempts are written to
//              the committed data at once.
//   D8 00 FF 04 new PIN    CHANGE PIN, plain: the PIN presented (else 6982).
//   D8 00 FF 10 block      ciphered: pin_change_block(card key of key index 1,
//              the GET CHALLENGE just before (else 6982), new PIN); a wrong
//              MAC 6988. CHANGE PIN: 6985 in a session, 6983 blocked, 6700
//              other Lc, 6B00 P1 not 00 or P2 not FF; done: the new PIN,
//              attempts 3, the PIN presented.
//   D8 00 key 20 data      CHANGE KEY (revision 3, key index 1-3): 6700 other
//              Lc, 6985 in a session, 6982 without the GET CHALLENGE just
//              before, else 6988 (no cryptogram is right: keys stay).
//   The PIN presented is forgotten by interrupt(), deselect() and SELECT
//   APPLICATION; access "pin" (FCP access byte 20) needs it, else 6982.
// Stored value (card_stored_value.cpp), application type bit 02:
//   7C 00 P2 Le            SV GET, P2 07 for a reload (Le 21), 09 for a debit
//              or undebit (Le 1E), or Le 00: KVC (key index 2 / 3) SV-TNum(2)
//              last SignatureLo(3) random(2) balance(3) and the first 22 / 19
//              bytes of record 1 of SFI 14 / 15. 6A81 other P1 (01, extended,
//              not taken) or P2, 6A86 Le of the other kind, 6985 in a session
//              after its SV operation. Remembered for the next command only.
//   B8 c0 c1 17 data [Le]  SV RELOAD; BA / BC c0 c1 14 data [Le] SV DEBIT /
//              UNDEBIT (debit: the negative amount). In order: 6985 unless the
//              SV GET of that kind was the command just before, or a second SV
//              operation in a session; 6900 transaction counter 0 or SV TNum
//              FFFE/FFFF; 6988 SignatureHi wrong (sv_pin_keys.h); 6985 a debit
//              or undebit below 0; 6A80 past 8388607; 6400 the buffer full.
//              Then balance + amount, SV TNum + 1, a new record 1 in SFI 14 /
//              15 (the log entry, then 00s), last SignatureLo the new one.
//              Outside a session: SignatureLo(3), and the transaction counter
//              takes one. In a session: 6200, SignatureLo postponed to the
//              close answer as 04 <SignatureLo>; reading SFI 14/15 then 6985.
// A session writes to a copy of the card's data (anti-tearing): a close that
// succeeds commits it, anything else (abort, a refused close, a new open, power
// loss, deselect, removal) leaves the card as it was before the open. The
// modification buffer holds 3 changes (rev 1), 6 (rev 2), or the bytes the
// startup's byte 0 gives (rev 3; a change costs its data length + 6); a change
// that does not fit: 6400, nothing changed, the session stays open.
// Access conditions per file and operation: "always", "session" (6982 outside
// one or under a key index not allowed), "never" (6985), "pin" (6982 until
// the PIN is presented); an invalidated card refuses changes with 6985.
//
// The card's digest stream is the open answer data, then every command (as
// received) and every answer (as sent) of the session, in order; the open and
// the close (and the GET RESPONSE exchanges fetching their answers) are not
// part of it. The library feeds the SAM the same bytes in the same order.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cardsim/card/for_next_command.h"
#include "cardsim/crypto/sim_keys.h"
#include "cardsim/crypto/sim_mac.h"
#include "cardsim/crypto/sv_pin_keys.h"
#include "cardsim/image/card_image.h"
#include "cardsim/sim_apdu.h"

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
    // Whether the card has a handler for this instruction (any other is
    // refused as unknown); the commands of docs/simulated-card.md.
    static bool routes(uint8_t ins);

    // The card lost power or its link (field off, power-down, removal): an
    // open secure session is discarded with its changes, and a closed one
    // not ratified yet stays unratified until the next open reports it.
    void interrupt();
    // The reader deselected the card: as interrupt(), and a closed session
    // is ratified when the application type's bit 04 (ratification command
    // required) is clear.
    void deselect();

    // Becomes the card of the image: identity, files, data and keys; no
    // session, last session ratified, the current file the application DF.
    // Faults and the master key stay. False, and the card unchanged, when a
    // file does not lie inside CardData::bytes or has sizes no command can
    // use (a parsed image always fits).
    bool load(const CardImage &image);
    // The committed state (what a session has not changed), for saving.
    const CardImage &image() const { return image_; }

    // The default card (default_card_image()), default keys, no faults.
    void reset();

    const std::array<uint8_t, 8> &serial() const { return image_.serial; }
    // The 4 bytes a B-prime APGEN answers and a type B ATQB carries: the
    // serial number's last four bytes.
    std::array<uint8_t, 4> uid() const;
    // The answer to reset in a contact slot.
    std::span<const uint8_t> atr() const { return std::span(atr_).first(atr_size_); }

    // Reads a record straight from the card's memory, outside any protocol
    // (committed contents only): its first out.size() bytes, 00 past its end.
    // False when the file or record is unknown or the file is binary.
    bool peek_record(uint8_t sfi, uint8_t record, std::span<uint8_t, kRecordSize> out) const;

    // The master key the card keys derive from (Keys::master; the KIF/KVC of
    // each key index come from the image).
    void set_keys(const Keys &keys);
    // Fault: the card's close-session signature is wrong.
    void set_wrong_signature(bool wrong);
    // Fault: the next answer to this instruction carrying data and 90 00 is
    // answered 6C xx; it is then given to GET RESPONSE (00 C0 00 00 Le). Once
    // used, the fault is spent.
    void set_defer_answer(uint8_t ins, bool defer);
    // The faults above as they stand, for a card that takes this one's place
    // (a tap schedule's next card).
    struct Faults {
        bool wrong_signature = false;
        std::bitset<256> defer;
    };
    Faults faults() const { return {wrong_signature_, defer_}; }
    void set_faults(const Faults &faults)
    {
        wrong_signature_ = faults.wrong_signature;
        defer_ = faults.defer;
    }

    bool session_open() const { return session_; }

private:
    // What one exchange means to the session and to ratification.
    struct Exchange {
        bool unratified_before = false;  // the last session was not ratified
        bool in_stream = true;           // part of the digest stream when a session is open
    };
    using Run = void (VirtualCard::*)(const Command &, Answer &, Exchange &);
    struct Route {
        // No default: a slot of the table without its row does not build.
        constexpr Route(uint8_t instruction, Run handler) : ins(instruction), run(handler) {}
        uint8_t ins;
        Run run;
    };
    // The file selected last (SELECT FILE, SELECT APPLICATION, an SFI).
    enum class Current : uint8_t { mf, df, ef };

    static bool fits(const CardImage &image);
    void dispatch(const Command &c, Answer &out, Exchange &x);
    bool class_taken(const Command &c) const;
    bool serve_held(const Command &c, Answer &out, Exchange &x);

    // card_identity.cpp
    void build_atr();
    void select(const Command &c, Answer &out, Exchange &x);
    void select_application(const Command &c, Answer &out);
    void select_file(const Command &c, Answer &out);
    void get_data(const Command &c, Answer &out, Exchange &x);
    void fci(Answer &out) const;
    void fcp(Answer &out) const;

    // card_files.cpp
    void read_record(const Command &c, Answer &out, Exchange &x);
    void read_record_multiple(const Command &c, Answer &out, Exchange &x);
    void search_record_multiple(const Command &c, Answer &out, Exchange &x);
    void write_record(const Command &c, Answer &out, Exchange &x);
    void append_record(const Command &c, Answer &out, Exchange &x);
    void read_binary(const Command &c, Answer &out, Exchange &x);
    void write_binary(const Command &c, Answer &out, Exchange &x);
    void increase_decrease(const Command &c, Answer &out, Exchange &x);
    void increase_decrease_multiple(const Command &c, Answer &out, Exchange &x);
    // The file an SFI names (0: the current EF), made the current EF; null
    // with the status word in out when there is none.
    const FileDef *file_for(uint8_t sfi, Answer &out);
    // Whether the operation is allowed now; if not, its status word in out.
    bool allowed(const FileDef &file, Operation op, Answer &out) const;
    // The same in a session under key index session_key (0: outside one),
    // as OPEN SECURE SESSION reads its record under the key it opens with.
    bool allowed(const FileDef &file, Operation op, uint8_t session_key, Answer &out) const;
    const FileDef *readable_records(const Command &c, Answer &out);
    // Takes room in the session's modification buffer for a change with this
    // much data (no-op outside a session); 6400 in out when it does not fit.
    bool reserve(std::size_t data_size, Answer &out);

    // card_stored_value.cpp
    static bool is_sv_instruction(uint8_t ins);
    void sv_get(const Command &c, Answer &out, Exchange &x);
    void sv_operation(const Command &c, Answer &out, Exchange &x);
    struct SvGet;
    std::optional<SvSignatureLo> sv_signature(const Command &c, const SvGet &got,
                                              Answer &out) const;
    const FileDef *sv_room(const Command &c, Answer &out);
    void sv_write(const Command &c, const FileDef &log_file, int32_t balance,
                  const SvSignatureLo &lo);
    void sv_answer(const SvSignatureLo &lo, Answer &out);
    std::span<uint8_t> sv_log(uint8_t sfi);

    // card_session.cpp
    // The answer layouts of OPEN SECURE SESSION.
    enum class OpenForm : uint8_t { r1, r24, r3 };
    void get_challenge(const Command &c, Answer &out, Exchange &x);
    void open_session(const Command &c, Answer &out, Exchange &x);
    // The layout P1 and P2 ask for on this card; nullopt for one it lacks.
    std::optional<OpenForm> open_form(const Command &c) const;
    // The record the open reads (P1's record number, P2's SFI; empty for
    // none); false with the status word in out when it cannot be read.
    bool open_record(const Command &c, OpenForm form, uint8_t key, Answer &out,
                     std::span<const uint8_t> &record);
    // The open's answer data: the card's challenge, then what the form
    // adds, then the record.
    void open_answer(OpenForm form, uint8_t key, const Exchange &x, std::span<const uint8_t> record,
                     Answer &out);
    void start_session(uint8_t key, const Mac &session_key, std::span<const uint8_t> open_answer);
    void close_session(const Command &c, Answer &out, Exchange &x);
    void invalidate(const Command &c, Answer &out, Exchange &x);
    void get_response(const Command &c, Answer &out, Exchange &x);
    void random(std::span<uint8_t> out);

    // card_pin.cpp
    void verify_pin(const Command &c, Answer &out, Exchange &x);
    void change_pin(const Command &c, Answer &out, Exchange &x);
    void change_key(const Command &c, Answer &out);
    bool has_pin() const;
    // Sets the attempts left in the committed data and in a session's copy.
    void set_pin_attempts(uint8_t attempts);
    std::size_t buffer_size() const;
    void end_session();
    // The card key of a key index (0 to 2), derived at its first use after
    // set_keys() and kept made ready for its MACs: a command that uses no key
    // never starts the crypto library. Null when the crypto library failed.
    const HmacKey *card_key_of(std::size_t index);

    CardData &data() { return session_ ? work_ : image_.data; }
    const CardData &data() const { return session_ ? work_ : image_.data; }

    static const Route kRoutes[];

    CardImage image_;
    std::array<uint8_t, 20> atr_{};
    std::size_t atr_size_ = 0;
    Keys keys_;
    // keys_.master made ready at the first card key's derivation, and per
    // key index the card key, by card_key_of(); dropped by set_keys().
    HmacKey master_;
    std::array<HmacKey, kKeyIndexes> card_keys_;
    std::bitset<kKeyIndexes> card_keys_derived_;
    Current current_ = Current::df;
    uint8_t current_ef_ = 0;  // index in image_.files when current_ is ef

    bool session_ = false;
    uint8_t session_key_ = 0;  // its key index
    CardData work_{};          // the session's copy of the card's data
    std::size_t buffer_used_ = 0;
    std::array<uint8_t, 64> postponed_{};  // the close answer's postponed entries
    std::size_t postponed_size_ = 0;
    SessionMac mac_;
    bool ratified_ = true;
    // Closed with P1 00 and the card not interrupted since: the next command
    // ratifies.
    bool ratification_pending_ = false;
    uint16_t sessions_committed_ = 0;
    uint32_t random_draws_ = 0;

    // A correct VERIFY PIN (or a CHANGE PIN) since the card was powered,
    // deselected or selected: access "pin" allowed.
    bool pin_presented_ = false;
    // The 8 bytes of a GET CHALLENGE, for a ciphered VERIFY or CHANGE PIN.
    ForNextCommand<CardChallenge> challenge_;
    // Stored value: an SV GET (INS P1 P2 Le, its answer with the status
    // word), for the SV operation.
    struct SvGet {
        std::array<uint8_t, 4> header{};
        std::array<uint8_t, 35> answer{};
        std::size_t answer_size = 0;

        std::span<const uint8_t> answer_bytes() const
        {
            return std::span(answer).first(answer_size);
        }
    };
    ForNextCommand<SvGet> sv_get_;
    bool sv_done_ = false;  // the session has had its SV operation

    // An answer held back by 6C xx until GET RESPONSE fetches it.
    std::optional<Answer> held_;
    bool held_in_stream_ = false;

    bool wrong_signature_ = false;
    std::bitset<256> defer_;
};

}  // namespace talvolink::sim
