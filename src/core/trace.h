// The trace writer: every event the library reports goes through here.
#pragma once

#include <cstdint>
#include <span>

#include "core/state.h"

// Lets GCC and Clang check the arguments against the format.
#if defined(__GNUC__)
#define TALVO_PRINTF_FORMAT(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define TALVO_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace talvo {

// Whether a trace target is set.
inline bool tracing_on()
{
    return g_state.trace_target[0] != '\0';
}

// The writer behind Calypso_Trace, for a target that is set.
void write_trace(const char *format, ...) TALVO_PRINTF_FORMAT(1, 2);

// printf-like. The first character of the formatted text decides the line
// break written ahead of it: '+'/'-' start a new line only when the class
// changes, '.', ':' and '>' continue the line, '_' continues it and is
// dropped, anything else starts a new line. A NULL format writes a line
// break. Never fails the caller: a target that cannot be written drops the
// message.
#if defined(__GNUC__) && !defined(__clang__)
// GCC inlines it and hands the arguments on as they are, so that with
// tracing off a trace costs one test in the caller.
#define TALVO_TRACE_INLINE 1
[[gnu::always_inline, gnu::artificial, gnu::format(printf, 1, 2)]] inline void
Calypso_Trace(const char *format, ...)
{
    // The callers' formats are checked against their arguments, here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (tracing_on())
        write_trace(format, __builtin_va_arg_pack());
#pragma GCC diagnostic pop
}
#else
void Calypso_Trace(const char *format, ...) TALVO_PRINTF_FORMAT(1, 2);
#endif

// Hex dump of one frame: the head ("TALVO_Calypso_Exchange: "), the
// direction ("Card< "), one "_%02X " per byte, then "\n". A file or stream
// receives exactly what these as separate messages would write, line
// classes included, but under one open and in one write; a message box
// target shows a box per message.
void dump_frame(const char *head, const char *direction, std::span<const uint8_t> bytes);

// The dump above when tracing is on: with tracing off a frame costs one test,
// in the caller.
inline void trace_frame(const char *head, const char *direction, std::span<const uint8_t> bytes)
{
    if (tracing_on())
        dump_frame(head, direction, bytes);
}

// Sets the trace target; NULL or "" turns tracing off. A text longer than
// 259 characters is refused and nothing is written.
void set_trace_target(const char *target);

}  // namespace talvo
