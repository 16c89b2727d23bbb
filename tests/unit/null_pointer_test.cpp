// Null pointers: the ones an exported function needs are refused before
// anything is sent, with TALVO_E_PARAMETERS and one trace line; the ones
// the functions let be null keep their meaning.
#include <functional>

#include "library_test.h"

namespace {

// These three have static storage, so the lambdas in the tables can use them without a capture.
uint8_t g_buffer[64];
uint16_t g_len;
uint8_t g_count;

// A call that must be refused, paired with the trace text that names the function and the pointer
// or length refused.
struct Refusal {
    const char *line;  // behind the line break
    // Where a length is needed, the lambda sets g_len first; the comma operator then makes the
    // status of the library call the returned value.
    std::function<int16_t()> call;
};

class NullPointer : public LibraryTest {};

TEST_F(NullPointer, NeededPointersAreRefusedUnsent)
{
    // Buffers given as null come with a length above 0, such as 3 or 5 bytes of input or 8 bytes
    // of room for an answer. With length 0 a null buffer would count as empty and the call would
    // go out.
    const Refusal refusals[] = {
        {"TALVO_CalypsoSam_Connect:null pointer (atr_len)",
         [] { return TALVO_CalypsoSam_Connect(g_buffer, nullptr); }},
        {"TALVO_CalypsoSam_Connect:null pointer (atr)",
         [] { return g_len = 8, TALVO_CalypsoSam_Connect(nullptr, &g_len); }},
        {"TALVO_CalypsoSam_Exchange:null pointer (cmd)",
         [] { return g_len = 8, TALVO_CalypsoSam_Exchange(nullptr, 5, g_buffer, &g_len); }},
        {"TALVO_CalypsoSam_Exchange:null pointer (ans_len)",
         [] { return TALVO_CalypsoSam_Exchange(g_buffer, 5, g_buffer, nullptr); }},
        {"TALVO_CalypsoSam_Exchange:null pointer (ans)",
         [] { return g_len = 8, TALVO_CalypsoSam_Exchange(g_buffer, 5, nullptr, &g_len); }},
        {"TALVO_CalypsoSam_SelectDiversifier:null pointer (diversifier)",
         [] { return TALVO_CalypsoSam_SelectDiversifier(nullptr); }},
        {"TALVO_CalypsoSam_GetChallenge:null pointer (challenge)",
         [] { return TALVO_CalypsoSam_GetChallenge(nullptr); }},
        {"TALVO_CalypsoSam_DigestInit:null pointer (data)",
         [] { return TALVO_CalypsoSam_DigestInit(0x30, 0x79, nullptr, 3); }},
        {"TALVO_CalypsoSam_DigestInit_Old:null pointer (data)",
         [] { return TALVO_CalypsoSam_DigestInit_Old(1, nullptr, 3); }},
        {"TALVO_CalypsoSam_DigestUpdate:null pointer (data)",
         [] { return TALVO_CalypsoSam_DigestUpdate(nullptr, 3); }},
        {"TALVO_CalypsoSam_DigestClose:null pointer (mac)",
         [] { return TALVO_CalypsoSam_DigestClose(nullptr); }},
        {"TALVO_CalypsoSam_DigestAuthenticate:null pointer (card_mac)",
         [] { return TALVO_CalypsoSam_DigestAuthenticate(nullptr); }},
        {"TALVO_Calypso_ATTRIB:null pointer (uid)",
         [] { return TALVO_Calypso_ATTRIB(0x0A, 0x0A, nullptr); }},
        {"TALVO_Calypso_COM_R:null pointer (apdu)",
         [] { return TALVO_Calypso_COM_R(0x0A, 0x0A, nullptr, 5, g_buffer, &g_count); }},
        {"TALVO_Calypso_COM_RA:null pointer (uid)",
         [] { return TALVO_Calypso_COM_RA(0x0A, 0x0A, nullptr, g_buffer, 5, nullptr, nullptr); }},
        {"TALVO_Calypso_COM_RA:null pointer (apdu)",
         [] { return TALVO_Calypso_COM_RA(0x0A, 0x0A, g_buffer, nullptr, 5, nullptr, nullptr); }},
        {"TALVO_Calypso_Exchange:null pointer (cmd)",
         [] { return g_len = 8, TALVO_Calypso_Exchange(nullptr, 5, g_buffer, &g_len); }},
        {"TALVO_Calypso_Exchange:null pointer (ans_len)",
         [] { return TALVO_Calypso_Exchange(g_buffer, 5, g_buffer, nullptr); }},
        {"TALVO_Calypso_Exchange:null pointer (ans)",
         [] { return g_len = 8, TALVO_Calypso_Exchange(g_buffer, 5, nullptr, &g_len); }},
        {"TALVO_Calypso_OpenSecureSession:null pointer (challenge)",
         [] { return TALVO_Calypso_OpenSecureSession(0, 0, nullptr, g_buffer, &g_len); }},
        {"TALVO_Calypso_CloseSecureSession:null pointer (mac)",
         [] { return TALVO_Calypso_CloseSecureSession(nullptr, g_buffer); }},
        {"TALVO_Calypso_CloseSecureSession:null pointer (card_mac)",
         [] { return TALVO_Calypso_CloseSecureSession(g_buffer, nullptr); }},
    };
    // The refusals must not depend on the channel, so the table runs on T=CL, on 0xFE and in a
    // contact slot. The SAM rows are simply repeated.
    for (const uint8_t channel : {0xFF, 0xFE, 0x02}) {
        TALVO_Calypso_Select(channel);
        for (const Refusal &r : refusals) {
            SCOPED_TRACE(r.line);
            // Restarted for each row, which also drops the line that Select wrote, so the trace
            // must equal the one refusal exactly.
            start_trace();
            g_len = 0x1234;
            EXPECT_EQ(r.call(), TALVO_E_PARAMETERS);
            EXPECT_EQ(trace(), std::string("\n") + r.line);
            // No exchange takes place in this test, so both words must still have their starting
            // value.
            EXPECT_EQ(TALVO_Calypso_SW(), 0xFFFF);
            EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);
        }
    }
    // Checked once for all 22 rows on the three channels. The fake driver records even the calls
    // it refuses, so an empty list means that the library stopped each one itself.
    EXPECT_TRUE(fake::calls().empty());
}

