// The tool's exit codes.
#pragma once

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a card, SAM or reader failure
inline constexpr int kExitUsage = 2;    // the command line is wrong

constexpr int exit_code(bool ok)
{
    return ok ? kExitOk : kExitFailure;
}

}  // namespace cli
