// The virtual card's stored value: SV GET, SV RELOAD, SV DEBIT, SV UNDEBIT
// on revision 2 (class FA) and revision 3 (class 00) cards, in and out of
// sessions. A small terminal (SvHost) builds SignatureHi with the shared
// cryptograms, as the virtual SAM does, and checks the card's SignatureLo.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cardsim/crypto/sv_pin_keys.h"
#include "cardsim/sam/virtual_sam.h"
#include "sim_card_images.h"

namespace {

using images::CardImage;
using images::FileType;
using images::Host;
using talvolink::sim::StoredValue;
using talvolink::sim::VirtualCard;

// SV GET names in P2 the operation that will follow it, and the kReloadGet and kDebitGet values
// are those P2 bytes. A reload needs the first; debit and undebit both need the second. The other
// three values are the INS bytes of the SV commands.
constexpr uint8_t kReloadGet = 0x07;
constexpr uint8_t kDebitGet = 0x09;
constexpr uint8_t kReload = 0xB8;
constexpr uint8_t kDebit = 0xBA;
constexpr uint8_t kUndebit = 0xBC;

// Adds stored value to an image: application type bit 02, the reload log
// (SFI 14, 1 record of 29 bytes) and the debit log (SFI 15, 3 records),
// their records 00, the purse at balance 1000, SV TNum 5.
CardImage with_sv(CardImage image)
{
    // OR keeps the type bits the image already has. The bit and the two log files go together: the
    // bit alone makes load() fail.
    image.startup[2] |= talvolink::sim::kAppTypeStoredValue;
    for (const uint8_t sfi : {uint8_t{0x14}, uint8_t{0x15}}) {
        images::FileDef &f =
            images::add_file(image, sfi, sfi == 0x14 ? 0x2060 : 0x2061, FileType::cyclic, 29,
                             sfi == 0x14 ? 1 : 3, images::kNever);
        const auto bytes = image.contents(f, image.data);
        std::ranges::fill(bytes, uint8_t{0});
    }
    // The three signature bytes stand for the SignatureLo of an earlier operation. They differ
    // from each other and from the zeroed logs, so a test can find them again in the SV GET
    // answer.
    image.data.sv = StoredValue{1000, 5, {0xA1, 0xA2, 0xA3}};
    return image;
}

// One card revision as the parameterised tests see it: how to build its image, which class carries
// the SV commands, and how to open a debit session on it.
struct Revision {
    const char *name;
    // A function rather than a stored image, so each load starts from a freshly built one,
    // whatever a test has changed before.
    CardImage (*image)();
    uint8_t cla;
    uint8_t other_cla;  // a class the SV commands are refused in (6E00)
    // An open with key index 3 (debit) and no record.
    std::array<uint8_t, 3> open;  // CLA P1 P2
    uint8_t kif3;
};

CardImage sv_revision2()
{
    return with_sv(talvolink::sim::default_card_image());
}

CardImage sv_revision3()
{
    return with_sv(images::revision3());
}

// The open bytes name the same key index in each revision's own coding: P1 is 83 with P2 00 on
// revision 2, and P1 is 03 with P2 01 on revision 3.
const std::vector<Revision> kRevisions = {
    {"Revision2", sv_revision2, 0xFA, 0x94, {0x94, 0x83, 0x00}, 0x30},
    {"Revision3", sv_revision3, 0x00, 0xFA, {0x00, 0x03, 0x01}, 0x30},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Revision.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const Revision &r, std::ostream *os)
{
    *os << r.name;
}

// GoogleTest builds test names from this, so the names must be unique and hold only letters,
// digits and underscores.
std::string name_of(const ::testing::TestParamInfo<Revision> &info)
{
    return info.param.name;
}

// A bare status word as the card answers it, high byte first: 0x6985 gives 69 85. For comparing
// whole answers that carry no data.
Bytes word(uint16_t sw)
{
    return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)};
}