// Every SAM call that exchanges starts by forgetting the last status word, so
// that a refusal, of a null pointer or of data too long, never shows the
// word of the exchange before it beside its failure.
TEST_F(NullPointer, SamRefusalsLeaveNoStatusWord)
{
    // Static, so the lambdas can name it, and as long as the longest length passed below, which is
    // 252. The parentheses matter: braces would make a list of two bytes.
    static const Bytes kData(252, 0x00);
    // Holds the SAM calls that exchange with the module. TALVO_CalypsoSam_Connect is left out
    // because the power calls do not touch the status word.
    const Refusal refusals[] = {
        {"TALVO_CalypsoSam_Exchange:null pointer (cmd)",
         [] { return g_len = 8, TALVO_CalypsoSam_Exchange(nullptr, 5, g_buffer, &g_len); }},
        {"TALVO_CalypsoSam_Exchange:null pointer (ans_len)",
         [] { return TALVO_CalypsoSam_Exchange(g_buffer, 5, g_buffer, nullptr); }},
        {"TALVO_CalypsoSam_Exchange:null pointer (ans)",
         [] { return g_len = 8, TALVO_CalypsoSam_Exchange(g_buffer, 5, nullptr, &g_len); }},
        {"TALVO_CalypsoSam_SelectDiversifier:null pointer (diversifier)",
         [] { return TALVO_CalypsoSam_SelectDiversifier(nullptr); }},
        {"TALVO_CalypsoSam_GetChallenge:null pointer (challenge)",
         [] { return TALVO_CalypsoSam_GetChallenge(nullptr); }},
        {"TALVO_CalypsoSam_DigestInit:null pointer (data)",
         [] { return TALVO_CalypsoSam_DigestInit(0x30, 0x79, nullptr, 3); }},
        {"TALVO_CalypsoSam_DigestInit:data too long (250)",
         [] { return TALVO_CalypsoSam_DigestInit(0x30, 0x79, kData.data(), 250); }},
        {"TALVO_CalypsoSam_DigestInit_Old:null pointer (data)",
         [] { return TALVO_CalypsoSam_DigestInit_Old(1, nullptr, 3); }},
        {"TALVO_CalypsoSam_DigestInit_Old:data too long (252)",
         [] { return TALVO_CalypsoSam_DigestInit_Old(1, kData.data(), 252); }},
        {"TALVO_CalypsoSam_DigestUpdate:null pointer (data)",
         [] { return TALVO_CalypsoSam_DigestUpdate(nullptr, 3); }},
        {"TALVO_CalypsoSam_DigestUpdate:data too long (124)",
         [] { return TALVO_CalypsoSam_DigestUpdate(kData.data(), 124); }},
        {"TALVO_CalypsoSam_DigestClose:null pointer (mac)",
         [] { return TALVO_CalypsoSam_DigestClose(nullptr); }},
        {"TALVO_CalypsoSam_DigestAuthenticate:null pointer (card_mac)",
         [] { return TALVO_CalypsoSam_DigestAuthenticate(nullptr); }},
    };
    const Bytes get_challenge = {0x94, 0x84, 0x00, 0x00, 0x04};
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.line);
        // Gives each row a fresh 90 00, so that there is a word to forget. Without it the first
        // refusal would leave 0xFFFF and the later rows would prove nothing.
        fake::expect(fake::card_exchange(1, get_challenge, sizeof g_buffer), {0, {0x90, 0x00}});
        uint16_t len = sizeof g_buffer;
        ASSERT_EQ(TALVO_CalypsoSam_Exchange(get_challenge.data(), 5, g_buffer, &len), 0);
        ASSERT_EQ(TALVO_CalypsoSam_SW(), 0x9000);
        // Comes after the successful exchange, which dumps both directions into the trace.
        start_trace();
        // Asks just for a failure, as the table mixes null pointers with lengths beyond the limit;
        // the trace line tells which of the two it was.
        EXPECT_NE(r.call(), 0);
        EXPECT_NE(trace().find(r.line), std::string::npos) << trace();
        EXPECT_EQ(TALVO_CalypsoSam_SW(), 0xFFFF);
    }
    // One exchange per row is scripted above. A refused call that reached the driver after all
    // would be recorded too and push the count past the number of rows.
    EXPECT_EQ(fake::calls().size(), std::size(refusals)) << "the successful exchanges only";
}

