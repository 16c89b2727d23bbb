// A whole secure session, from powering the SAM up to powering it down, over
// T=CL: every APDU that card and SAM receive, in order.
#include "library_test.h"

namespace {

// TALVO_Calypso_Connect must hand back these eight bytes. The FCI carries them under tag C7, and
// the SAM is diversified with them; their last four also stand in kId after the 50.
const Bytes kSerial = {0x00, 0x00, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D};
const Bytes kId = {0x50, 0x1A, 0x2B, 0x3C, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0x81};
const Bytes kSamChallenge = {0x11, 0x22, 0x33, 0x44};
const Bytes kSamMac = {0x5A, 0x5B, 0x5C, 0x5D};
const Bytes kCardMac = {0xA1, 0xA2, 0xA3, 0xA4};
const Bytes kOk = {0x90, 0x00};

Bytes fci()
{
    const Bytes df_name = {0x84, 0x08, '1', 'T', 'I', 'C', '.', 'I', 'C', 'A'};
    // The lengths nest, so a change to one field moves the others. C7 takes 2 + 8 bytes and 53
    // takes 2 + 7, which gives BF 0C its 19 (13). With the three bytes of that header the content
    // of A5 is 22 (16), and 10 bytes of DF name + 2 + 22 give 6F its 34 (22).
    const Bytes prop = cat({{0xBF, 0x0C, 0x13, 0xC7, 0x08},
                            kSerial,
                            {0x53, 0x07, 0x0A, 0x3C, 0x13, 0x05, 0x10, 0x01, 0x01}});
    return cat({{0x6F, 0x22}, df_name, {0xA5, 0x16}, prop});
}

Bytes sam(std::initializer_list<Bytes> apdu)
{
    return cat(apdu);
}

class WholeSession : public LibraryTest {};

TEST_F(WholeSession, EveryApduReachesCardAndSamInOrder)
{
    const Bytes contracts(29, 0xC0);
    const Bytes events(29, 0xE0);
    const Bytes new_event(29, 0xE1);
    const Bytes open_data = cat({{0x0C, 0x0D, 0x0E, 0x0F}, contracts});  // 33 bytes: ratified
    // P2 44 is 8 << 3 | 4 and the 40 of the append below is 8 << 3, so both commands address the
    // file with SFI 8. The last byte, 1D, is the 29 bytes of one record.
    const Bytes read_events = {0x94, 0xB2, 0x01, 0x44, 0x1D};
    const Bytes append_event = cat({{0x94, 0xE2, 0x00, 0x40, 0x1D}, new_event});

    // 1. SAM up.
    fake::expect(fake::card_power_up(1, 32), {0, {0x3B, 0x3F, 0x96}});
    // 2. Card activated, application selected.
    fake::expect(fake::set_config(1));
    fake::expect(fake::set_config(2));
    fake::expect(fake::b_select_any(0), {0, kId});
    fake::expect(fake::tclb_attrib(kId, 0xFF));
    fake::expect(fake::tcl_exchange(0xFF,
                                    {0x94, 0xA4, 0x04, 0x00, 0x08, '1', 'T', 'I', 'C', '.', 'I',
                                     'C', 'A', 0x00},
                                    128),
                 {0, cat({fci(), kOk})});
    // 3. SAM diversified, its challenge.
    fake::expect(fake::card_exchange(1, sam({{0x94, 0x14, 0x00, 0x00, 0x08}, kSerial}), 64),
                 {0, kOk});
    // This answer without its status word becomes the data of the card's open command, so the SAM
    // has to be asked before the session is opened.
    fake::expect(fake::card_exchange(1, {0x94, 0x84, 0x00, 0x00, 0x04}, 64),
                 {0, cat({kSamChallenge, kOk})});
    // 4. Open, reading the contracts record; 5. digest started with its answer.
    fake::expect(fake::tcl_exchange(0xFF, cat({{0x94, 0x8A, 0x01, 0x4B, 0x04}, kSamChallenge}), 64),
                 {0, cat({open_data, kOk})});
    // The data is 30 79, as given to TALVO_CalypsoSam_DigestInit, and then the whole open answer
    // without its status word: 2 + 33 = 35 bytes, hex 23.
    fake::expect(fake::card_exchange(1,
                                     sam({{0x94, 0x8A, 0x00, 0xFF, 0x23, 0x30, 0x79}, open_data}),
                                     256),
                 {0, kOk});
    // 6. Read the event log, append an event: each fed to the digest.
    fake::expect(fake::tcl_exchange(0xFF, read_events, 64), {0, cat({events, kOk})});
    // The 5 command bytes and the 29 bytes of the record go in together, 34 bytes or hex 22; the
    // status word follows in an update of its own.
    fake::expect(fake::card_exchange(1, sam({{0x94, 0x8C, 0x00, 0x00, 0x22}, read_events, events}),
                                     128),
                 {0, kOk});
    fake::expect(fake::card_exchange(1, {0x94, 0x8C, 0x00, 0x00, 0x02, 0x90, 0x00}, 128), {0, kOk});
    fake::expect(fake::tcl_exchange(0xFF, append_event, 64), {0, kOk});
    // Again 34 bytes, but here all of them are the command, 5 of header and 29 of record. The card
    // answers with a status word alone, which makes up the second update.
    fake::expect(fake::card_exchange(1, sam({{0x94, 0x8C, 0x00, 0x00, 0x22}, append_event}), 128),
                 {0, kOk});
    fake::expect(fake::card_exchange(1, {0x94, 0x8C, 0x00, 0x00, 0x02, 0x90, 0x00}, 128), {0, kOk});
    // 7. SAM signature, close, card signature checked.
    fake::expect(fake::card_exchange(1, {0x94, 0x8E, 0x00, 0x00, 0x04}, 64),
                 {0, cat({kSamMac, kOk})});
    fake::expect(fake::tcl_exchange(0xFF, cat({{0x94, 0x8E, 0x00, 0x00, 0x04}, kSamMac}), 64),
                 {0, cat({kCardMac, kOk})});
    fake::expect(fake::card_exchange(1, sam({{0x94, 0x82, 0x00, 0x00, 0x04}, kCardMac}), 64),
                 {0, kOk});
    // 8. Card released, SAM down.
    fake::expect(fake::tcl_deselect(0xFF));
    fake::expect(fake::card_power_down(1));

    uint8_t atr[32];
    // The ASSERT macros end the test at the first failed step, because each later step uses what
    // the earlier ones produced.
    uint16_t atr_len = sizeof atr;
    ASSERT_EQ(TALVO_CalypsoSam_Connect(atr, &atr_len), 0);

    uint8_t serial[8] = {};
    ASSERT_EQ(TALVO_Calypso_Connect(serial), 0);
    EXPECT_EQ(Bytes(serial, serial + 8), kSerial);

    uint8_t challenge[4] = {};
    ASSERT_EQ(TALVO_CalypsoSam_SelectDiversifier(serial), 0);
    ASSERT_EQ(TALVO_CalypsoSam_GetChallenge(challenge), 0);

    uint8_t open_answer[62];
    // Starts at 0 and has to come back as 33, or the comparison with open_data fails.
    uint16_t open_len = 0;
    ASSERT_EQ(TALVO_Calypso_OpenSecureSession(0x01, 0x4B, challenge, open_answer, &open_len), 0);
    ASSERT_EQ(Bytes(open_answer, open_answer + open_len), open_data);
    ASSERT_EQ(TALVO_CalypsoSam_DigestInit(0x30, 0x79, open_answer, open_len), 0);

    uint8_t ans[64];
    uint16_t ans_len = sizeof ans;
    // One call accounts for three expected exchanges: the command to the card, then the two digest
    // updates to the SAM. The test itself never asks for an update. The answer keeps its status
    // word, so 29 + 2 = 31 bytes come back.
    ASSERT_EQ(TALVO_Calypso_Exchange(read_events.data(), 5, ans, &ans_len), 0);
    EXPECT_EQ(Bytes(ans, ans + ans_len), cat({events, kOk}));
    // The previous call left 31 here, so the full size is set again before the buffer is reused.
    ans_len = sizeof ans;
    ASSERT_EQ(TALVO_Calypso_Exchange(append_event.data(), 34, ans, &ans_len), 0);
    EXPECT_EQ(TALVO_Calypso_SW(), 0x9000);

    uint8_t sam_mac[4] = {};
    uint8_t card_mac[4] = {};
    // The signatures cross over: the SAM's goes to the card in the close command, and the card's
    // answer goes back to the SAM to be checked. Neither call can move ahead of the one that fills
    // its input.
    ASSERT_EQ(TALVO_CalypsoSam_DigestClose(sam_mac), 0);
    ASSERT_EQ(TALVO_Calypso_CloseSecureSession(sam_mac, card_mac), 0);
    EXPECT_EQ(Bytes(card_mac, card_mac + 4), kCardMac);
    ASSERT_EQ(TALVO_CalypsoSam_DigestAuthenticate(card_mac), 0);
    EXPECT_EQ(TALVO_CalypsoSam_SW(), 0x9000);

    EXPECT_EQ(TALVO_Calypso_Disconnect(), 0);
    EXPECT_EQ(TALVO_CalypsoSam_Disconnect(), 0);
}

}  // namespace
