// The trace writer: every event the library reports goes through here.
#pragma once

#include <cstdint>
#include <span>

// Lets GCC and Clang check the arguments against the format.
#if defined(__GNUC__)
#  define TALVO_PRINTF_FORMAT(format_index, first_arg) \
      __attribute__((format(printf, format_index, first_arg)))
#else
#  define TALVO_PRINTF_FORMAT(format_index, first_arg)
#endif

namespace talvo {

// printf-like. The first character of the formatted text decides the line
// break written ahead of it: '+'/'-' start a new line only when the class
// changes, '.', ':' and '>' continue the line, '_' continues it and is
// dropped, anything else starts a new line. A NULL format writes a line
// break. Never fails the caller: a target that cannot be written drops the
// message.
void Calypso_Trace(const char *format, ...) TALVO_PRINTF_FORMAT(1, 2);

// Hex dump of one frame: the head ("TALVO_Calypso_Exchange: "), the
// direction ("Card< "), one "_%02X " per byte, then "\n". A file or stream
// receives exactly what these as separate messages would write, line
// classes included, but under one open and in one write; a message box
// target shows a box per message. With tracing off it costs one test.
void trace_frame(const char *head, const char *direction, std::span<const uint8_t> bytes);

// Sets the trace target; NULL or "" turns tracing off. A text longer than
// 259 characters is refused and nothing is written.
void set_trace_target(const char *target);

}  // namespace talvo
