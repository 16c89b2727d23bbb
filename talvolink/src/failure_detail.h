// The detail text of the driver's last failure (TALVOLINK_FailureDetail).
//
// A failing call that knows more than its status says records it here (the
// parameter it refused and why, the PC/SC code behind TALVOLINK_E_PCSC); a
// failing call that has nothing to add leaves the text empty. One process-wide
// text, as the driver has one open reader.
#pragma once

#include <cstddef>

namespace talvolink {

// Longest detail kept whole, with its NUL: two paths of PATH_MAX (a
// schedule's and an image's it names) and the reason.
inline constexpr std::size_t kFailureDetailSize = 16384;

// Records the detail of the failure being returned (printf format). A text
// longer than kFailureDetailSize - 1 keeps its beginning and its end, where
// the field and the reason are (paths come first), with "..." between.
void set_failure_detail(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Empties the detail: the failure being returned has none.
void clear_failure_detail();

}  // namespace talvolink
