// The life of HmacKey and HmacSha256 (copies, moves, keys), the same on
// every crypto library: built on the backend's HmacState functions.
#include "cardsim/crypto/hmac_sha256.h"

#include <utility>

#include "cardsim/crypto/hmac_state.h"

namespace talvolink::sim {

HmacKey::HmacKey(const HmacKey &other)
{
    *this = other;
}

HmacKey &HmacKey::operator=(const HmacKey &other)
{
    // A copy onto itself is skipped, since copy_state may release its target before it reads the
    // source.
    if (this != &other) {
        ready_ = other.ready_ && copy_state(state_, other.state_);
        // If other holds no key, copy_state was not called and the old key is still in state_; it
        // must go too.
        if (!ready_)
            clear();
    }
    return *this;
}

HmacKey::HmacKey(HmacKey &&other) noexcept
    : state_(std::exchange(other.state_, HmacState{})), ready_(std::exchange(other.ready_, false))
{
}

HmacKey &HmacKey::operator=(HmacKey &&other) noexcept
{
    if (this != &other) {
        // The old state is released before its pointers are overwritten. Taking other's state
        // leaves other empty, so nothing is freed twice.
        clear();
        state_ = std::exchange(other.state_, HmacState{});
        ready_ = std::exchange(other.ready_, false);
    }
    return *this;
}

HmacKey::~HmacKey()
{
    clear();
}

bool HmacKey::set(std::span<const uint8_t> key)
{
    ready_ = key_state(state_, key);
    if (!ready_)
        clear();
    return ready_;
}

void HmacKey::clear()
{
    release_state(state_);
    ready_ = false;
}

HmacSha256::HmacSha256(const HmacSha256 &other)
{
    *this = other;
}

HmacSha256 &HmacSha256::operator=(const HmacSha256 &other)
{
    // A failed copy may leave something in state_, but with running_ false neither update() nor
    // finish() uses it.
    if (this != &other)
        running_ = other.running_ && copy_state(state_, other.state_);
    return *this;
}

HmacSha256::~HmacSha256()
{
    release();
}

void HmacSha256::release()
{
    release_state(state_);
    running_ = false;
}

bool HmacSha256::start(std::span<const uint8_t> key)
{
    running_ = key_state(state_, key);
    return running_;
}

bool HmacSha256::start(const HmacKey &key)
{
    // A MAC advances its state, so it runs on a copy and key stays ready for the next one.
    running_ = key.ready_ && copy_state(state_, key.state_);
    return running_;
}

}  // namespace talvolink::sim