// Three bytes, big endian, two's complement. The cast to unsigned comes first so that the shifts
// are defined for negative amounts too: 1000 gives 00 03 E8 and -1200 gives FF FB 50.
Bytes be3(int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

// As be3, in the two bytes that debit and undebit amounts take: -120 gives FF 88. Higher bits are
// dropped without a check, so callers keep to the signed 16-bit range.
Bytes be2(int32_t v)
{
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
}

// The card's random bytes, draw by draw (4 bytes a draw), as it computes
// them from its key index 1 key.
Bytes card_random(const CardImage &image, uint32_t draw)
{
    // keys[0] is key index 1, as the array counts from 0. Its KIF and KVC and the card serial
    // diversify the master key.
    const auto key = talvolink::sim::card_key(talvolink::sim::default_keys().master, image.serial,
                                              image.keys[0].kif, image.keys[0].kvc);
    const auto c = talvolink::sim::challenge(*key, draw);
    return Bytes(c->begin(), c->end());
}

// The terminal and SAM side of an SV operation.
const Bytes kSam = {0x0A, 0x0B, 0x0C, 0x0D};
const Bytes kSamTNum = {0x00, 0x00, 0x07};
const Bytes kDate = {0x12, 0x34};
const Bytes kTime = {0x05, 0x06};

// Keeps the last SV GET exchange and the last SignatureHi, because each step is computed from the
// one before. The order is sv_get(), command(), then expected_lo(). One host serves several
// operations in turn, each beginning with a new sv_get().
struct SvHost {
    SvHost(VirtualCard &c, uint8_t k, Host *s = nullptr) : card(c), cla(k), session(s) {}

    VirtualCard &card;
    uint8_t cla;
    Host *session;  // the session host feeding the digest, if any
    Bytes get_cmd;
    Bytes get_ans;

    Bytes send(const Bytes &cmd)
    {
        // Inside a session the SV commands have to go through the session host, or its digest
        // would miss them and no longer agree with the card's at the close.
        return session != nullptr ? session->exchange(cmd) : run(card, cmd);
    }

    // Overwrites get_cmd and get_ans even when the card refuses. A refused answer is only a status
    // word, so key() would then take 69 of 6985 as the KVC. Tests that expect a refusal use send()
    // with the bytes instead.
    Bytes sv_get(uint8_t p2)
    {
        // Le must match the kind. The common part is KVC 1, SV TNum 2, last SignatureLo 3,
        // challenge 2 and balance 3, so 11 bytes. The reload log adds 22, giving 33 (21h); the
        // debit log adds 19, giving 30 (1Eh).
        get_cmd = {cla, 0x7C, 0x00, p2, static_cast<uint8_t>(p2 == kReloadGet ? 0x21 : 0x1E)};
        get_ans = send(get_cmd);
        return get_ans;
    }

    // The SV key of the operation under way, chosen by the KVC in the first byte of the SV GET
    // answer. Before any sv_get(), at(0) throws instead of reading past the end.
    talvolink::sim::Mac key() const
    {
        return *talvolink::sim::sv_key(talvolink::sim::default_keys().master, card.serial(),
                                       get_ans.at(0));
    }

    // The SV command after the last SV GET: INS c0 c1 Lc, then c2 and the
    // fields, then SignatureHi (spoilt when asked); with Le 03 when asked.
    Bytes command(uint8_t ins, int32_t amount, bool le, bool spoil = false)
    {
        Bytes fields;
        // The field order differs by kind. Reload has the date, free bytes around the KVC, a
        // 3-byte amount and the time; debit and undebit start with a 2-byte amount and have the
        // KVC after the time.
        if (ins == kReload)
            fields = cat(
                {{0xC2}, kDate, {0xF1, get_ans.at(0), 0xF2}, be3(amount), kTime, kSam, kSamTNum});
        else
            fields = cat({{0xC2},
                          be2(ins == kDebit ? -amount : amount),
                          kDate,
                          kTime,
                          {get_ans.at(0)},
                          kSam,
                          kSamTNum});
        // C0 and C1 are signed here and sent as P1 and P2 below. The two places must agree, or the
        // card computes another SignatureHi and answers 6988.
        const std::array<uint8_t, 3> head = {ins, 0xC0, 0xC1};
        // The class byte is left out of what is signed; the rest of the SV GET header and the
        // card's whole answer, status word included, go in.
        const Bytes get_header(get_cmd.begin() + 1, get_cmd.end());
        talvolink::sim::SvSignatureHi hi =
            *talvolink::sim::sv_signature_hi(key(), get_header, get_ans, head, fields);
        // One changed bit is enough for a refusal. last_hi then keeps the spoilt value, so
        // expected_lo() has no meaning after a spoilt command.
        if (spoil)
            hi[4] ^= 0x01;
        last_hi = hi;
        // Lc counts the fields, with C2 among them, and the 5 bytes of SignatureHi: 18 + 5 = 23
        // (17h) for a reload, 15 + 5 = 20 (14h) for debit and undebit.
        return cat({{cla, ins, 0xC0, 0xC1, static_cast<uint8_t>(fields.size() + 5)},
                    fields,
                    Bytes(hi.begin(), hi.end()),
                    le ? Bytes{0x03} : Bytes{}});
    }

    // The SignatureLo the card should give for the last command() built. It uses only the KVC of
    // get_ans and last_hi, so it stays right after a later successful SV GET with the same KVC,
    // but not after another command().
    Bytes expected_lo() const
    {
        const auto lo = *talvolink::sim::sv_signature_lo(key(), last_hi);
        return Bytes(lo.begin(), lo.end());
    }

    talvolink::sim::SvSignatureHi last_hi{};
};

// Each test starts on a newly loaded card of the parameter's revision. The accessors read the
// card's image, which shows committed data only: an SV operation in an open session does not
// appear there until the close.
class SvCard : public ::testing::TestWithParam<Revision> {
protected:
    void SetUp() override { ASSERT_TRUE(card.load(GetParam().image())); }

    // Cuts one 29-byte record out of the file's contents. Records count from 1 and record 1 is the
    // newest: record 2 is bytes 29 to 57.
    Bytes log(uint8_t sfi, uint8_t record) const
    {
        const Bytes all = images::contents(card, sfi);
        return Bytes(all.begin() + (record - 1) * 29, all.begin() + record * 29);
    }
    const StoredValue &sv() const { return card.image().data.sv; }
    uint32_t tc() const { return card.image().transaction_counter; }

    VirtualCard card;
    // Declared after card, which it refers to, and bound to no session. Session tests set
    // host.session or make their own SvHost.
    SvHost host{card, GetParam().cla};
    // Holds a built command so that it is complete before the EXPECT_EQ that calls expected_lo().
    // The order in which macro arguments are evaluated is not specified, and expected_lo() could
    // otherwise read the last_hi of an earlier command.
    Bytes cmd;
};

INSTANTIATE_TEST_SUITE_P(Revisions, SvCard, ::testing::ValuesIn(kRevisions), name_of);

TEST_P(SvCard, SvGetAnswersThePurseAndTheNewestLog)
{
    CardImage image = GetParam().image();
    const auto logs = image.contents(*image.find_sfi(0x15), image.data);
    // Counting bytes show which record and which offset the answer takes: the newest debit record
    // starts at 40, the second at 5D. The reload log counts from 80, so the two cannot be
    // confused.
    for (std::size_t i = 0; i < logs.size(); ++i)
        logs[i] = static_cast<uint8_t>(0x40 + i);
    const auto reloads = image.contents(*image.find_sfi(0x14), image.data);
    for (std::size_t i = 0; i < reloads.size(); ++i)
        reloads[i] = static_cast<uint8_t>(0x80 + i);
    // Distinct KVCs for key index 2 and key index 3 tell which key each SV GET reports: the reload
    // kind gives 72, the debit kind 73.
    image.keys[1].kvc = 0x72;
    image.keys[2].kvc = 0x73;
    ASSERT_TRUE(card.load(image));
    // Each SV GET makes one 4-byte draw and shows its first two bytes. The first answer therefore
    // has random[0] and random[1], the second random[4] and random[5].
    const Bytes random = cat({card_random(image, 0), card_random(image, 1)});
    const Bytes head = {0x00, 0x05, 0xA1, 0xA2, 0xA3};
    Bytes reload_log;
    for (uint8_t i = 0; i < 22; ++i)
        reload_log.push_back(static_cast<uint8_t>(0x80 + i));
    Bytes debit_log;
    for (uint8_t i = 0; i < 19; ++i)
        debit_log.push_back(static_cast<uint8_t>(0x40 + i));
    const uint8_t cla = GetParam().cla;
    EXPECT_EQ(run(card, {cla, 0x7C, 0x00, 0x07, 0x21}),
              cat({{0x72}, head, {random[0], random[1]}, be3(1000), reload_log, {0x90, 0x00}}));
    EXPECT_EQ(run(card, {cla, 0x7C, 0x00, 0x09, 0x1E}),
              cat({{0x73}, head, {random[4], random[5]}, be3(1000), debit_log, {0x90, 0x00}}));
    // 30 bytes of data and the status word.
    EXPECT_EQ(run(card, {cla, 0x7C, 0x00, 0x09, 0x00}).size(), 32u);  // Le 00: all of it
}

struct Row {
    const char *name;
    Bytes cmd;  // after the class byte
    uint16_t sw;
};

TEST_P(SvCard, CommandsRefusedByFormat)
{
    // None of these rows is preceded by a good SV GET, so the 6700 rows also fix the order of the
    // checks: a wrong length is reported before the missing SV GET, which gives 6985.
    const std::vector<Row> rows = {
        {"SvGetExtendedNotTaken", {0x7C, 0x01, 0x07, 0x21}, 0x6A81},
        {"SvGetP1Other", {0x7C, 0x02, 0x07, 0x21}, 0x6A81},
        {"SvGetP2Other", {0x7C, 0x00, 0x08, 0x21}, 0x6A81},
        {"SvGetLeOfTheOtherKind", {0x7C, 0x00, 0x07, 0x1E}, 0x6A86},
        {"SvGetLeOfTheOtherKindDebit", {0x7C, 0x00, 0x09, 0x21}, 0x6A86},
        {"SvGetWithData", {0x7C, 0x00, 0x07, 0x01, 0x00}, 0x6700},
        {"SvGetShort", {0x7C, 0x00, 0x07}, 0x6700},
        {"ReloadWrongLc", cat({{0xB8, 0x00, 0x00, 0x14}, Bytes(20)}), 0x6700},
        {"DebitWrongLc", cat({{0xBA, 0x00, 0x00, 0x17}, Bytes(23)}), 0x6700},
        {"UndebitShort", cat({{0xBC, 0x00, 0x00, 0x14}, Bytes(19)}), 0x6700},
        {"ReloadWrongLe", cat({{0xB8, 0x00, 0x00, 0x17}, Bytes(23), {0x05}}), 0x6700},
        // Well formed, but no SV GET just before.
        {"ReloadWithoutSvGet", cat({{0xB8, 0x00, 0x00, 0x17}, Bytes(23), {0x03}}), 0x6985},
        {"DebitWithoutSvGet", cat({{0xBA, 0x00, 0x00, 0x14}, Bytes(20)}), 0x6985},
        {"UndebitWithoutSvGet", cat({{0xBC, 0x00, 0x00, 0x14}, Bytes(20)}), 0x6985},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run(card, cat({{GetParam().cla}, row.cmd})), word(row.sw));
    }
    // Another class: 6E00.
    EXPECT_EQ(run(card, {GetParam().other_cla, 0x7C, 0x00, 0x07, 0x21}), word(0x6E00));
    EXPECT_EQ(sv().balance, 1000);
}

