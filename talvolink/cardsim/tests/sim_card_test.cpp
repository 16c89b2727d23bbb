// The virtual card alone, and in whole secure sessions with the virtual SAM.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cardsim/card/virtual_card.h"
#include "cardsim/sam/virtual_sam.h"
#include "sim_support.h"
#include "talvolink_sim.h"

namespace {

using talvolink::sim::Keys;
using talvolink::sim::kRecordSize;
using talvolink::sim::VirtualCard;
using talvolink::sim::VirtualSam;
using Record = std::array<uint8_t, kRecordSize>;

// Drops the two status bytes at the end of an answer. One shorter than that gives an empty result,
// as stepping back two bytes from its end would leave the buffer.
Bytes payload(const Bytes &ans)
{
    return ans.size() < 2 ? Bytes{} : Bytes(ans.begin(), ans.end() - 2);
}

constexpr uint8_t kEnv = TALVOSIM_SFI_ENVIRONMENT;
constexpr uint8_t kLog = TALVOSIM_SFI_EVENT_LOG;
constexpr uint8_t kContracts = TALVOSIM_SFI_CONTRACTS;
constexpr uint8_t kCounters = TALVOSIM_SFI_COUNTERS;
// An arbitrary challenge for opens sent straight to the card with no SAM taking part. The same
// four bytes also stand in for a signature in the table's close rows, where the close is refused
// before its value could matter.
const Bytes kChallenge = {0x11, 0x22, 0x33, 0x44};
// A close without a signature. The card answers 9000 and ends the open session, which tests need
// before they open again, since an open within a session is refused with 6985.
const Bytes kAbort = {0x94, 0x8E, 0x00, 0x00, 0x00};

// P2 carries the SFI in its upper five bits and 4 in the lower three, so SFI 0x0A gives 0x54. The
// last byte, 0x1D, asks for 29 bytes, a full record.
Bytes read_record(uint8_t sfi, uint8_t record)
{
    return {0x94, 0xB2, record, static_cast<uint8_t>(sfi << 3 | 4), 0x1D};
}

// The length byte is fixed at 0x1D, so the contents must be exactly 29 bytes. The whole command is
// then 34 bytes long.
Bytes update_record(uint8_t sfi, uint8_t record, const Bytes &contents)
{
    return cat({{0x94, 0xDC, record, static_cast<uint8_t>(sfi << 3 | 4), 0x1D}, contents});
}

// Unlike a read or an update, an append names no record: P1 is 0 and the low three bits of P2 stay
// clear. The contents must again be 29 bytes.
Bytes append_record(uint8_t sfi, const Bytes &contents)
{
    return cat({{0x94, 0xE2, 0x00, static_cast<uint8_t>(sfi << 3), 0x1D}, contents});
}

// A record of one repeated value differs from the factory pattern, whose bytes count upwards, so
// old and new contents can't be confused.
Bytes filled(uint8_t value)
{
    return Bytes(kRecordSize, value);
}

// The documented factory contents (the counters record's two bytes past its
// 9 counters are zero).
Bytes factory(uint8_t sfi, uint8_t record)
{
    // The first two bytes name the record. Byte i after them is SFI * 16 + record + i, cut to
    // eight bits: for SFI 0x19, record 1 and i = 2 the sum is 403, stored as 0x93.
    Bytes rec = {sfi, record};
    for (std::size_t i = 2; i < kRecordSize; ++i)
        rec.push_back(static_cast<uint8_t>(sfi * 16 + record + i));
    // Nine counters of three bytes fill bytes 0 to 26, which leaves 27 and 28. The loop has
    // already filled all 29 places, so both indexes exist.
    if (sfi == kCounters)
        rec[27] = rec[28] = 0x00;
    return rec;
}

// Reads the committed memory directly, without sending a command, so it neither enters a session
// digest nor ratifies a session. A file or record that doesn't exist gives an empty result, which
// can't be mistaken for a 29-byte record.
Bytes peek(const VirtualCard &card, uint8_t sfi, uint8_t record)
{
    Record out{};
    if (!card.peek_record(sfi, record, out))
        return {};
    return Bytes(out.begin(), out.end());
}

// Records are numbered from 1, so the count is also the number of the last record.
struct FileShape {
    uint8_t sfi;
    uint8_t records;
};
// The files have 1 + 3 + 4 + 1 records, so a snapshot holds nine entries in this order.
constexpr std::array<FileShape, 4> kFiles = {
    {{kEnv, 1}, {kLog, 3}, {kContracts, 4}, {kCounters, 1}}};

// Every committed record, to compare before and after.
std::vector<Bytes> snapshot(const VirtualCard &card)
{
    std::vector<Bytes> all;
    for (const FileShape &f : kFiles)
        for (uint8_t r = 1; r <= f.records; ++r)
            all.push_back(peek(card, f.sfi, r));
    return all;
}

// How an exchange is cut into digest blocks. The bytes and their order are the same either way, so
// the signature must not depend on the choice.
enum class Split { Library, WholeExchange };

// Plays the library's part between the card and the SAM: the SAM commands,
// the GET RESPONSE loop after the open and the close, and while a session is
// open the digest feed of every card exchange, split as the library splits it
// (a command of 5 bytes or fewer goes with the answer data, then the status
// word; a longer one alone, then the whole answer) or in one block.
class Terminal {
public:
    // Keeps references only: the card and the SAM must outlive the terminal, and several terminals
    // may drive the same pair.
    Terminal(VirtualCard &card, VirtualSam &sam, Split split = Split::Library)
        : card_(card), sam_(sam), split_(split)
    {
    }

    // Hands the SAM the card's serial number, before the challenge and digest commands of a
    // session. The length byte is fixed at 8, so the serial must have eight bytes.
    uint16_t diversify(const Bytes &serial)
    {
        return sw(run(sam_, cat({{0x94, 0x14, 0x00, 0x00, 0x08}, serial})));
    }