// A null buffer of length 0 is an empty one; the optional outputs may be
// null. Each call reaches the driver as before.
TEST_F(NullPointer, PointersThatMayBeNullKeepTheirMeaning)
{
    fake::expect(fake::card_exchange(1, {}, 0), {0, {}});
    // A capacity of 0 is what makes the null answer pointer acceptable. The empty reply leaves the
    // length at 0, so the T=CL exchange further down can use it again.
    uint16_t len = 0;
    EXPECT_EQ(TALVO_CalypsoSam_Exchange(nullptr, 0, nullptr, &len), 0);

    // Empty data does not mean that nothing is sent: the command goes out as its five header
    // bytes, the last of them being the length 0.
    fake::expect(fake::card_exchange(1, {0x94, 0x8C, 0x00, 0x00, 0x00}, 128), {0, {0x90, 0x00}});
    EXPECT_EQ(TALVO_CalypsoSam_DigestUpdate(nullptr, 0), 0);

    fake::expect(fake::tcl_exchange(0xFF, {}, 0), {0, {}});
    EXPECT_EQ(TALVO_Calypso_Exchange(nullptr, 0, nullptr, &len), 0);

    // The APDU is null with length 0 and both outputs are null. The answer still has to be
    // received and accepted although none of it is handed back.
    fake::expect(fake::b_exchange({0xAA, 0x02, 0x01, 0xCC, 0xCC}, 254),
                 {0, {0xAA, 0x42, 0x03, 0x90, 0x00, 0x5A, 0xA5}});
    EXPECT_EQ(TALVO_Calypso_COM_R(0x0A, 0x0A, nullptr, 0, nullptr, nullptr), 0);

    // All three outputs are null; the call succeeds and drops what the card sent.
    fake::expect(fake::b_exchange({0x00, 0x0B, 0x3F, 0x80, 0xCC, 0xCC}, 128),
                 {0, {0x00, 0x07, 1, 2, 3, 4, 0x5A, 0xA5}});
    EXPECT_EQ(TALVO_Calypso_APGEN(0, 1, 1, 0xFF, nullptr, nullptr, nullptr), 0);

    // There is nothing to compare afterwards: a null argument just has to be accepted.
    TALVO_Calypso_SetTraceFile(nullptr);
}

// The session flag that Open and Close clear first stays cleared after a
// refusal: the next exchange is not fed to the digest.
TEST_F(NullPointer, RefusedOpenOrCloseEndsTheSession)
{
    // Serves as the challenge for opening and again as the non-null MAC for the refused close,
    // where its contents do not matter.
    const uint8_t challenge[4] = {0xC1, 0xC2, 0xC3, 0xC4};
    const Bytes open = {0x94, 0x8A, 0x00, 0x00, 0x04, 0xC1, 0xC2, 0xC3, 0xC4};
    const Bytes read = {0x94, 0xB2, 0x01, 0x44, 0x1D};
    uint8_t ans[8];
    // Both passes open a real session first. The first then tries to open another with a null
    // challenge, the second to close with a null card MAC.
    for (const bool refuse_close : {false, true}) {
        fake::expect(fake::tcl_exchange(0xFF, open, 64), {0, {1, 2, 3, 4, 0x90, 0x00}});
        ASSERT_EQ(TALVO_Calypso_OpenSecureSession(0, 0, challenge, nullptr, nullptr), 0);
        if (refuse_close)
            EXPECT_EQ(TALVO_Calypso_CloseSecureSession(challenge, nullptr), TALVO_E_PARAMETERS);
        else
            EXPECT_EQ(TALVO_Calypso_OpenSecureSession(0, 0, nullptr, nullptr, nullptr),
                      TALVO_E_PARAMETERS);
        // Only the card exchange is scripted. Were the session still open, the library would send
        // the command and its answer to the SAM as well, which the script has no step for.
        fake::expect(fake::tcl_exchange(0xFF, read, sizeof ans), {0, {0x90, 0x00}});
        uint16_t len = sizeof ans;
        EXPECT_EQ(TALVO_Calypso_Exchange(read.data(), 5, ans, &len), 0);
    }
}

}  // namespace