TEST_P(SvCard, ReloadOutsideASession)
{
    ASSERT_EQ(sw(host.sv_get(kReloadGet)), 0x9000);
    // Read after the SV GET, so the difference below is the cost of the reload alone.
    const uint32_t before = tc();
    const Bytes ans = run(card, host.command(kReload, 250, true));  // before expected_lo()
    EXPECT_EQ(ans, cat({host.expected_lo(), {0x90, 0x00}}));
    EXPECT_EQ(sv().balance, 1250);
    EXPECT_EQ(sv().transaction_number, 6);
    // The card keeps the SignatureLo it gave, and the next SV GET returns it. A terminal that lost
    // the answer can thus see whether the operation was done.
    EXPECT_EQ(Bytes(sv().last_signature.begin(), sv().last_signature.end()), host.expected_lo());
    EXPECT_EQ(tc(), before - 1);  // an SV operation outside a session takes one
    // date free1 KVC free2 balance amount time SAM SAM-TNum SV-TNum, then 00.
    EXPECT_EQ(log(0x14, 1), cat({kDate,
                                 {0xF1, 0x79, 0xF2},
                                 be3(1250),
                                 be3(250),
                                 kTime,
                                 kSam,
                                 kSamTNum,
                                 {0x00, 0x06},
                                 Bytes(7)}));
    // The next SV GET shows it.
    const Bytes again = host.sv_get(kReloadGet);
    // Offsets in the SV GET answer: 0 is the KVC, 1 and 2 the SV TNum, 3 to 5 the SignatureLo, 6
    // and 7 the challenge, 8 to 10 the balance.
    EXPECT_EQ(Bytes(again.begin() + 1, again.begin() + 6), cat({{0x00, 0x06}, host.expected_lo()}));
    EXPECT_EQ(Bytes(again.begin() + 8, again.begin() + 11), be3(1250));
}

