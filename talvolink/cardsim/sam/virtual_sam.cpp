/*
 * Plays a SAM: process() parses a command, checks its class, finds the handler by instruction byte
 * and returns the answer it builds. The handlers share state that one command leaves for the next.
 * A session needs a diversifier and a challenge, in either order, then DIGEST INIT, the updates,
 * DIGEST CLOSE and DIGEST AUTHENTICATE; a step whose forerunner is missing is answered
 * out_of_order. Session keys come from the master key through a card key, and both are cached
 * until the keys change.
 */
#include "cardsim/sam/virtual_sam.h"

#include <algorithm>
#include <iterator>

#include "cardsim/route_table.h"

namespace talvolink::sim {
namespace {

constexpr uint8_t kKeyInData = 0xFF;  // DIGEST INIT P2: KIF and KVC lead the data
constexpr uint8_t kVerificationMode = 0x01;
// Makes the session use 8-byte challenges and signatures in place of 4-byte ones.
constexpr uint8_t kExtendedSession = 0x02;
// DIGEST INIT P1 bit 80 is taken; what it changes shows in no answer, so
// here it changes nothing.
constexpr uint8_t kDigestInitBit80 = 0x80;
constexpr uint8_t kUpdateMultiple = 0x80;  // DIGEST UPDATE P1
constexpr std::size_t kChallengeSize = 4;
constexpr std::size_t kExtendedSize = 8;

// TS, T0 (TA1 TB1, 15 historical bytes), TA1, TB1, then the historical
// bytes: 80 5A, platform, application type, subtype, software issuer,
// version, revision, serial (4, at kSerialAt), 82 90 00.
constexpr std::array<uint8_t, 19> kAtr = {0x3B, 0x3F, 0x96, 0x00, 0x80, 0x5A, 0x00,
                                          0x80, 0xC1, 0x20, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x82, 0x90, 0x00};
// Bytes 12 to 15 of kAtr are zero there; load() writes the image's serial over them in atr_.
constexpr std::size_t kSerialAt = 12;

bool is_sam_class(uint8_t cla)
{
    return cla == kSamClassIso || cla == kSamClass;
}

bool plain_parameters(const Command &c)
{
    return c.p1 == 0 && c.p2 == 0;
}

// DIGEST UPDATE MULTIPLE's data: `length bytes` entries, each at least one
// byte, exactly filling it.
bool well_formed_entries(std::span<const uint8_t> data)
{
    // 02 A1 A2 01 B3 passes: 2 + 1 of 5 bytes, then 1 + 1 of the 2 left. 03 A1 fails, as it would
    // need 4 bytes and has 2.
    while (!data.empty()) {
        const std::size_t n = data[0];
        if (n == 0 || n + 1 > data.size())
            return false;
        data = data.subspan(n + 1);
    }
    return true;
}

}  // namespace

// The three prepare instructions share one handler, which picks its data layout by the
// instruction. Lookups take the first match, so the order of rows matters only if an instruction
// stood twice, which routes() rules out at build time.
constexpr VirtualSam::Route VirtualSam::kRoutes[] = {
    {kInsSelectDiversifier, &VirtualSam::select_diversifier},
    {kInsGetChallenge, &VirtualSam::get_challenge},
    {kInsDigestInit, &VirtualSam::digest_init},
    {kInsDigestUpdate, &VirtualSam::digest_update},
    {kInsDigestClose, &VirtualSam::digest_close},
    {kInsDigestAuthenticate, &VirtualSam::digest_authenticate},
    {kInsPrepareLoad, &VirtualSam::sv_prepare},
    {kInsPrepareDebit, &VirtualSam::sv_prepare},
    {kInsPrepareUndebit, &VirtualSam::sv_prepare},
    {kInsSvCheck, &VirtualSam::sv_check},
    {kInsGiveRandom, &VirtualSam::give_random},
    {kInsCardCipherPin, &VirtualSam::card_cipher_pin},
};
bool VirtualSam::routes(uint8_t ins)
{
    // In a member, where the private table is in reach.
    static_assert(instructions_distinct(kRoutes), "a SAM instruction routed twice");
    return std::ranges::find(kRoutes, ins, &Route::ins) != std::end(kRoutes);
}

VirtualSam::VirtualSam()
{
    reset();
}

// Restarts the challenge and stored value counters as well, which load() and interrupt() leave
// running.
void VirtualSam::reset()
{
    challenges_given_ = 0;
    sv_transaction_ = 0;
    master_ = default_keys().master;
    forget_keys();
    load(default_card_image().sam);
}

void VirtualSam::load(const SamImage &image)
{
    image_ = image;
    // find_key() and digest_init() trust key_count as the bound of the keys array, so it is cut to
    // the array's size here, once.
    image_.key_count = std::min<uint8_t>(image_.key_count, kMaxSamKeys);
    atr_ = kAtr;
    std::ranges::copy(image_.serial, atr_.begin() + kSerialAt);
    // State built on the former image must not carry over. The cached card key may stay, since it
    // is looked up by diversifier, KIF and KVC and does not depend on the image otherwise.
    interrupt();
}

// Forgets the selected card, both challenges, the digest and a prepared stored value operation.
// The keys, the image and the counters stay.
void VirtualSam::interrupt()
{
    diversifier_.reset();
    challenge_size_ = 0;
    stop_digest();
    prepared_sv_.reset();
    card_challenge_.reset();
}

void VirtualSam::stop_digest()
{
    digest_ = Digest::idle;
    mac_.stop();
}

// The cached keys derive from the old master key and must go with it. A running digest is not
// stopped: its session key was already given to mac_.
void VirtualSam::set_keys(const Keys &keys)
{
    master_ = keys.master;
    forget_keys();
}

void VirtualSam::forget_keys()
{
    master_key_.clear();
    card_key_.key.clear();
}

// Made on first use and then kept. Null when the key could not be set; the next call tries again.
const HmacKey *VirtualSam::master_key()
{
    if (!master_key_.ready())
        master_key_.set(master_);
    return master_key_.ready() ? &master_key_ : nullptr;
}

// A cache of one card key, good while diversifier, KIF and KVC all match. diversifier_ must be
// set, as it is read without a check; digest_init() tests it first. The pointer leads into
// card_key_, so the next call for another key changes what it points to.
const HmacKey *VirtualSam::card_key_for(const KeyRef &key)
{
    CardKey &held = card_key_;
    if (held.key.ready() && held.diversifier == *diversifier_ && held.kif == key.kif &&
        held.kvc == key.kvc)
        return &held.key;
    // Cleared before deriving: a failure further down then leaves an entry that is not ready,
    // never an old key under new labels.
    held.key.clear();
    const HmacKey *master = master_key();
    std::optional<Mac> derived =
        master ? card_key(*master, *diversifier_, key.kif, key.kvc) : std::nullopt;
    if (!derived)
        return nullptr;
    held.diversifier = *diversifier_;
    held.kif = key.kif;
    held.kvc = key.kvc;
    const bool ready = held.key.set(*derived);
    wipe(*derived);
    return ready ? &held.key : nullptr;
}

// Looks at the first key_count entries, and the first match wins. The pointer is into image_, so
// it does not outlast the next load().
const KeyRef *VirtualSam::find_key(uint8_t kif, uint8_t kvc) const
{
    const auto held = std::span(image_.keys).first(image_.key_count);
    const auto it =
        std::ranges::find_if(held, [&](const KeyRef &k) { return k.kif == kif && k.kvc == kvc; });
    return it != held.end() ? &*it : nullptr;
}

// The checks run from length to class to instruction, and the first that fails decides the status.
// Handlers are reached with a parsed command of a known class, and check its length and parameters
// themselves.
std::size_t VirtualSam::process(std::span<const uint8_t> cmd, std::span<uint8_t> ans)
{
    Answer out;
    const std::optional<Command> c = parse(cmd);
    if (!c) {
        out.only(Sw::wrong_length);
    } else if (!is_sam_class(c->cla)) {
        out.only(Sw::wrong_class);
    } else if (const auto *route = std::ranges::find(kRoutes, c->ins, &Route::ins);
               route == std::end(kRoutes)) {
        out.only(Sw::unknown_instruction);
    } else {
        (this->*route->run)(*c, out);
    }
    return out.copy_to(ans);
}

void VirtualSam::select_diversifier(const Command &c, Answer &out)
{
    if (!c.carries_data(false) || (c.p3 != 4 && c.p3 != 8)) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!plain_parameters(c)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    // A new card: whatever digest was under way is over.
    stop_digest();
    Serial serial{};
    // Aligned to the end, so a 4-byte serial 11 22 33 44 fills the last four bytes with zeros
    // before it. A challenge already given stays usable.
    std::ranges::copy(c.data(), serial.end() - c.p3);
    diversifier_ = serial;
    out.status(Sw::ok);
}

void VirtualSam::get_challenge(const Command &c, Answer &out)
{
    if (!c.expects_answer_only() || (c.p3 != kChallengeSize && c.p3 != kExtendedSize)) {
        out.only(Sw::wrong_length);
        return;
    }
    if (!plain_parameters(c)) {
        out.only(Sw::wrong_parameters);
        return;
    }
    // The old challenge goes first, so a failure below leaves none to open a session with.
    challenge_size_ = 0;
    // Counted even if the challenge then fails. sv_prepare() draws from the same counter, so the
    // two commands do not reuse each other's values.
    const uint32_t counter = challenges_given_++;
    const HmacKey *master = master_key();
    const std::optional<ExtendedChallenge> given =
        master ? extended_challenge(*master, counter) : std::nullopt;
    if (!given) {
        out.only(Sw::technical_problem);
        return;
    }
    challenge_ = *given;
    challenge_size_ = c.p3;
    out.append(std::span(challenge_).first(challenge_size_));
    out.status(Sw::ok);
}

void VirtualSam::digest_init(const Command &c, Answer &out)
{
    // Ahead of the checks, so even a refused DIGEST INIT ends the digest before it.
    stop_digest();
    if (!c.carries_data(false)) {
        out.only(Sw::wrong_length);
        return;
    }
    if ((c.p1 & ~(kVerificationMode | kExtendedSession | kDigestInitBit80)) != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    if (c.p2 == 0) {
        out.only(Sw::wrong_p2);
        return;
    }
    const bool extended = (c.p1 & kExtendedSession) != 0;
    const std::size_t size = extended ? kExtendedSize : kChallengeSize;
    const std::span<const uint8_t> data = c.data();
    const std::size_t key_bytes = c.p2 == kKeyInData ? 2 : 0;
    // Must come before data[0] and data[1] are read. With P2 FF and an extended session at least 2
    // + 8 = 10 bytes are needed.
    if (data.size() < key_bytes + size) {
        out.only(Sw::wrong_length);
        return;
    }
    // Any P2 but FF is a position counted from 1: P2 01 is keys[0], and one above key_count finds
    // nothing. P2 00 was refused above, so the subtraction cannot wrap.
    const KeyRef *key = c.p2 == kKeyInData         ? find_key(data[0], data[1])
                        : c.p2 <= image_.key_count ? &image_.keys[c.p2 - 1u]
                                                   : nullptr;
    if (key == nullptr) {
        out.only(Sw::record_not_found);
        return;
    }
    // A longer challenge serves a shorter session through its first bytes: after 8 bytes a 4-byte
    // session may open, but after 4 an extended one may not. Refusals up to here keep the
    // challenge for another try.
    if (!diversifier_ || challenge_size_ < size) {
        out.only(Sw::out_of_order);
        return;
    }
    const std::span<const uint8_t> open_answer = data.subspan(key_bytes);
    const HmacKey *card = card_key_for(*key);
    const std::optional<Mac> session =
        card ? open_session_key(*card, std::span(challenge_).first(size), open_answer)
             : std::nullopt;
    challenge_size_ = 0;  // a challenge serves one session
    if (!session) {
        out.only(Sw::technical_problem);
        return;
    }
    // The card's answer to the session opening goes into the session key and is also the first
    // data under the MAC, so updates carry just what follows it.
    mac_.start(*session);
    mac_.feed(open_answer);
    signature_size_ = size;
    digest_ = Digest::running;
    out.status(Sw::ok);
}

void VirtualSam::digest_update(const Command &c, Answer &out)
{
    if (!c.carries_data(false) || c.p3 == 0) {
        out.only(Sw::wrong_length);
        return;
    }
    const bool multiple = c.p1 == kUpdateMultiple;
    if ((c.p1 != 0 && !multiple) || c.p2 != 0) {
        out.only(Sw::wrong_parameters);
        return;
    }
    if (digest_ != Digest::running) {
        out.only(Sw::out_of_order);
        return;
    }
    std::span<const uint8_t> data = c.data();
    // All entries are checked before the first is fed, so a malformed command leaves the running
    // digest unchanged. The length bytes are not fed: 02 A1 A2 01 B3 adds A1 A2, then B3.
    if (!multiple) {
        mac_.feed(data);
    } else if (!well_formed_entries(data)) {
        out.only(Sw::wrong_data);
        return;
    } else {
        while (!data.empty()) {
            mac_.feed(data.subspan(1, data[0]));
            data = data.subspan(1u + data[0]);
        }
    }
    out.status(Sw::ok);
}

void VirtualSam::digest_close(const Command &c, Answer &out)
{
    if (!c.expects_answer_only() || (c.p3 != kChallengeSize && c.p3 != kExtendedSize)) {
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
    // A close of the wrong size leaves the digest running, to be closed again with the right one.
    if (c.p3 != signature_size_) {
        out.only(Sw::wrong_length);
        return;
    }
    // Idle until the signatures are there: if finish() fails, DIGEST AUTHENTICATE finds no closed
    // digest and no stale expected_card_ to compare with.
    digest_ = Digest::idle;
    const std::optional<SessionMac::Signatures> signatures = mac_.finish();
    if (!signatures) {
        out.only(Sw::technical_problem);
        return;
    }
    expected_card_ = signatures->card_extended;
    digest_ = Digest::closed;
    out.append(std::span(signatures->sam_extended).first(signature_size_));
    out.status(Sw::ok);
}

void VirtualSam::digest_authenticate(const Command &c, Answer &out)
{
    if (!c.carries_data(false) || (c.p3 != kChallengeSize && c.p3 != kExtendedSize)) {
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
    if (c.p3 != signature_size_) {
        out.only(Sw::wrong_length);
        return;
    }
    // Set before the comparison, so a wrong signature uses up the check too and a second try is
    // out of order. The refusals above leave the digest closed and the check still open.
    digest_ = Digest::idle;  // one check per closed digest
    if (!std::ranges::equal(c.data(), std::span(expected_card_).first(signature_size_))) {
        out.only(Sw::card_signature_wrong);
        return;
    }
    out.status(Sw::ok);
}

}  // namespace talvolink::sim
