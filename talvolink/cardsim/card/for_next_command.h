// What one card command leaves for the command right after it, and for no
// other: a GET CHALLENGE's bytes for a ciphered PIN, an SV GET for the SV
// operation that must follow it.
#pragma once

#include <optional>
#include <utility>

namespace talvolink::sim {

template <typename T>
class ForNextCommand {
public:
    // The command being processed leaves it.
    void leave(const T &value) { next_ = value; }
    // A new command arrives: what the command before left is now given,
    // and nothing is left for the one after unless this command leaves it.
    void step() { given_ = std::exchange(next_, std::nullopt); }
    // Power lost, deselected, another card loaded: nothing is left.
    void clear()
    {
        next_.reset();
        given_.reset();
    }
    // What the command before the one being processed left; empty if none.
    const std::optional<T> &given() const { return given_; }

private:
    std::optional<T> next_;
    std::optional<T> given_;
};

}  // namespace talvolink::sim