    // Uses EXPECT because gtest's ASSERT macros return without a value and so can't stand in a
    // function that returns one. After a failure the caller still gets whatever data came back.
    Bytes sam_challenge()
    {
        const Bytes ans = run(sam_, {0x94, 0x84, 0x00, 0x00, 0x04});
        EXPECT_EQ(sw(ans), 0x9000);
        return payload(ans);
    }

    // The open with the SAM's challenge, in the revision 1 form with key index
    // 1, reading the record of the file (record 0: none); the final answer
    // (after GET RESPONSE).
    Bytes open(uint8_t record, uint8_t sfi)
    {
        // Cleared first, so that a GET RESPONSE sent by answer_loop() for the open stays out of
        // the digest. It is set again only on 9000, so nothing is fed after a refused open.
        in_session_ = false;
        // Record 1 gives 0x09, and record 0 leaves just the key index, 0x01.
        const auto p1 = static_cast<uint8_t>(record << 3 | 1);
        const auto p2 = static_cast<uint8_t>(sfi << 3);
        Bytes ans = answer_loop(run(card_, cat({{0x94, 0x8A, p1, p2, 0x04}, sam_challenge()})));
        in_session_ = sw(ans) == 0x9000;
        return ans;
    }

    // Starts the SAM's digest with the open answer's data, which the caller passes without the
    // status word. It must run before the first exchange is fed. With the key in the data, two
    // bytes precede the open data and are counted in the length: 33 bytes of open data give a
    // length of 35. Otherwise P2 names the key and the data goes alone.
    uint16_t digest_init(const Bytes &open_data, bool key_in_data = true)
    {
        const Bytes cmd =
            key_in_data ? cat({{0x94, 0x8A, 0x00, 0xFF, static_cast<uint8_t>(open_data.size() + 2),
                                0x30, 0x79},
                               open_data})
                        : cat({{0x94, 0x8A, 0x00, 0x01, static_cast<uint8_t>(open_data.size())},
                               open_data});
        return sw(run(sam_, cmd));
    }

    // Session commands must go through here rather than straight to run(), or the card's digest
    // covers an exchange that the SAM never sees and the close fails.
    Bytes exchange(const Bytes &cmd)
    {
        const Bytes ans = run(card_, cmd);
        // The answer's status isn't looked at: a refused command counts in the card's digest as
        // well.
        if (in_session_)
            feed(cmd, ans);
        return ans;
    }

    // Ends the SAM's digest and returns its four-byte signature. It must come after the last
    // exchange of the session, since the signature covers just what was fed before it.
    Bytes sam_signature()
    {
        const Bytes ans = run(sam_, {0x94, 0x8E, 0x00, 0x00, 0x04});
        EXPECT_EQ(sw(ans), 0x9000);
        return payload(ans);
    }

    Bytes close(const Bytes &signature)
    {
        // Cleared before the command goes out: the SAM has already signed, so neither the close
        // nor the GET RESPONSE that may fetch its answer belongs to the digest.
        in_session_ = false;
        return answer_loop(run(card_, cat({{0x94, 0x8E, 0x00, 0x00, 0x04}, signature})));
    }

    // Gives the SAM the card's half of the proof. It answers 9000 when the signature matches its
    // own and 6988 when it doesn't.
    uint16_t authenticate(const Bytes &card_signature)
    {
        return sw(run(sam_, cat({{0x94, 0x82, 0x00, 0x00, 0x04}, card_signature})));
    }

    // Open, digest init, the exchanges, digest close, close, authenticate:
    // the card's close answer and the SAM's verdict.
    struct Outcome {
        Bytes close;
        // Stays 0 when the close is refused, as there is then no card signature to check. Tests
        // compare with 0 to see that the SAM was not asked.
        uint16_t authenticate = 0;
    };
    // Reads no record at the open and ignores the answers to the commands, so a test that cares
    // about them must make the exchanges itself. An empty list still gives a complete session that
    // the card commits.
    Outcome session(const std::vector<Bytes> &commands, bool key_in_data = true)
    {
        EXPECT_EQ(diversify(Bytes(card_.serial().begin(), card_.serial().end())), 0x9000);
        const Bytes opened = open(0x00, kContracts);
        EXPECT_EQ(sw(opened), 0x9000);
        EXPECT_EQ(digest_init(payload(opened), key_in_data), 0x9000);
        for (const Bytes &cmd : commands)
            exchange(cmd);
        Outcome out;
        out.close = close(sam_signature());
        // A refused close brings a bare status word, so there would be no signature to pass on.
        if (sw(out.close) == 0x9000)
            out.authenticate = authenticate(payload(out.close));
        return out;
    }

private:
    // Fetches an answer that the card holds back. Both callers have cleared in_session_ by then,
    // so exchange() sends each GET RESPONSE without feeding it.
    Bytes answer_loop(Bytes ans)
    {
        uint8_t le = 0x00;
        // An answer of 6C xx says that xx bytes are waiting. The size test keeps longer data that
        // happens to begin with 6C from being taken for it.
        while (ans.size() == 2 && ans[0] == 0x6C) {
            ans = exchange({0x00, 0xC0, 0x00, 0x00, le});
            // The second byte of 6C xx is the length to ask for next, so after 6C 21 the next
            // request is for 0x21 bytes. When the full answer has arrived this value goes unused,
            // because the loop ends.
            le = ans.back();
        }
        return ans;
    }