// A reload may carry a negative amount and take the purse below zero: 1000 - 1200 = -200. The
// floor at zero that DebitBelowZero tests is a rule of the debit. SignatureLo comes back with or
// without Le.
TEST_P(SvCard, ReloadWithoutLeAndANegativeAmount)
{
    ASSERT_EQ(sw(host.sv_get(kReloadGet)), 0x9000);
    cmd = host.command(kReload, -1200, false);
    EXPECT_EQ(run(card, cmd), cat({host.expected_lo(), {0x90, 0x00}}));
    EXPECT_EQ(sv().balance, -200);
}

TEST_P(SvCard, DebitAndUndebitOutsideASession)
{
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    cmd = host.command(kDebit, 120, true);
    EXPECT_EQ(run(card, cmd), cat({host.expected_lo(), {0x90, 0x00}}));
    EXPECT_EQ(sv().balance, 880);
    // amount date time KVC SAM SAM-TNum balance SV-TNum, then 00.
    const Bytes first =
        cat({be2(-120), kDate, kTime, {0x79}, kSam, kSamTNum, be3(880), {0x00, 0x06}, Bytes(10)});
    EXPECT_EQ(log(0x15, 1), first);

    // The first SV GET was used up by the debit, so the undebit needs its own, again of the debit
    // kind.
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    cmd = host.command(kUndebit, 100, true);
    EXPECT_EQ(run(card, cmd), cat({host.expected_lo(), {0x90, 0x00}}));
    EXPECT_EQ(sv().balance, 980);
    EXPECT_EQ(sv().transaction_number, 7);
    EXPECT_EQ(
        log(0x15, 1),
        cat({be2(100), kDate, kTime, {0x79}, kSam, kSamTNum, be3(980), {0x00, 0x07}, Bytes(10)}));
    EXPECT_EQ(log(0x15, 2), first);  // the newest first
}

TEST_P(SvCard, DebitInASessionPostponesTheSignatureToTheClose)
{
    // The session host is passed to the SvHost only after the open, so that every SV command of
    // the session enters the digest.
    Host session(card);
    const auto &o = GetParam().open;
    ASSERT_EQ(sw(session.open(o[0], o[1], o[2], GetParam().kif3, 0x79)), 0x9000);
    const uint32_t after_open = tc();
    host.session = &session;
    ASSERT_EQ(sw(host.sv_get(kReloadGet)), 0x9000);  // as a terminal reading both logs
    // The later SV GET replaces the earlier one, so the debit is signed over this answer.
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    // 6200 instead of a SignatureLo: in a session the card gives it only in the answer to the
    // close, once the purse is committed.
    EXPECT_EQ(host.send(host.command(kDebit, 300, false)), word(0x6200));
    EXPECT_EQ(sv().balance, 1000);  // not committed yet
    const Bytes lo = host.expected_lo();
    // After the SV operation: no second one, no SV GET, no reading of the logs.
    EXPECT_EQ(host.send({GetParam().cla, 0x7C, 0x00, 0x09, 0x1E}), word(0x6985));
    // On revision 2, class FA carries SV commands only, so reads and the close go out in class 94.
    // Revision 3 uses 00 for both.
    const uint8_t read_cla = GetParam().cla == 0xFA ? 0x94 : 0x00;
    // P2 holds the SFI in its upper five bits and 4 for "the record numbered in P1": 15h gives AC,
    // 14h gives A4. Both logs are closed to reading, though only the debit log is changing.
    EXPECT_EQ(host.send({read_cla, 0xB2, 0x01, 0x15 << 3 | 4, 0x00}), word(0x6985));
    EXPECT_EQ(host.send({read_cla, 0xB2, 0x01, 0x14 << 3 | 4, 0x00}), word(0x6985));
    bool checked = false;
    const Bytes closed = session.close(read_cla, 0x80, false, &checked);
    ASSERT_EQ(sw(closed), 0x9000);
    EXPECT_TRUE(checked);
    // The postponed entry (length byte 04 and 3 bytes of SignatureLo), the card's 4-byte session
    // signature, and the status word.
    ASSERT_EQ(closed.size(), 4u + 4 + 2);
    EXPECT_EQ(Bytes(closed.begin(), closed.begin() + 4), cat({{0x04}, lo}));
    EXPECT_EQ(sv().balance, 700);
    EXPECT_EQ(sv().transaction_number, 6);
    EXPECT_EQ(tc(), after_open);  // in a session, only the open takes one
    const Bytes newest = log(0x15, 1);
    // Amount 2, date 2, time 2, KVC 1, SAM 4 and SAM TNum 3 make 14 bytes, so the balance is at 14
    // to 16 and the SV TNum at 17 and 18.
    EXPECT_EQ(Bytes(newest.begin() + 14, newest.begin() + 19), cat({be3(700), {0x00, 0x06}}));
}

