// An access rule as text, as card images write it and the tool's dump prints
// it: "always", "never", "pin", "session", "session:1,3". Header-only, so
// that the tool has it in a build without the simulator too.
#pragma once

#include <cstdint>
#include <string>

namespace talvolink::sim {

// pin: once the PIN has been presented (a correct VERIFY PIN since the card
// was powered or selected), in a session or out of one.
enum class AccessMode : uint8_t { always, session, never, pin };

// keys: in a session, bit k for key index k (1 to 3) allowed, 0 for any;
// the key indexes follow "session:" in increasing order.
inline std::string access_text(AccessMode mode, uint8_t keys)
{
    switch (mode) {
    case AccessMode::always:
        return "always";
    case AccessMode::never:
        return "never";
    case AccessMode::pin:
        return "pin";
    case AccessMode::session:
        break;
    }
    std::string text = "session";
    char separator = ':';
    for (int k = 1; k <= 3; ++k) {
        if ((keys & (1u << k)) == 0)
            continue;
        text.push_back(separator);
        text.push_back(static_cast<char>('0' + k));
        separator = ',';
    }
    return text;
}

}  // namespace talvolink::sim