    void feed(const Bytes &cmd, const Bytes &ans)
    {
        // Both splits of a short command count two bytes back from the end of the answer. ASSERT
        // is allowed here as the function returns nothing, but it leaves feed() alone, not the
        // calling test.
        ASSERT_GE(ans.size(), 2u);
        if (split_ == Split::WholeExchange) {
            update(cat({cmd, ans}));
        } else if (cmd.size() <= 5) {
            // For a record read this makes a block of 5 + 29 = 34 bytes and then one of 2. A read
            // that fails has no data, so its first block is the bare command.
            update(cat({cmd, payload(ans)}));
            update(Bytes(ans.end() - 2, ans.end()));
        } else {
            // An append or update makes a block of 34 bytes, followed by the two-byte answer.
            update(cmd);
            update(ans);
        }
    }

    // The length must fit in one byte, so a block may have at most 255 bytes. A whole record
    // exchange takes 36: 5 + 31 for a read, 34 + 2 for a write.
    void update(const Bytes &block)
    {
        const Bytes cmd =
            cat({{0x94, 0x8C, 0x00, 0x00, static_cast<uint8_t>(block.size())}, block});
        EXPECT_EQ(sw(run(sam_, cmd)), 0x9000);
    }

    VirtualCard &card_;
    VirtualSam &sam_;
    Split split_;
    // Follows this terminal's own opens and closes, not the card's state. card.interrupt() doesn't
    // clear it, so after an interruption the tests talk to the card through run() until the next
    // open.
    bool in_session_ = false;
};

// gtest builds a new fixture for each test, so each starts with factory records, default keys and
// no session. The terminal is declared last because it refers to the two members before it.
class Card : public ::testing::Test {
protected:
    VirtualCard card;
    VirtualSam sam;
    Terminal terminal{card, sam};
};

TEST_F(Card, SelectApplicationAnswersTheFciWithTheSerialNumber)
{
    EXPECT_EQ(card.serial(),
              (std::array<uint8_t, 8>{0x00, 0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9}));
    // The UID is the last four bytes of the serial number.
    EXPECT_EQ(card.uid(), (std::array<uint8_t, 4>{0xC4, 0x7E, 0x15, 0xA9}));
    // The nested lengths must add up. The innermost part holds 10 bytes for C7 and 9 for 53, which
    // is 0x13; with the tag BF 0C and its length byte that makes 0x16, and with the 10 bytes of 84
    // and the two of the A5 header 0x22. The whole answer is 2 + 34 + 2 = 38 bytes.
    const Bytes expected = {0x6F, 0x22, 0x84, 0x08, '1',  'T',  'I',  'C',  '.',  'I',
                            'C',  'A',  0xA5, 0x16, 0xBF, 0x0C, 0x13, 0xC7, 0x08, 0x00,
                            0x00, 0x00, 0x00, 0xC4, 0x7E, 0x15, 0xA9, 0x53, 0x07, 0x0A,
                            0x3C, 0x04, 0x05, 0x14, 0x10, 0x01, 0x90, 0x00};
    // The library's exact command, then the same without its Le byte.
    const Bytes select = {0x94, 0xA4, 0x04, 0x00, 0x08, '1', 'T',
                          'I',  'C',  '.',  'I',  'C',  'A', 0x00};
    EXPECT_EQ(run(card, select), expected);
    EXPECT_EQ(run(card, Bytes(select.begin(), select.end() - 1)), expected);
    // Over B-prime the library asks for at least 6 answer bytes.
    EXPECT_EQ(run(card, {0x94, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00}),
              (Bytes{0x6F, 0x04, 0x83, 0x02, 0x3F, 0x00, 0x90, 0x00}));
}

TEST_F(Card, AtrIsWellFormed)
{
    const auto atr = card.atr();
    ASSERT_EQ(atr.size(), 12u);
    EXPECT_EQ(atr[0], 0x3B);
    // TCK is chosen so that the XOR of every byte after the first, itself included, is zero. The
    // first byte, 3B, is left out of the sum.
    uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i)
        check ^= atr[i];
    EXPECT_EQ(check, 0);  // TCK
}

TEST_F(Card, AnswerIsCutToTheBuffer)
{
    const Bytes select = {0x94, 0xA4, 0x04, 0x00, 0x08, '1', 'T',
                          'I',  'C',  '.',  'I',  'C',  'A', 0x00};
    // The cut ignores the answer's structure: with room for three bytes even the status word is
    // lost, so a caller can't tell success from failure.
    EXPECT_EQ(run(card, select, 3), (Bytes{0x6F, 0x22, 0x84}));
    EXPECT_EQ(run(card, select, 0), Bytes{});
}

TEST_F(Card, RecordsHoldTheirFactoryContents)
{
    for (const FileShape &f : kFiles) {
        for (uint8_t r = 1; r <= f.records; ++r) {
            EXPECT_EQ(run(card, read_record(f.sfi, r)), cat({factory(f.sfi, r), {0x90, 0x00}}));
            EXPECT_EQ(peek(card, f.sfi, r), factory(f.sfi, r));
        }
        // One past the last record must be refused, which also proves that the counts in kFiles
        // are the real ones.
        EXPECT_EQ(peek(card, f.sfi, f.records + 1), Bytes{});
    }
    EXPECT_EQ(peek(card, 0x0A, 1), Bytes{});
    // Le 00 asks for the whole record too.
    EXPECT_EQ(run(card, {0x94, 0xB2, 0x01, kEnv << 3 | 4, 0x00}),
              cat({factory(kEnv, 1), {0x90, 0x00}}));
}

// The default card's files change in a session only.
TEST_F(Card, ChangesOutsideASessionAreRefused)
{
    const std::vector<Bytes> before = snapshot(card);
    EXPECT_EQ(run(card, update_record(kContracts, 2, filled(0xC2))), (Bytes{0x69, 0x82}));
    EXPECT_EQ(run(card, append_record(kLog, filled(0xE1))), (Bytes{0x69, 0x82}));
    EXPECT_EQ(snapshot(card), before);
}