// The counterpart of the refusals in the test above: an open session alone does not close the logs
// to reading, the SV operation does.
TEST_P(SvCard, LogsAreReadInASessionBeforeItsSvOperation)
{
    Host session(card);
    const auto &o = GetParam().open;
    ASSERT_EQ(sw(session.open(o[0], o[1], o[2], GetParam().kif3, 0x79)), 0x9000);
    const uint8_t read_cla = GetParam().cla == 0xFA ? 0x94 : 0x00;
    EXPECT_EQ(sw(session.exchange({read_cla, 0xB2, 0x01, 0x15 << 3 | 4, 0x00})), 0x9000);
}

TEST_P(SvCard, SecondSvOperationInASession)
{
    Host session(card);
    const auto &o = GetParam().open;
    ASSERT_EQ(sw(session.open(o[0], o[1], o[2], GetParam().kif3, 0x79)), 0x9000);
    host.session = &session;
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    const Bytes get_cmd = host.get_cmd;
    const Bytes get_ans = host.get_ans;
    ASSERT_EQ(host.send(host.command(kDebit, 10, false)), word(0x6200));
    // SV GET is refused; an SV command replaying the first SV GET too.
    EXPECT_EQ(host.send(host.get_cmd), word(0x6985));
    host.get_cmd = get_cmd;
    host.get_ans = get_ans;
    EXPECT_EQ(host.send(host.command(kUndebit, 10, false)), word(0x6985));
}

TEST_P(SvCard, SvGetMustBeTheCommandJustBefore)
{
    const uint8_t cla = GetParam().cla;
    const uint8_t other = cla == 0xFA ? 0x94 : 0x00;
    // Accepted and refused commands alike end the validity of an SV GET, so the list has both
    // kinds.
    const std::vector<Bytes> between = {
        {other, 0x84, 0x00, 0x00, 0x08},                    // GET CHALLENGE
        {other, 0xB2, 0x01, 0x15 << 3 | 4, 0x00},           // a read
        {cla, 0x7C, 0x00, 0x09, 0x21},                      // a refused SV GET
        {other, 0xA4, 0x09, 0x00, 0x02, 0x99, 0x99, 0x00},  // a refused select
    };
    for (const Bytes &in_between : between) {
        SCOPED_TRACE(testing::PrintToString(in_between));
        ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
        // Built before the command in between, so its signature matches the SV GET and only the
        // broken sequence can cause the 6985.
        const Bytes debit = host.command(kDebit, 10, true);
        run(card, in_between);
        EXPECT_EQ(run(card, debit), word(0x6985));
    }
    // The SV GET of the other kind.
    ASSERT_EQ(sw(host.sv_get(kReloadGet)), 0x9000);
    // The SV GET is the command just before, but of the wrong kind: P2 07 allows only a reload, P2
    // 09 only a debit or undebit.
    EXPECT_EQ(run(card, host.command(kDebit, 10, true)), word(0x6985));
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    EXPECT_EQ(run(card, host.command(kReload, 10, true)), word(0x6985));
    // A power cut in between.
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    const Bytes debit = host.command(kDebit, 10, true);
    card.interrupt();
    EXPECT_EQ(run(card, debit), word(0x6985));
    EXPECT_EQ(sv().balance, 1000);
    EXPECT_EQ(sv().transaction_number, 5);
}

// Every refusal here leaves balance, SV TNum, debit log and transaction counter alone. Each try
// needs a new SV GET, as the failed command used up the one before.
TEST_P(SvCard, WrongSignatureHi)
{
    const uint32_t before = tc();
    ASSERT_EQ(sw(host.sv_get(kReloadGet)), 0x9000);
    EXPECT_EQ(run(card, host.command(kReload, 10, true, true)), word(0x6988));
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    EXPECT_EQ(run(card, host.command(kDebit, 10, true, true)), word(0x6988));
    // Another SV GET answer than the card's (its challenge bytes differ).
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    // Byte 6 is the first challenge byte. The host signs over the altered answer while the card
    // uses its own, so the SignatureHi values differ.
    host.get_ans[6] ^= 0xFF;
    EXPECT_EQ(run(card, host.command(kDebit, 10, true)), word(0x6988));
    EXPECT_EQ(sv().balance, 1000);
    EXPECT_EQ(sv().transaction_number, 5);
    EXPECT_EQ(log(0x15, 1), Bytes(29));
    EXPECT_EQ(tc(), before);
}

// The limit is exact: 1000 - 1001 is refused with 6985 despite a right signature, and 1000 - 1000
// leaves 0.
TEST_P(SvCard, DebitBelowZero)
{
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    EXPECT_EQ(run(card, host.command(kDebit, 1001, true)), word(0x6985));
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    cmd = host.command(kDebit, 1000, true);
    EXPECT_EQ(run(card, cmd), cat({host.expected_lo(), {0x90, 0x00}}));
    EXPECT_EQ(sv().balance, 0);
}

// The same on the upper side, with 6A80: from 10 below the maximum, 11 is refused and 10 lands on
// the maximum itself.
TEST_P(SvCard, ReloadAboveTheLargestBalance)
{
    CardImage image = GetParam().image();
    image.data.sv.balance = talvolink::sim::kMaxBalance - 10;
    ASSERT_TRUE(card.load(image));
    ASSERT_EQ(sw(host.sv_get(kReloadGet)), 0x9000);
    EXPECT_EQ(run(card, host.command(kReload, 11, true)), word(0x6A80));
    ASSERT_EQ(sw(host.sv_get(kReloadGet)), 0x9000);
    EXPECT_EQ(sw(run(card, host.command(kReload, 10, true))), 0x9000);
    EXPECT_EQ(sv().balance, talvolink::sim::kMaxBalance);
}

