#include "card/exchange.h"

#include <algorithm>
#include <array>
#include <span>

#include "bprime/data_frames.h"
#include "card/channel.h"
#include "core/null_pointer.h"
#include "core/state.h"
#include "core/status_word.h"
#include "core/trace.h"
#include "sam/sam_commands.h"

namespace talvo::card {
namespace {

constexpr uint16_t kDigestUpdateMax = sam::kDigestUpdateMaxData;  // one DIGEST UPDATE
constexpr uint16_t kShortCommandMax = 5;  // commands fed together with the answer data

constexpr const char kFunction[] = "TALVO_Calypso_Exchange";
constexpr const char kHead[] = "TALVO_Calypso_Exchange: ";

// One block for the SAM digest, assembled in a buffer of the call's own.
// The callers make sure that the parts fit.
struct DigestBlock {
    std::array<uint8_t, kDigestUpdateMax> bytes{};
    uint16_t len = 0;

    void append(std::span<const uint8_t> part)
    {
        std::copy(part.begin(), part.end(), bytes.begin() + len);
        len = static_cast<uint16_t>(len + part.size());
    }
};

// Feeds the exchange to the SAM digest. A command of up to 5 bytes goes
// with the answer data in one block and the status word in a second; a
// longer command goes alone, then the whole answer. `first` already holds
// the command, taken before the answer could overwrite it.
Status feed_digest(DigestBlock &first, std::span<const uint8_t> ans)
{
    DigestBlock second;
    if (first.len <= kShortCommandMax) {
        if (ans.size() < 2) {
            Calypso_Trace("TALVO_Calypso_Exchange:no status word to digest (%d)",
                          static_cast<int>(ans.size()));
            return status::TALVO_E_TOO_SHORT;
        }
        const std::size_t data_len = ans.size() - 2;
        if (first.len + data_len > kDigestUpdateMax) {
            Calypso_Trace("TALVO_Calypso_Exchange:answer too long for the digest (%d)",
                          static_cast<int>(first.len + data_len));
            return status::TALVO_E_LENGTH;
        }
        first.append(ans.first(data_len));
        second.append(ans.last(2));
    } else {
        if (ans.size() > kDigestUpdateMax) {
            Calypso_Trace("TALVO_Calypso_Exchange:answer too long for the digest (%d)",
                          static_cast<int>(ans.size()));
            return status::TALVO_E_LENGTH;
        }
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
    // In a session the answer must reach the digest as the card sent it, so
    // an answer buffer is needed even for a capacity of 0.
    const bool in_session = g_state.session_open != 0;
    if (const Status s = refuse_null(
            kFunction, {{cmd, "cmd", cmd_len > 0},
                        {ans_len, "ans_len"},
                        {ans, "ans", in_session || (ans_len != nullptr && *ans_len > 0)}});
        s != 0)
        return s;

    // Refused before anything is sent: what the frame or the digest cannot take.
    if (g_state.card_slot == kChannelBprime && cmd_len > bprime::kComRMaxApdu) {
        Calypso_Trace("TALVO_Calypso_Exchange:command too long for B-prime (%d)", cmd_len);
        return status::TALVO_E_LENGTH;
    }
    if (in_session && cmd_len > kDigestUpdateMax) {
        Calypso_Trace("TALVO_Calypso_Exchange:command too long for the digest (%d)", cmd_len);
        return status::TALVO_E_LENGTH;
    }

    const std::span<const uint8_t> command(cmd, cmd_len);
    // Command and answer may be one buffer: the digest takes the command now.
    DigestBlock first;
    if (in_session)
        first.append(command);

    trace_frame(kHead, "Card< ", command);
    const uint16_t capacity = *ans_len;
    const uint8_t slot = g_state.card_slot;
    const Status s = channel_for(slot).transmit(slot, cmd, cmd_len, ans, ans_len);
    if (s != 0)
        return s;
    // A driver that reports more than the capacity: nothing beyond it is read.
    *ans_len = std::min(*ans_len, capacity);
    trace_frame(kHead, "Card> ", std::span(ans, *ans_len));
    g_state.card_sw = status_word(ans, *ans_len);

    if (!in_session)
        return status::TALVO_OK;
    return feed_digest(first, std::span(ans, *ans_len));
}

}  // namespace talvo::card
