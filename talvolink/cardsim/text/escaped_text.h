// Outside text as a message shows it: printable ASCII as it is, every other
// byte as \xNN, so that a name or a value read from a file or a command line
// cannot change the terminal or split a line. The tool and talvosim-vpcd
// show what they were given through it.
#pragma once

#include <string>
#include <string_view>

#include "cardsim/text/hex_text.h"

namespace talvolink::sim {

inline std::string escaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            out.append("\\x");
            append_hex(out, byte);
        }
    }
    return out;
}

}  // namespace talvolink::sim