TEST_P(SvCard, LastTransactionNumbersAndCounterZero)
{
    struct Case {
        uint16_t tnum;
        uint32_t tc;
        uint16_t sw;
    };
    // The highest SV TNum an operation can reach is FFFE: from FFFD it succeeds, from FFFE it is
    // refused. The transaction counter may go from 1 to 0, but at 0 nothing is left to take. SV
    // GET still answers in all five cases.
    for (const Case k : {Case{0xFFFD, 10, 0x9000}, Case{0xFFFE, 10, 0x6900},
                         Case{0xFFFF, 10, 0x6900}, Case{5, 0, 0x6900}, Case{5, 1, 0x9000}}) {
        SCOPED_TRACE(k.tnum);
        SCOPED_TRACE(k.tc);
        CardImage image = GetParam().image();
        image.data.sv.transaction_number = k.tnum;
        image.transaction_counter = k.tc;
        ASSERT_TRUE(card.load(image));
        ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
        EXPECT_EQ(sw(run(card, host.command(kDebit, 1, true))), k.sw);
        EXPECT_EQ(sv().balance, k.sw == 0x9000 ? 999 : 1000);
        EXPECT_EQ(tc(), k.sw == 0x9000 ? k.tc - 1 : k.tc);
    }
}

// A session cut after each of its commands leaves the purse, its logs and
// the SV transaction number as they were.
TEST_P(SvCard, TornSessionLeavesThePurseAsBefore)
{
    // The cut is the number of commands sent before the power loss: 1 is the open alone, 2 adds
    // the SV GET, 3 the debit, 4 a read. With cut 3, sent runs 1, 2, 3, so the first two
    // conditions hold and the third does not.
    for (int cut = 1; cut <= 4; ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_TRUE(card.load(GetParam().image()));
        // A copy, not a reference: card.image() changes as the session runs, and the comparison
        // needs the state from before the open.
        const CardImage before = card.image();
        Host session(card);
        SvHost sv_host(card, GetParam().cla, &session);
        const auto &o = GetParam().open;
        int sent = 1;
        ASSERT_EQ(sw(session.open(o[0], o[1], o[2], GetParam().kif3, 0x79)), 0x9000);
        if (sent++ < cut) {
            ASSERT_EQ(sw(sv_host.sv_get(kDebitGet)), 0x9000);
        }
        if (sent++ < cut) {
            ASSERT_EQ(sv_host.send(sv_host.command(kDebit, 300, false)), word(0x6200));
        }
        if (sent++ < cut) {
            ASSERT_EQ(sw(sv_host.send({GetParam().cla == 0xFA ? uint8_t{0x94} : uint8_t{0x00}, 0xB2,
                                       0x01, 0x07 << 3 | 4, 0x00})),
                      0x9000);
        }
        card.interrupt();
        EXPECT_FALSE(card.session_open());
        EXPECT_TRUE(images::same_data(card.image().data, before.data));
        EXPECT_EQ(sv().balance, 1000);
        EXPECT_EQ(sv().transaction_number, 5);
        EXPECT_EQ(sv().last_signature, before.data.sv.last_signature);
        // The open's decrement is not undone by the cut, unlike the data.
        EXPECT_EQ(tc(), before.transaction_counter - 1);  // the open's
    }
}

// Two ways for a session to end without a commit: the abort, answered 9000, and a close with a
// wrong signature, answered 6988. Both throw away the debit that was already answered 6200.
TEST_P(SvCard, AbortAndWrongCloseDropTheSvOperation)
{
    for (const bool abort : {true, false}) {
        SCOPED_TRACE(abort);
        ASSERT_TRUE(card.load(GetParam().image()));
        Host session(card);
        SvHost sv_host(card, GetParam().cla, &session);
        const auto &o = GetParam().open;
        ASSERT_EQ(sw(session.open(o[0], o[1], o[2], GetParam().kif3, 0x79)), 0x9000);
        ASSERT_EQ(sw(sv_host.sv_get(kDebitGet)), 0x9000);
        ASSERT_EQ(sv_host.send(sv_host.command(kDebit, 300, false)), word(0x6200));
        const uint8_t cla = GetParam().cla == 0xFA ? 0x94 : 0x00;
        if (abort)
            EXPECT_EQ(run(card, {cla, 0x8E, 0x00, 0x00, 0x00}), word(0x9000));
        else
            EXPECT_EQ(session.close(cla, 0x80, true), word(0x6988));
        EXPECT_EQ(sv().balance, 1000);
        EXPECT_EQ(sv().transaction_number, 5);
        EXPECT_EQ(log(0x15, 1), Bytes(29));
    }
}

