#include "card/exchange.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "bprime/data_frames.h"
#include "core/driver.h"
#include "core/state.h"
#include "core/status_word.h"
#include "core/trace.h"
#include "sam/sam_commands.h"

namespace talvo::card {
namespace {

constexpr uint16_t kBprimeMaxAnswer = 255;      // the one-byte count of COM_R
constexpr uint16_t kDigestUpdateMax = sam::kDigestUpdateMaxData;  // one DIGEST UPDATE
constexpr uint16_t kShortCommandMax = 5;        // commands fed together with the answer data

constexpr const char kHead[] = "TALVO_Calypso_Exchange: ";

// One block for the SAM digest, assembled in a buffer of the call's own.
struct DigestBlock {
    std::array<uint8_t, 256> bytes{};
    uint16_t len = 0;

    void append(std::span<const uint8_t> part)
    {
        std::memcpy(bytes.data() + len, part.data(), part.size());
        len = static_cast<uint16_t>(len + part.size());
    }
};

Status send(const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans, uint16_t *ans_len)
{
    const uint8_t channel = g_state.card_slot;
    Status s;
    if (channel == kChannelTcl) {
        s = TALVO_Tcl_Exchange(driver::kTclCid, cmd, cmd_len, ans, ans_len);
        if (s != 0)
            Calypso_Trace("TALVO_Calypso_Exchange:TALVO_Tcl_Exchange:rc=%d", s);
    } else if (channel == kChannelBprime) {
        // The frame counts in one byte: a larger capacity is clamped, never cut
        // to its low bits.
        auto count = static_cast<uint8_t>(std::min(*ans_len, kBprimeMaxAnswer));
        s = bprime::com_r(g_state.bprime_addr_low, g_state.bprime_addr_high, cmd,
                          static_cast<uint8_t>(cmd_len), ans, &count);
        *ans_len = count;
        if (s != 0)
            Calypso_Trace("TALVO_Calypso_Exchange:TALVO_Calypso_COM_R:rc=%d", s);
    } else {
        s = TALVO_Card_Exchange(channel, cmd, cmd_len, ans, ans_len);
        if (s != 0)
            Calypso_Trace("TALVO_Calypso_Exchange:TALVO_Card_Exchange:rc=%d", s);
    }
    return s;
}

// Feeds the exchange to the SAM digest. A command of up to 5 bytes goes
// with the answer data in one block and the status word in a second; a
// longer command goes alone, then the whole answer.
Status feed_digest(std::span<const uint8_t> cmd, std::span<const uint8_t> ans)
{
    DigestBlock first;
    DigestBlock second;
    if (cmd.size() <= kShortCommandMax) {
        if (ans.size() < 2) {
            Calypso_Trace("TALVO_Calypso_Exchange:no status word to digest (%d)",
                          static_cast<int>(ans.size()));
            return status::TALVO_E_TOO_SHORT;
        }
        const std::size_t data_len = ans.size() - 2;
        if (cmd.size() + data_len > kDigestUpdateMax) {
            Calypso_Trace("TALVO_Calypso_Exchange:answer too long for the digest (%d)",
                          static_cast<int>(cmd.size() + data_len));
            return status::TALVO_E_LENGTH;
        }
        first.append(cmd);
        first.append(ans.first(data_len));
        second.append(ans.last(2));
    } else {
        if (ans.size() > kDigestUpdateMax) {
            Calypso_Trace("TALVO_Calypso_Exchange:answer too long for the digest (%d)",
                          static_cast<int>(ans.size()));
            return status::TALVO_E_LENGTH;
        }
        first.append(cmd);
        second.append(ans);
    }

    for (const DigestBlock *block : {&first, &second}) {
        const Status s = sam::digest_update(block->bytes.data(), block->len);
        if (s != 0) {
            Calypso_Trace("TALVO_Calypso_Exchange:TALVO_CalypsoSam_DigestUpdate:rc=%d", s);
            return s;
        }
    }
    return status::TALVO_OK;
}

}  // namespace

Status exchange(const uint8_t *cmd, uint16_t cmd_len, uint8_t *ans, uint16_t *ans_len)
{
    // Refused before anything is sent: what the frame or the digest cannot take.
    if (g_state.card_slot == kChannelBprime && cmd_len > bprime::kComRMaxApdu) {
        Calypso_Trace("TALVO_Calypso_Exchange:command too long for B-prime (%d)", cmd_len);
        return status::TALVO_E_LENGTH;
    }
    if (g_state.session_open && cmd_len > kDigestUpdateMax) {
        Calypso_Trace("TALVO_Calypso_Exchange:command too long for the digest (%d)", cmd_len);
        return status::TALVO_E_LENGTH;
    }

    trace_frame(kHead, "Card< ", std::span(cmd, cmd_len));
    const uint16_t capacity = *ans_len;
    const Status s = send(cmd, cmd_len, ans, ans_len);
    if (s != 0)
        return s;
    // A driver that reports more than the capacity: nothing beyond it is read.
    *ans_len = std::min(*ans_len, capacity);
    trace_frame(kHead, "Card> ", std::span(ans, *ans_len));
    g_state.card_sw = status_word(ans, *ans_len);

    if (!g_state.session_open)
        return status::TALVO_OK;
    return feed_digest(std::span(cmd, cmd_len), std::span(ans, *ans_len));
}

}  // namespace talvo::card
