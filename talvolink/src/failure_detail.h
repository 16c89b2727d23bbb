// The detail text of the driver's last failure (TALVOLINK_FailureDetail).
//
// A failing call that knows more than its status says records it here (the
// parameter it refused and why, the PC/SC code behind TALVOLINK_E_PCSC); a
// failing call that has nothing to add leaves the text empty. One process-wide
// text, as the driver has one open reader.
#pragma once

namespace talvolink {

// Longest detail kept, with its NUL; a longer one is cut.
inline constexpr int kFailureDetailSize = 256;

// Records the detail of the failure being returned (printf format).
void set_failure_detail(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Empties the detail: the failure being returned has none.
void clear_failure_detail();

}  // namespace talvolink