// Through the virtual SAM: SV GET, SELECT DIVERSIFIER, SV PREPARE, the SV
// command, SV CHECK of the card's SignatureLo.
TEST_P(SvCard, ReloadAndDebitThroughTheVirtualSam)
{
    talvolink::sim::VirtualSam sam;
    sam.load(card.image().sam);
    const uint8_t cla = GetParam().cla;
    const Bytes serial = images::serial_of(card.image());
    // SELECT DIVERSIFIER gives the SAM the card serial its SV key depends on, so it has to come
    // before the first SV PREPARE. It holds for all the steps.
    ASSERT_EQ(run(sam, cat({{0x80, 0x14, 0x00, 0x00, 0x08}, serial})), word(0x9000));

    struct Step {
        uint8_t get_p2;
        uint8_t prepare;
        uint8_t ins;
        Bytes fields;  // the SV command's data after byte 0, up to the SAM's
        int32_t balance;
    };
    // The steps share one card and build on each other: 1000 + 500 = 1500, - 200 = 1300, + 50 =
    // 1350. The debit amount is given already negated, as no SvHost does it here.
    const std::vector<Step> steps = {
        {kReloadGet, 0x56, kReload, cat({kDate, {0x00, 0x79, 0x00}, be3(500), kTime}), 1500},
        {kDebitGet, 0x54, kDebit, cat({be2(-200), kDate, kTime, {0x79}}), 1300},
        {kDebitGet, 0x5C, kUndebit, cat({be2(50), kDate, kTime, {0x79}}), 1350},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(int{step.ins});
        const Bytes get_cmd = {cla, 0x7C, 0x00, step.get_p2,
                               static_cast<uint8_t>(step.get_p2 == kReloadGet ? 0x21 : 0x1E)};
        const Bytes got = run(card, get_cmd);
        ASSERT_EQ(sw(got), 0x9000);
        const auto lc = static_cast<uint8_t>(step.ins == kReload ? 0x17 : 0x14);
        // The SV command as far as the terminal knows it. P1, P2 and data byte 0 are 00 here; the
        // SAM's answer supplies the values that go to the card.
        const Bytes partial = cat({{step.ins, 0x00, 0x00, lc, 0x00}, step.fields});
        // SV PREPARE takes the SV GET header without its class, the card's answer with its status
        // word, and the partial command: 4 + 35 + 15 = 54 bytes for the reload.
        const Bytes prep_data = cat({Bytes(get_cmd.begin() + 1, get_cmd.end()), got, partial});
        const Bytes prepared =
            run(sam, cat({{0x80, step.prepare, 0x01, 0xFF, static_cast<uint8_t>(prep_data.size())},
                          prep_data}));
        ASSERT_EQ(prepared.size(), 11u + 2) << testing::PrintToString(prepared);
        ASSERT_EQ(sw(prepared), 0x9000);
        // c0 c1 c2, SAM TNum (3), SignatureHi (5).
        const Bytes sv_cmd =
            cat({{cla, step.ins, prepared[0], prepared[1], lc, prepared[2]},
                 step.fields,
                 Bytes(card.image().sam.serial.begin(), card.image().sam.serial.end()),
                 Bytes(prepared.begin() + 3, prepared.begin() + 11),
                 {0x03}});
        const Bytes lo = run(card, sv_cmd);
        ASSERT_EQ(sw(lo), 0x9000);
        ASSERT_EQ(lo.size(), 5u);
        // Only the 3 signature bytes go to SV CHECK, without the card's status word.
        EXPECT_EQ(run(sam, cat({{0x80, 0x58, 0x00, 0x00, 0x03}, Bytes(lo.begin(), lo.end() - 2)})),
                  word(0x9000));
        EXPECT_EQ(sv().balance, step.balance);
    }
    // A SignatureLo the card did not give: 6988.
    const Bytes get_cmd = {cla, 0x7C, 0x00, kDebitGet, 0x1E};
    const Bytes got = run(card, get_cmd);
    const Bytes partial = cat({{kDebit, 0x00, 0x00, 0x14, 0x00}, be2(-1), kDate, kTime, {0x79}});
    const Bytes prep_data = cat({Bytes(get_cmd.begin() + 1, get_cmd.end()), got, partial});
    // A new SV PREPARE gives SV CHECK an operation to check, so the 6988 below is about the
    // signature and not about the sequence. The prepared debit is never sent to the card.
    ASSERT_EQ(sw(run(sam, cat({{0x80, 0x54, 0x01, 0xFF, static_cast<uint8_t>(prep_data.size())},
                               prep_data}))),
              0x9000);
    EXPECT_EQ(run(sam, {0x80, 0x58, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00}), word(0x6988));
}

TEST(SvBuffer, Revision2SvOperationIsOneOfTheSixChangesAndComesAfterCounterEntries)
{
    VirtualCard card;
    ASSERT_TRUE(card.load(sv_revision2()));
    Host session(card);
    ASSERT_EQ(sw(session.open(0x94, 0x83, 0x00, 0x30, 0x79)), 0x9000);
    // Takes 1 from the first counter of SFI 19 (P2 C8 is 19h shifted left by 3). Its new value is
    // postponed to the close, as the SignatureLo is.
    const Bytes decrease = {0x94, 0x30, 0x01, 0xC8, 0x03, 0x00, 0x00, 0x01};
    const Bytes counters = images::contents(card, 0x19);
    ASSERT_EQ(session.exchange(decrease), word(0x6200));
    SvHost host(card, 0xFA, &session);
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    ASSERT_EQ(host.send(host.command(kDebit, 5, false)), word(0x6200));
    bool checked = false;
    const Bytes closed = session.close(0x94, 0x80, false, &checked);
    ASSERT_EQ(sw(closed), 0x9000);
    EXPECT_TRUE(checked);
    // Two postponed entries of 4 bytes, the 4-byte session signature and the status word.
    ASSERT_EQ(closed.size(), 4u + 4 + 4 + 2);
    EXPECT_EQ(Bytes(closed.begin(), closed.begin() + 8),
              cat({{0x04, counters[0], counters[1], static_cast<uint8_t>(counters[2] - 1)},
                   {0x04},
                   host.expected_lo()}));
    EXPECT_EQ(card.image().data.sv.balance, 995);

    // Six changes fill a revision 2 buffer: the SV operation is the seventh.
    ASSERT_EQ(sw(session.open(0x94, 0x83, 0x00, 0x30, 0x79)), 0x9000);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(session.exchange(decrease), word(0x6200));
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    EXPECT_EQ(host.send(host.command(kDebit, 5, false)), word(0x6400));
    // Refused for the buffer: the session may still have one.
    EXPECT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
}