TEST_F(Card, AppendsInASessionPushTheOldestOut)
{
    const auto out =
        terminal.session({append_record(kLog, filled(0xE1)), append_record(kLog, filled(0xE2))});
    ASSERT_EQ(out.authenticate, 0x9000);
    // Record 1 is the newest; the oldest falls off.
    EXPECT_EQ(peek(card, kLog, 1), filled(0xE2));
    EXPECT_EQ(peek(card, kLog, 2), filled(0xE1));
    // Two appends move factory record 1 down to place 3, and factory records 2 and 3 are gone.
    EXPECT_EQ(peek(card, kLog, 3), factory(kLog, 1));
}

struct SessionCase {
    const char *name;
    bool key_in_data;
    Split split;
};

// Rows print as their name, in test names and failure messages.
void PrintTo(const SessionCase &row, std::ostream *os)
{
    *os << row.name;
}

// Runs the same session once for each row, each time on a new card and SAM.
class WholeSession : public Card, public ::testing::WithParamInterface<SessionCase> {};

// Both signatures agree, whichever form of DIGEST INIT the SAM gets and
// however the exchanges are cut into DIGEST UPDATE blocks; the session's
// writes are seen inside it and reach the memory at the close.
TEST_P(WholeSession, SignaturesAgreeBothWaysAndTheWritesAreCommitted)
{
    // The fixture's own terminal always uses the library's split, so a second one with the row's
    // split drives the same card and SAM.
    Terminal t(card, sam, GetParam().split);
    ASSERT_EQ(t.diversify(Bytes(card.serial().begin(), card.serial().end())), 0x9000);
    const Bytes opened = t.open(0x01, kContracts);
    ASSERT_EQ(sw(opened), 0x9000);
    // Four bytes, then the 29 of the record, then the status word. The record therefore starts at
    // offset 4.
    ASSERT_EQ(opened.size(), 33u + 2);
    EXPECT_EQ(Bytes(opened.begin() + 4, opened.end() - 2), factory(kContracts, 1));
    ASSERT_EQ(t.digest_init(payload(opened), GetParam().key_in_data), 0x9000);

    EXPECT_EQ(t.exchange(read_record(kLog, 1)), cat({factory(kLog, 1), {0x90, 0x00}}));
    EXPECT_EQ(t.exchange(append_record(kLog, filled(0xEE))), (Bytes{0x90, 0x00}));
    EXPECT_EQ(t.exchange(update_record(kCounters, 1, filled(0x42))), (Bytes{0x90, 0x00}));
    // The same read as before the append now gives the new record: inside the session the card
    // answers from its pending writes, while peek() still sees the old memory.
    EXPECT_EQ(t.exchange(read_record(kLog, 1)), cat({filled(0xEE), {0x90, 0x00}}));
    EXPECT_EQ(t.exchange(read_record(0x0A, 1)), (Bytes{0x6A, 0x82}));  // failures are fed too
    EXPECT_EQ(peek(card, kLog, 1), factory(kLog, 1));                  // nothing committed yet

    const Bytes closed = t.close(t.sam_signature());
    ASSERT_EQ(sw(closed), 0x9000);
    // A four-byte signature and the status word.
    ASSERT_EQ(closed.size(), 6u);
    EXPECT_EQ(t.authenticate(payload(closed)), 0x9000);
    EXPECT_FALSE(card.session_open());

    EXPECT_EQ(peek(card, kLog, 1), filled(0xEE));
    EXPECT_EQ(peek(card, kLog, 2), factory(kLog, 1));
    // The file holds three records, so the append has pushed factory record 3 out.
    EXPECT_EQ(peek(card, kLog, 3), factory(kLog, 2));
    EXPECT_EQ(peek(card, kCounters, 1), filled(0x42));
}

