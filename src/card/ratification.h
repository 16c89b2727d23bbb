// What the length of the open answer's data tells of the card's last
// session. Header only, nothing exported: the tool includes it too, to tell
// the same.
#pragma once

namespace talvo::card {

// Lengths of the open answer data: the card's challenge, with 2 more bytes
// when the last session was not ratified, and 29 more with a record.
inline constexpr int kRatified = 4;
inline constexpr int kNotRatified = 6;
inline constexpr int kWithRecord = 29;

enum class Ratification { ratified, not_ratified, unhandled };

constexpr Ratification ratification(int n)
{
    for (const int base : {0, kWithRecord}) {
        if (n == base + kRatified || n == base + kRatified + 1)
            return Ratification::ratified;
        if (n == base + kNotRatified || n == base + kNotRatified + 1)
            return Ratification::not_ratified;
    }
    return Ratification::unhandled;
}

}  // namespace talvo::card