TEST(SvBuffer, Revision3CostsTheDataAndSix)
{
    CardImage image = sv_revision3();
    image.startup[0] = 0x06;  // 215 bytes
    VirtualCard card;
    ASSERT_TRUE(card.load(image));
    Host session(card);
    ASSERT_EQ(sw(session.open(0x00, 0x03, 0x01, 0x30, 0x79)), 0x9000);
    // 5 updates of 29 bytes (175) + a debit (26) = 201; one more update
    // (35) would not fit, a debit does.
    const Bytes update = cat({{0x00, 0xDC, 0x01, 0x0A << 3 | 4, 29}, Bytes(29, 0x11)});
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(session.exchange(update), word(0x9000));
    SvHost host(card, 0x00, &session);
    ASSERT_EQ(sw(host.sv_get(kReloadGet)), 0x9000);
    // A reload costs 29: 175 + 29 = 204 fits.
    EXPECT_EQ(host.send(host.command(kReload, 5, false)), word(0x6200));
    // 204 + 35 = 239 is more than 215. The reload is counted with the updates, in the same buffer.
    EXPECT_EQ(session.exchange(update), word(0x6400));

    // The new load and open start the count from zero, so six updates fit: 6 x 35 = 210. The debit
    // would bring it to 210 + 26 = 236 and is refused.
    ASSERT_TRUE(card.load(image));
    ASSERT_EQ(sw(session.open(0x00, 0x03, 0x01, 0x30, 0x79)), 0x9000);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(session.exchange(update), word(0x9000));  // 210
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    EXPECT_EQ(host.send(host.command(kDebit, 5, false)), word(0x6400));
}

TEST(SvLogs, Revision3ReadRecordMultipleOfALogAfterTheSvOperation)
{
    VirtualCard card;
    ASSERT_TRUE(card.load(sv_revision3()));
    Host session(card);
    ASSERT_EQ(sw(session.open(0x00, 0x03, 0x01, 0x30, 0x79)), 0x9000);
    // P2 is AD: SFI 15 in the upper five bits, as for a single record, and 5 in the lower ones.
    // The same bytes are sent before and after the debit, so only the debit explains the change of
    // answer.
    const Bytes multiple = {0x00, 0xB3, 0x01, 0x15 << 3 | 5, 0x04, 0x54, 0x02, 0x00, 0x05, 0x00};
    EXPECT_EQ(sw(session.exchange(multiple)), 0x9000);
    SvHost host(card, 0x00, &session);
    ASSERT_EQ(sw(host.sv_get(kDebitGet)), 0x9000);
    ASSERT_EQ(host.send(host.command(kDebit, 5, false)), word(0x6200));
    EXPECT_EQ(session.exchange(multiple), word(0x6985));
    // Other files are read as ever.
    EXPECT_EQ(sw(session.exchange({0x00, 0xB2, 0x01, 0x07 << 3 | 4, 0x00})), 0x9000);
}

// Cards without stored value, and the classes.
TEST(SvClasses, WithoutStoredValueTheCommandsAreUnknown)
{
    VirtualCard card;
    EXPECT_EQ(run(card, {0xFA, 0x7C, 0x00, 0x07, 0x21}), word(0x6D00));
    EXPECT_EQ(run(card, {0x94, 0x7C, 0x00, 0x07, 0x21}), word(0x6D00));
    EXPECT_EQ(run(card, cat({{0xFA, 0xB8, 0x00, 0x00, 0x17}, Bytes(23)})), word(0x6D00));
    ASSERT_TRUE(card.load(images::revision3()));
    EXPECT_EQ(run(card, {0x00, 0x7C, 0x00, 0x07, 0x21}), word(0x6D00));
    EXPECT_EQ(run(card, cat({{0x00, 0xBA, 0x00, 0x00, 0x14}, Bytes(20)})), word(0x6D00));
    EXPECT_EQ(run(card, {0xFA, 0x7C, 0x00, 0x07, 0x21}), word(0x6E00));
}

TEST(SvClasses, Revision3TakesClass94AndRevision2OnlyFA)
{
    VirtualCard card;
    ASSERT_TRUE(card.load(sv_revision3()));
    // 33 bytes of data and the status word, the same length as in class 00.
    EXPECT_EQ(run(card, {0x94, 0x7C, 0x00, 0x07, 0x21}).size(), 35u);
    ASSERT_TRUE(card.load(sv_revision2()));
    EXPECT_EQ(run(card, {0x94, 0x7C, 0x00, 0x07, 0x21}), word(0x6E00));
    EXPECT_EQ(run(card, {0x00, 0x7C, 0x00, 0x07, 0x21}), word(0x6E00));
    // Class FA is for the SV commands only.
    EXPECT_EQ(run(card, {0xFA, 0xB2, 0x01, 0x3C, 0x00}), word(0x6D00));
}

TEST(SvImage, ALoadWithoutItsLogsIsRefused)
{
    VirtualCard card;
    CardImage image = talvolink::sim::default_card_image();
    image.startup[2] |= talvolink::sim::kAppTypeStoredValue;
    // The type bit is set but SFI 14 and 15 are absent. The failed load must leave the earlier
    // card in place, which the 6D00 below shows: that card has no stored value.
    EXPECT_FALSE(card.load(image));
    EXPECT_EQ(run(card, {0xFA, 0x7C, 0x00, 0x07, 0x21}), word(0x6D00));  // the card it had
}

}  // namespace