// Each row differs from the first in one respect, so a failure points to the key form or to the
// split. gtest requires the generated names to be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Forms, WholeSession,
                         ::testing::Values(SessionCase{"KeyInData", true, Split::Library},
                                           SessionCase{"KeyNumber", false, Split::Library},
                                           SessionCase{"OneBlockPerExchange", true,
                                                       Split::WholeExchange}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(Card, WrongKeyFailsTheCloseAndLeavesTheRecords)
{
    Keys keys = talvolink::sim::default_keys();
    // One flipped bit on the SAM's side is enough: the card keeps the default keys, so the two
    // signatures no longer match.
    keys.master[0] ^= 0x01;
    sam.set_keys(keys);
    const std::vector<Bytes> before = snapshot(card);
    const auto out =
        terminal.session({append_record(kLog, filled(0xEE)), update_record(kEnv, 1, filled(0x11))});
    EXPECT_EQ(out.close, (Bytes{0x69, 0x88}));
    EXPECT_EQ(snapshot(card), before);
    // The session is gone with its writes.
    EXPECT_FALSE(card.session_open());
    // The answer is 6985, no session, and not 6988, wrong signature: the failed close has ended
    // the session, so it can't be tried again.
    EXPECT_EQ(run(card, {0x94, 0x8E, 0x00, 0x00, 0x04, 0, 0, 0, 0}), (Bytes{0x69, 0x85}));
    EXPECT_EQ(run(card, read_record(kEnv, 1)), cat({factory(kEnv, 1), {0x90, 0x00}}));
}

TEST_F(Card, ExchangeMissingFromTheDigestFailsTheClose)
{
    terminal.diversify(Bytes(card.serial().begin(), card.serial().end()));
    const Bytes opened = terminal.open(0x00, kContracts);
    ASSERT_EQ(terminal.digest_init(payload(opened)), 0x9000);
    // Sent with run() rather than terminal.exchange(), so the card digests it and the SAM doesn't.
    // The 31 bytes are a full record and the status word, so the read itself succeeds.
    EXPECT_EQ(run(card, read_record(kEnv, 1)).size(), 31u);  // not fed to the SAM
    EXPECT_EQ(terminal.close(terminal.sam_signature()), (Bytes{0x69, 0x88}));
}

TEST_F(Card, WrongCardSignatureIsRefusedByTheSam)
{
    card.set_wrong_signature(true);
    const auto out = terminal.session({append_record(kLog, filled(0xEE))});
    EXPECT_EQ(sw(out.close), 0x9000);  // the card itself is content
    EXPECT_EQ(out.authenticate, 0x6988);
    // The card commits as soon as it accepts the SAM's signature, before its own is checked. A
    // refusal by the SAM therefore doesn't undo the write.
    EXPECT_EQ(peek(card, kLog, 1), filled(0xEE));
}

// Interrupting the card (deselect, field off, power-down, removal) or opening
// again (refused with 6985: the card ends the session) discards the session's
// writes.
TEST_F(Card, AbandonedSessionLeavesTheRecords)
{
    const std::vector<Bytes> before = snapshot(card);
    // Both passes use the same card, so the second also relies on the first having left no session
    // and no changes behind.
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "reopen" : "interrupt");
        terminal.diversify(Bytes(card.serial().begin(), card.serial().end()));
        const Bytes opened = terminal.open(0x00, kContracts);
        ASSERT_EQ(terminal.digest_init(payload(opened)), 0x9000);
        EXPECT_EQ(terminal.exchange(update_record(kContracts, 1, filled(0x99))),
                  (Bytes{0x90, 0x00}));
        EXPECT_EQ(terminal.exchange(append_record(kLog, filled(0x98))), (Bytes{0x90, 0x00}));
        if (reopen) {
            // The refused open also clears the terminal's in_session_, so nothing more is fed to
            // the SAM's digest.
            ASSERT_EQ(sw(terminal.open(0x01, kContracts)), 0x6985);
            EXPECT_FALSE(card.session_open());
        } else {
            card.interrupt();
        }
        EXPECT_EQ(snapshot(card), before);
        // peek() shows the memory, while this read shows what the card answers: the pending value
        // 0x99 must be gone from there too.
        EXPECT_EQ(run(card, read_record(kContracts, 1)),
                  cat({factory(kContracts, 1), {0x90, 0x00}}));
        card.interrupt();
        // With no session left the close gets 6985, whatever signature it carries.
        EXPECT_EQ(run(card, {0x94, 0x8E, 0x00, 0x00, 0x04, 0, 0, 0, 0}), (Bytes{0x69, 0x85}));
    }
}

struct RatificationCase {
    const char *name;
    bool closed;         // a session was closed successfully
    Bytes then;          // a command sent after the close, if any
    bool interrupt;      // the card was interrupted after the close
    bool with_record;    // the next open reads a record
    // Without the status word: 4 bytes, 2 more when the last session is not ratified, and 29 more
    // with a record. That gives 4, 6, 33 or 35.
    std::size_t length;  // the open answer data length
};

void PrintTo(const RatificationCase &row, std::ostream *os)
{
    *os << row.name;
}

// The open answer is longer by two bytes when the last committed session has not been ratified,
// that is, when no command has reached the card since its close.
class Ratification : public Card, public ::testing::WithParamInterface<RatificationCase> {};

TEST_P(Ratification, OpenReportsTheLastSession)
{
    const RatificationCase &c = GetParam();
    if (c.closed) {
        ASSERT_EQ(terminal.session({}).authenticate, 0x9000);
    }
    // Sent outside a session, so it needs no digest. Its answer doesn't matter, as even a refused
    // command ratifies.
    if (!c.then.empty())
        run(card, c.then);
    if (c.interrupt)
        card.interrupt();
    const Bytes opened = terminal.open(c.with_record ? 1 : 0, kContracts);
    ASSERT_EQ(sw(opened), 0x9000);
    EXPECT_EQ(opened.size() - 2, c.length);
    // These are the two lengths with ratification bytes, which sit between the first four bytes
    // and the record.
    if (c.length == 6 || c.length == 35) {
        // The ratification bytes: one session committed.
        EXPECT_EQ(Bytes(opened.begin() + 4, opened.begin() + 6), (Bytes{0x00, 0x01}));
    }
    if (c.with_record) {
        // Counted from the end because the record starts at offset 4 or 6, depending on the
        // ratification bytes.
        EXPECT_EQ(Bytes(opened.end() - 2 - kRecordSize, opened.end() - 2), factory(kContracts, 1));
    }
}

