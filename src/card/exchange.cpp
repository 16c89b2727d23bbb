#include "card/exchange.h"

#include "card/channel.h"
#include "card/secure_session.h"
#include "core/answer.h"
#include "core/state.h"
#include "core/trace.h"
#include "sam/sam_commands.h"

namespace talvo::card {
namespace {

constexpr uint16_t kDigestUpdateMax = sam::kDigestUpdateMaxData;  // one DIGEST UPDATE
constexpr uint16_t kShortCommandMax = 5;  // commands fed together with the answer data

constexpr const char kHead[] = "TALVO_Calypso_Exchange: ";

// The APDU over the channel once the command is traced; sets card_sw.
[[gnu::noinline]] Status transfer(const Channel &channel, std::span<const uint8_t> command,
                                  std::span<uint8_t> answer, uint16_t &received)
{
    received = static_cast<uint16_t>(answer.size());
    const Status s = channel.transmit(g_state.card_slot, command, answer, received);
    if (s != 0)
        return s;
    g_state.card_sw = receive_answer(answer, received, kHead, "Card> ");
    return status::TALVO_OK;
}

[[gnu::noinline]] Status traced_transfer(const Channel &channel, std::span<const uint8_t> command,
                                         std::span<uint8_t> answer, uint16_t &received)
{
    dump_frame(kHead, "Card< ", command);
    return transfer(channel, command, answer, received);
}

// The APDU over the channel, both directions traced, the command before the
// answer can overwrite it. Both are tail calls: the test of the trace costs
// no register saves.
Status transmit(const Channel &channel, std::span<const uint8_t> command, std::span<uint8_t> answer,
                uint16_t &received)
{
    if (tracing_on())
        return traced_transfer(channel, command, answer, received);
    return transfer(channel, command, answer, received);
}

// Feeds the exchange to the SAM digest. A command of up to 5 bytes goes
// with the answer data in one block and the status word in a second; a
// longer command goes alone, then the whole answer. `first` already holds
// the command, taken before the answer could overwrite it.
Status feed_digest(sam::DigestUpdate &first, std::span<const uint8_t> ans)
{
    sam::DigestUpdate second;
    const std::size_t command_len = first.data_size();
    if (command_len <= kShortCommandMax) {
        if (ans.size() < 2) {
            Calypso_Trace("TALVO_Calypso_Exchange:no status word to digest (%d)",
                          static_cast<int>(ans.size()));
            return status::TALVO_E_TOO_SHORT;
        }
        const std::size_t data_len = ans.size() - 2;
        if (command_len + data_len > kDigestUpdateMax) {
            Calypso_Trace("TALVO_Calypso_Exchange:answer too long for the digest (%d)",
                          static_cast<int>(command_len + data_len));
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

    for (sam::DigestUpdate *block : {&first, &second}) {
        const Status s = block->send();
        if (s != 0) {
            Calypso_Trace("TALVO_Calypso_Exchange:TALVO_CalypsoSam_DigestUpdate:rc=%d", s);
            return s;
        }
    }
    return status::TALVO_OK;
}

// What the digest takes of a command: all of it, but for the trailing Le
// byte of a command with data and an answer (CLA INS P1 P2 Lc, Lc bytes,
// Le), which cards leave out of their session MAC.
std::span<const uint8_t> digested_part(std::span<const uint8_t> command)
{
    constexpr std::size_t kHeader = 5;  // CLA INS P1 P2 P3
    if (command.size() > kHeader && command[4] != 0 && command.size() == kHeader + command[4] + 1)
        return command.first(command.size() - 1);
    return command;
}

// An exchange of a session: the command and the answer go to the digest too.
// Kept out of exchange(), whose path outside a session then needs no frame.
[[gnu::noinline]] Status exchange_in_session(const Channel &channel,
                                             std::span<const uint8_t> command,
                                             std::span<uint8_t> answer, uint16_t &received)
{
    const std::span<const uint8_t> digested = digested_part(command);
    if (digested.size() > kDigestUpdateMax) {
        Calypso_Trace("TALVO_Calypso_Exchange:command too long for the digest (%d)",
                      static_cast<int>(digested.size()));
        return status::TALVO_E_LENGTH;
    }

    // Command and answer may be one buffer: the digest takes the command now.
    sam::DigestUpdate first;
    first.append(digested);
    const Status s = transmit(channel, command, answer, received);
    if (s != 0)
        return s;
    // The answer reaches the digest as the card sent it.
    return feed_digest(first, answer.first(received));
}

}  // namespace

Status exchange(std::span<const uint8_t> command, std::span<uint8_t> answer, uint16_t &received)
{
    // Refused before anything is sent: what the channel or the digest cannot take.
    const Channel &channel = channel_for(g_state.card_slot);
    if (command.size() > channel.longest_command) {
        Calypso_Trace("TALVO_Calypso_Exchange:command too long for %s (%d)", channel.name,
                      static_cast<int>(command.size()));
        return status::TALVO_E_LENGTH;
    }
    if (in_session())
        return exchange_in_session(channel, command, answer, received);
    return transmit(channel, command, answer, received);
}

}  // namespace talvo::card
