/*
 * Answers command APDUs as a simulated SAM, the terminal's side of the session signatures. A
 * session needs a diversifier and a challenge, in either order; digest_init() then derives the
 * session key and starts the MAC, digest_update() feeds it, and digest_close() gives out the SAM's
 * signature and keeps the card's for digest_authenticate(). The digest_ state moves from idle to
 * running to closed and back, and commands that come out of turn are refused by it.
 */
#include "backends/sim/virtual_sam.h"

#include <algorithm>

namespace talvolink::sim {
namespace {

constexpr uint8_t kClass = 0x94;
constexpr uint8_t kKeyInData = 0xFF;  // DIGEST INIT P2: key id and version lead the data
constexpr std::size_t kChallengeSize = 4;

// ATR: TS 3B, T0 88 (TD1 follows, 8 historical bytes), TD1 01 (T=1), the
// historical bytes "TVSIMSAM", TCK.
constexpr std::array<uint8_t, 12> kAtr = with_check_byte(
    std::array<uint8_t, 12>{0x3B, 0x88, 0x01, 'T', 'V', 'S', 'I', 'M', 'S', 'A', 'M', 0x00});

bool plain_parameters(const Command &c)
{
    return c.p1 == 0 && c.p2 == 0;
}

}  // namespace

const std::array<VirtualSam::Route, 6> VirtualSam::kRoutes = {{
    {0x14, &VirtualSam::select_diversifier},
    {0x84, &VirtualSam::get_challenge},
    {0x8A, &VirtualSam::digest_init},
    {0x8C, &VirtualSam::digest_update},
    {0x8E, &VirtualSam::digest_close},
    {0x82, &VirtualSam::digest_authenticate},
}};

VirtualSam::VirtualSam()
{
    reset();
}

void VirtualSam::reset()
{
    interrupt();
    challenges_given_ = 0;
    set_keys(default_keys());
}

// keys_ and challenges_given_ survive, so the count of challenges goes on after a power loss.
// expected_card_ needs no clearing, as it is read only in the closed state.
void VirtualSam::interrupt()
{
    card_key_.reset();
    challenge_.reset();
    digest_ = Digest::idle;
    mac_.stop();
}

std::span<const uint8_t> VirtualSam::atr() const
{
    return kAtr;
}

// Does not touch card_key_: a key derived earlier stays until the next SELECT DIVERSIFIER, while
// digest_init() compares key numbers with the new set at once.
void VirtualSam::set_keys(const Keys &keys)
{
    keys_ = keys;
}

std::size_t VirtualSam::process(std::span<const uint8_t> cmd, std::span<uint8_t> ans)
{
    Answer out;
    const std::optional<Command> c = parse(cmd);
    if (!c) {
        out.only(Sw::wrong_length);
    } else if (c->cla != kClass) {
        out.only(Sw::wrong_class);
    } else if (const auto *route = std::ranges::find(kRoutes, c->ins, &Route::ins);
               route == kRoutes.end()) {
        out.only(Sw::unknown_instruction);
    } else {
        (this->*route->run)(*c, out);
    }
    return out.copy_to(ans);
}

void VirtualSam::select_diversifier(const Command &c, Answer &out)
{
    if (!c.carries_data(false) || c.p3 != 8) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!plain_parameters(c)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    // A new card: whatever digest was under way is over.
    digest_ = Digest::idle;
    mac_.stop();
    // The length check above guarantees the 8 bytes that first<8>() requires. A failed derivation
    // empties card_key_, so the previous card's key cannot be used by mistake.
    card_key_ = card_key(keys_.master, c.data().first<8>(), keys_.key_id, keys_.key_version);
    if (!card_key_) {
        out.only(Sw::technical_problem);
        return;
    }
    out.status(Sw::ok);
}

void VirtualSam::get_challenge(const Command &c, Answer &out)
{
    if (!c.expects_answer_only() || c.p3 != kChallengeSize) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!plain_parameters(c)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    // Replaces any unused challenge. If this fails, challenge_ is empty and a later digest_init()
    // answers out_of_order.
    challenge_ = challenge(keys_.master, challenges_given_++);
    if (!challenge_) {
        out.only(Sw::technical_problem);
        return;
    }
    out.append(*challenge_);
    out.status(Sw::ok);
}

void VirtualSam::digest_init(const Command &c, Answer &out)
{
    // Done before the checks, so even a refused DIGEST INIT ends a running digest or one still
    // waiting for its authentication.
    digest_ = Digest::idle;
    mac_.stop();
    if (!c.carries_data(false)) {
        out.only(Sw::wrong_length);
        return;
    }
    if (c.p1 != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    const std::span<const uint8_t> data = c.data();
    // With P2 FF the data needs at least 2 + 4 = 6 bytes, otherwise 4. This also makes data[0] and
    // data[1] valid below.
    const std::size_t key_bytes = c.p2 == kKeyInData ? 2 : 0;
    if (data.size() < key_bytes + kChallengeSize) {
        out.only(Sw::wrong_length);
        return;
    }
    const bool known = c.p2 == kKeyInData ? data[0] == keys_.key_id && data[1] == keys_.key_version
                                          : c.p2 == keys_.key_number;
    // Tested before the challenge is used up, so the command can be repeated with the right key.
    if (!known) {
        out.only(Sw::record_not_found);
        return;
    }
    if (!card_key_ || !challenge_) {
        out.only(Sw::out_of_order);
        return;
    }
    const std::span<const uint8_t> open_answer = data.subspan(key_bytes);
    Challenge card_challenge{};
    std::copy_n(open_answer.begin(), card_challenge.size(), card_challenge.begin());
    const std::optional<Mac> key = session_key(*card_key_, *challenge_, card_challenge);
    challenge_.reset();  // a challenge serves one session
    if (!key) {
        out.only(Sw::technical_problem);
        return;
    }
    mac_.start(*key);
    // The whole open answer is fed, its challenge included, but not the key id and version. The
    // card feeds its MAC the same bytes, and the signatures agree only if both streams do.
    mac_.feed(open_answer);
    digest_ = Digest::running;
    out.status(Sw::ok);
}

void VirtualSam::digest_update(const Command &c, Answer &out)
{
    if (!c.carries_data(false)) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!plain_parameters(c)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    if (digest_ != Digest::running) {
        out.only(Sw::out_of_order);
        return;
    }
    mac_.feed(c.data());
    out.status(Sw::ok);
}

void VirtualSam::digest_close(const Command &c, Answer &out)
{
    if (!c.expects_answer_only() || c.p3 != 4) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!plain_parameters(c)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    if (digest_ != Digest::running) {
        out.only(Sw::out_of_order);
        return;
    }
    // Set to idle first, so that a failure in finish() leaves nothing for digest_authenticate() to
    // check; closed is set only once expected_card_ is filled.
    digest_ = Digest::idle;
    const std::optional<SessionMac::Signatures> signatures = mac_.finish();
    if (!signatures) {
        out.only(Sw::technical_problem);
        return;
    }
    expected_card_ = signatures->card;
    digest_ = Digest::closed;
    out.append(signatures->sam);
    out.status(Sw::ok);
}

void VirtualSam::digest_authenticate(const Command &c, Answer &out)
{
    // These checks come before the state changes, so a malformed command does not use up the one
    // check allowed.
    if (!c.carries_data(false) || c.p3 != 4) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!plain_parameters(c)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    if (digest_ != Digest::closed) {
        out.only(Sw::out_of_order);
        return;
    }
    digest_ = Digest::idle;  // one check per closed digest
    if (!std::ranges::equal(c.data(), expected_card_)) {
        out.only(Sw::card_signature_wrong);
        return;
    }
    out.status(Sw::ok);
}

}  // namespace talvolink::sim
