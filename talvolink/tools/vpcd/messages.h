// talvosim-vpcd's messages on standard error: "talvosim-vpcd: " and the
// text, each byte outside printable ASCII shown as \xNN (an ESC or a newline
// in a path, in a card image's field or in a command-line value), as
// talvo-calypso shows them, so that a message is one line and shows the
// input, never a terminal's escape.
#pragma once

#include <string>
#include <string_view>

#include "cardsim/text/escaped_text.h"

namespace vpcd {

using talvolink::sim::escaped;

// One message (printf format), escaped as a whole: the server's own words
// are printable.
void tell(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace vpcd