// The interrupt row keeps its 6 bytes because losing the field is not a command. The last row
// sends an instruction that the card refuses with 6D00, and it still ratifies, leaving 4 + 29 =
// 33.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ratification,
    ::testing::Values(
        RatificationCase{"FreshCard", false, {}, false, false, 4},
        RatificationCase{"FreshCardWithRecord", false, {}, false, true, 33},
        RatificationCase{"RightAfterClose", true, {}, false, false, 6},
        RatificationCase{"RightAfterCloseWithRecord", true, {}, false, true, 35},
        RatificationCase{"InterruptDoesNotRatify", true, {}, true, false, 6},
        RatificationCase{"ReadRatifies", true, read_record(kEnv, 1), false, false, 4},
        RatificationCase{"FailingCommandRatifies", true, {0x94, 0x20, 0, 0, 0}, false, true, 33}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(Card, OpenAfterAnOpenNoLongerReportsTheClose)
{
    ASSERT_EQ(terminal.session({}).authenticate, 0x9000);
    EXPECT_EQ(terminal.open(0, kContracts).size(), 6u + 2);
    // Ends the session without committing, so the card has no newer close to report.
    EXPECT_EQ(run(card, kAbort), (Bytes{0x90, 0x00}));
    // The first open was itself a command after the close and so ratified it, though its own
    // answer still reported the session as unratified.
    EXPECT_EQ(terminal.open(0, kContracts).size(), 4u + 2);
}

// P1 = record << 3 | key index, 0x80 added in the revision 2.4 form; P2 = SFI << 3.
TEST_F(Card, OpenTakesTheRecordAndKeyIndexInP1InBothRevisionForms)
{
    struct Row {
        uint8_t p1;
        uint8_t record;  // 0: none read
    };
    // As examples, 2 << 3 | 1 is 0x11, record 2 with key 1, and 0x80 | 4 << 3 | 2 is 0xA2, record
    // 4 with key 2 in the revision 2.4 form. The last two rows have no record bits, one in each
    // form.
    for (const Row row : {Row{2 << 3 | 1, 2}, Row{3 << 3 | 3, 3}, Row{0x80 | 4 << 3 | 2, 4},
                          Row{0x80 | 3, 0}, Row{0x02, 0}}) {
        // Converted so that the trace prints a number rather than a character.
        SCOPED_TRACE(static_cast<int>(row.p1));
        const Bytes ans = run(card, cat({{0x94, 0x8A, row.p1, kContracts << 3, 0x04}, kChallenge}));
        ASSERT_EQ(sw(ans), 0x9000);
        // The revision 2.4 form gives the KVC first.
        const std::size_t kvc = (row.p1 & 0x80) != 0 ? 1 : 0;
        if (kvc != 0) {
            EXPECT_EQ(ans[0], 0x79);
        }
        if (row.record == 0) {
            // The file in P2 is ignored as far as data goes when no record is asked for: 6 bytes
            // in the older form, 7 with the KVC.
            EXPECT_EQ(ans.size(), kvc + 4u + 2);
        } else {
            ASSERT_EQ(ans.size(), kvc + 4u + kRecordSize + 2);
            EXPECT_EQ(Bytes(ans.end() - 2 - kRecordSize, ans.end() - 2),
                      factory(kContracts, row.record));
        }
        // The next row's open would be refused with 6985 if this session stayed open.
        EXPECT_EQ(run(card, kAbort), (Bytes{0x90, 0x00}));
    }
}

// The default card, of revision 2, takes class 00 for SELECT and GET
// RESPONSE only; revision 3 cards take it for everything.
TEST_F(Card, Revision2TakesClass00ForTheIsoCommandsOnly)
{
    Bytes update = update_record(kCounters, 1, filled(0x42));
    update[0] = 0x00;
    Bytes append = append_record(kLog, filled(0x43));
    append[0] = 0x00;
    // With class 94 this command would get 6982 outside a session, so 6E00 shows that the class is
    // checked first.
    EXPECT_EQ(run(card, update), (Bytes{0x6E, 0x00}));
    EXPECT_EQ(run(card, append), (Bytes{0x6E, 0x00}));
    EXPECT_EQ(run(card, {0x00, 0xB2, 0x01, kCounters << 3 | 4, 0x1D}), (Bytes{0x6E, 0x00}));
    // Here 6985 means that the class was accepted and nothing was held to fetch.
    EXPECT_EQ(run(card, {0x00, 0xC0, 0x00, 0x00, 0x00}), (Bytes{0x69, 0x85}));
}

TEST_F(Card, DeferredOpenIsFetchedByGetResponse)
{
    // Makes the card hold back the answer to its next open and give 6C with the data length
    // instead.
    card.set_defer_answer(0x8A, true);
    const Bytes cmd = {0x94, 0x8A, 1 << 3 | 1, kContracts << 3, 0x04, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(run(card, cmd), (Bytes{0x6C, 33}));
    // A wrong length doesn't lose the answer: it stays held and the card repeats the right length.
    EXPECT_EQ(run(card, {0x00, 0xC0, 0x00, 0x00, 0x10}), (Bytes{0x6C, 33}));  // wrong Le
    const Bytes fetched = run(card, {0x00, 0xC0, 0x00, 0x00, 33});
    ASSERT_EQ(fetched.size(), 35u);
    EXPECT_EQ(sw(fetched), 0x9000);
    EXPECT_EQ(run(card, {0x00, 0xC0, 0x00, 0x00, 0x00}), (Bytes{0x69, 0x85}));  // nothing left
    // The fault is spent: the next open answers at once.
    EXPECT_EQ(run(card, kAbort), (Bytes{0x90, 0x00}));
    // Returns the 35 bytes directly, record included, with the very command that was held back
    // before.
    EXPECT_EQ(run(card, cmd).size(), 35u);
}

TEST_F(Card, HeldAnswerIsDroppedByAnotherCommand)
{
    card.set_defer_answer(0x8A, true);
    // No record is asked for, so the four bytes that open every answer of this form are all that
    // is held.
    EXPECT_EQ(run(card, {0x94, 0x8A, 0x01, 0x48, 0x04, 1, 2, 3, 4}), (Bytes{0x6C, 4}));
    EXPECT_EQ(sw(run(card, read_record(kEnv, 1))), 0x9000);
    // The read in between was answered normally, but it made the card forget the open's data.
    EXPECT_EQ(run(card, {0x00, 0xC0, 0x00, 0x00, 0x00}), (Bytes{0x69, 0x85}));
}

// With the open or the close held back, the GET RESPONSE that fetches the
// answer stays out of the digest as the library leaves it out, and the
// fetch of the close's answer does not ratify the session.
TEST_F(Card, DeferredOpenAndCloseKeepTheSignaturesInAgreement)
{
    for (const uint8_t ins : {uint8_t{0x8A}, uint8_t{0x8E}}) {
        SCOPED_TRACE(ins);
        // Restores the log and ends the session that the last open of the previous pass left
        // behind. It must come before the fault is set, because a reset clears faults.
        card.reset();
        card.set_defer_answer(ins, true);
        const auto out =
            terminal.session({read_record(kLog, 1), append_record(kLog, filled(0x77))});
        EXPECT_EQ(sw(out.close), 0x9000);
        EXPECT_EQ(out.authenticate, 0x9000);
        EXPECT_EQ(peek(card, kLog, 1), filled(0x77));
        // Two extra bytes mean that the session is still unratified, although with the close held
        // back a GET RESPONSE came after it.
        EXPECT_EQ(terminal.open(0, kContracts).size(), 6u + 2);
    }
}

// A GET RESPONSE loop inside a session (an exchange held back by the card)
// is fed like any exchange, on both sides.
TEST_F(Card, DeferredReadInsideASessionIsDigested)
{
    card.set_defer_answer(0xB2, true);
    terminal.diversify(Bytes(card.serial().begin(), card.serial().end()));
    const Bytes opened = terminal.open(0, kContracts);
    ASSERT_EQ(terminal.digest_init(payload(opened)), 0x9000);
    // Fed as the bare command and then 6C 1D. exchange() doesn't fetch held answers, so the test
    // sends the GET RESPONSE itself.
    EXPECT_EQ(terminal.exchange(read_record(kEnv, 1)), (Bytes{0x6C, 0x1D}));
    EXPECT_EQ(terminal.exchange({0x00, 0xC0, 0x00, 0x00, 0x1D}),
              cat({factory(kEnv, 1), {0x90, 0x00}}));
    const Bytes closed = terminal.close(terminal.sam_signature());
    ASSERT_EQ(sw(closed), 0x9000);
    EXPECT_EQ(terminal.authenticate(payload(closed)), 0x9000);
}

// A driver may hand the card one buffer for the command and the answer.
TEST_F(Card, CommandAndAnswerMayShareABuffer)
{
    terminal.diversify(Bytes(card.serial().begin(), card.serial().end()));
    const Bytes opened = terminal.open(0, kContracts);
    ASSERT_EQ(terminal.digest_init(payload(opened)), 0x9000);
    const Bytes cmd = update_record(kEnv, 1, filled(0x5A));
    // A copy, since the answer overwrites the command in the shared buffer and the digest needs
    // the original bytes afterwards.
    Bytes buffer = cmd;
    // process() returns the answer's length. The buffer still has the command's 34 bytes, so it
    // must be cut to that length before comparing.
    buffer.resize(card.process(buffer, buffer));
    ASSERT_EQ(buffer, (Bytes{0x90, 0x00}));
    // The exchange bypassed the terminal, so its blocks are fed by hand in the library's split:
    // the command, then the answer. The SAM gets a shared buffer as well.
    for (const Bytes &block : {cmd, buffer}) {
        const Bytes update =
            cat({{0x94, 0x8C, 0x00, 0x00, static_cast<uint8_t>(block.size())}, block});
        Bytes shared = update;
        shared.resize(sam.process(shared, shared));
        ASSERT_EQ(shared, (Bytes{0x90, 0x00}));
    }
    const Bytes closed = terminal.close(terminal.sam_signature());
    ASSERT_EQ(sw(closed), 0x9000);
    EXPECT_EQ(terminal.authenticate(payload(closed)), 0x9000);
    EXPECT_EQ(peek(card, kEnv, 1), filled(0x5A));
}

TEST_F(Card, ResetUndoesRecordsSessionAndFaults)
{
    run(card, update_record(kEnv, 1, filled(0x01)));
    card.set_wrong_signature(true);
    card.set_defer_answer(0x8A, true);
    Keys keys = talvolink::sim::default_keys();
    keys.master[5] ^= 0x40;
    card.set_keys(keys);
    ASSERT_EQ(terminal.session({}).authenticate, 0);  // close refused: the keys differ
    card.reset();
    EXPECT_EQ(peek(card, kEnv, 1), factory(kEnv, 1));
    // Succeeds only if the reset brought back the card's default keys, which the SAM never stopped
    // using, and also switched the wrong signature off.
    const auto out = terminal.session({});
    EXPECT_EQ(sw(out.close), 0x9000);
    EXPECT_EQ(out.authenticate, 0x9000);
}

// The card keeps its keys made ready from one session to the next; keys set
// in between serve from the next session on.
TEST_F(Card, KeysSetBetweenSessionsServeTheNextOne)
{
    const auto first = terminal.session({});
    EXPECT_EQ(sw(first.close), 0x9000);
    EXPECT_EQ(first.authenticate, 0x9000);
    Keys keys = talvolink::sim::default_keys();
    keys.master[5] ^= 0x40;
    // The SAM keeps the default keys, so the close fails if the new ones take effect and would
    // pass if the card went on with those from the first session.
    card.set_keys(keys);
    const auto refused = terminal.session({});
    EXPECT_EQ(sw(refused.close), 0x6988);
    EXPECT_EQ(refused.authenticate, 0);
    // Tests the change in the other direction too: the altered keys must not linger after the
    // refused session.
    card.set_keys(talvolink::sim::default_keys());
    const auto again = terminal.session({});
    EXPECT_EQ(sw(again.close), 0x9000);
    EXPECT_EQ(again.authenticate, 0x9000);
}

struct StatusCase {
    const char *name;
    Bytes cmd;
    uint16_t sw;
};

void PrintTo(const StatusCase &row, std::ostream *os)
{
    *os << row.name;
}

class CardStatusWord : public Card, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(CardStatusWord, AnswersTheStatusWordAlone)
{
    // Compares the whole answer, so data in front of the status word would fail the test: 0x6A82
    // becomes 6A 82 and nothing else.
    EXPECT_EQ(run(card, GetParam().cmd), (Bytes{static_cast<uint8_t>(GetParam().sw >> 8),
                                                static_cast<uint8_t>(GetParam().sw)}));
}

// Each row runs on a new card with no session, so the results also show the order of checks. An
// update with a bad length or record gets 6700 or 6A83, and 6982 comes only when those are right.
// In the same way a close with wrong parameters or a short signature is refused for that, before
// the missing session gives 6985. A length of 0x1E is 30, one more than a record holds. The key
// index must be 1 to 3, so 0 and 4 are both refused.
INSTANTIATE_TEST_SUITE_P(
    Table, CardStatusWord,
    ::testing::Values(
        StatusCase{"ReadUnknownFile", read_record(0x0A, 1), 0x6A82},
        StatusCase{"ReadCurrentFileWithoutOne", read_record(0x00, 1), 0x6986},
        StatusCase{"ReadRecordZero", read_record(kContracts, 0), 0x6A83},
        StatusCase{"ReadRecordBeyondFile", read_record(kContracts, 5), 0x6A83},
        StatusCase{"ReadSecondEnvironmentRecord", read_record(kEnv, 2), 0x6A83},
        StatusCase{"ReadOtherAddressing", {0x94, 0xB2, 0x01, kEnv << 3 | 5, 0x1D}, 0x6B00},
        StatusCase{"ReadLeBeyondTheRecord", {0x94, 0xB2, 0x01, kEnv << 3 | 4, 0x1E}, 0x6700},
        StatusCase{"ReadWithData", {0x94, 0xB2, 0x01, kEnv << 3 | 4, 0x01, 0x00}, 0x6700},
        StatusCase{"UpdateOutsideASession", {0x94, 0xDC, 0x01, kEnv << 3 | 4, 0x01, 0x00}, 0x6982},
        StatusCase{"UpdateBeyondTheRecord",
                   cat({{0x94, 0xDC, 0x01, kEnv << 3 | 4, 0x1E}, Bytes(30)}), 0x6700},
        StatusCase{"UpdateLcBeyondData", {0x94, 0xDC, 0x01, kEnv << 3 | 4, 0x1D, 0x00}, 0x6700},
        StatusCase{"UpdateUnknownRecord", update_record(kCounters, 2, filled(0)), 0x6A83},
        StatusCase{"AppendNotCyclic", append_record(kContracts, filled(0)), 0x6981},
        StatusCase{"AppendUnknownFile", append_record(0x0A, filled(0)), 0x6A82},
        StatusCase{"AppendWithRecordNumber", cat({{0x94, 0xE2, 0x01, kLog << 3, 0x1D}, filled(0)}),
                   0x6B00},
        StatusCase{"OpenShortChallenge", {0x94, 0x8A, 0x01, 0x48, 0x03, 1, 2, 3}, 0x6700},
        StatusCase{"OpenKeyIndexZero",
                   cat({{0x94, 0x8A, 1 << 3, kContracts << 3, 0x04}, kChallenge}), 0x6B00},
        StatusCase{"OpenKeyIndexFour",
                   cat({{0x94, 0x8A, 1 << 3 | 4, kContracts << 3, 0x04}, kChallenge}), 0x6B00},
        StatusCase{"OpenKeyIndexInP2",
                   cat({{0x94, 0x8A, 0x01, kContracts << 3 | 3, 0x04}, kChallenge}), 0x6B00},
        StatusCase{"OpenRevision3P2",
                   cat({{0x94, 0x8A, 1 << 3 | 3, kContracts << 3 | 1, 0x04}, kChallenge}), 0x6B00},
        StatusCase{"OpenNoRecordOtherP2Bits", cat({{0x94, 0x8A, 0x03, 0x04, 0x04}, kChallenge}),
                   0x6B00},
        StatusCase{"OpenUnknownFile", cat({{0x94, 0x8A, 1 << 3 | 1, 0x0A << 3, 0x04}, kChallenge}),
                   0x6A82},
        StatusCase{"OpenUnknownRecord",
                   cat({{0x94, 0x8A, 5 << 3 | 1, kContracts << 3, 0x04}, kChallenge}), 0x6A83},
        StatusCase{"OpenRevision24UnknownRecord",
                   cat({{0x94, 0x8A, 0x80 | 5 << 3 | 1, kContracts << 3, 0x04}, kChallenge}),
                   0x6A83},
        StatusCase{"CloseWithoutSession", cat({{0x94, 0x8E, 0x00, 0x00, 0x04}, kChallenge}),
                   0x6985},
        StatusCase{"CloseWrongParameters", cat({{0x94, 0x8E, 0x01, 0x00, 0x04}, kChallenge}),
                   0x6B00},
        StatusCase{"CloseShortSignature", {0x94, 0x8E, 0x00, 0x00, 0x02, 1, 2}, 0x6700},
        StatusCase{"SelectOtherApplication",
                   {0x94, 0xA4, 0x04, 0x00, 0x03, 'A', 'B', 'C', 0x00},
                   0x6A82},
        StatusCase{"SelectOtherFile", {0x94, 0xA4, 0x00, 0x00, 0x02, 0x20, 0x00}, 0x6A82},
        StatusCase{"SelectOtherMethod", {0x94, 0xA4, 0x03, 0x00, 0x02, 0x3F, 0x00}, 0x6B00},
        StatusCase{"SelectWithoutData", {0x94, 0xA4, 0x04, 0x00, 0x08}, 0x6700},
        StatusCase{"GetResponseWithNothingHeld", {0x00, 0xC0, 0x00, 0x00, 0x00}, 0x6985},
        StatusCase{"UnknownInstruction", {0x94, 0x20, 0x00, 0x00, 0x00}, 0x6D00},
        StatusCase{"UnknownClass", {0x80, 0xB2, 0x01, kEnv << 3 | 4, 0x1D}, 0x6E00},
        StatusCase{"IsoClassForOpen",
                   cat({{0x00, 0x8A, 1 << 3 | 1, kContracts << 3, 0x04}, kChallenge}), 0x6E00},
        StatusCase{"HeaderOnly", {0x94, 0xB2, 0x01, kEnv << 3 | 4}, 0x6700},
        StatusCase{"Empty", {}, 0x6700}),
    [](const auto &row) { return std::string(row.param.name); });

}  // namespace
