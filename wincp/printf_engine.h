// The layer's printf engine: C format language, integers, characters and texts, no floating point.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace wincp {

// Receives the formatted output in pieces; answers 0 when the bytes were taken, -1 to stop.
using FormatSink = int (*)(void* context, const char* bytes, std::size_t count);

// Formats into the sink; answers the number of characters written, or -1 when the sink refused.
// Choices: 'h' is ignored, 'l'/'L' take a long and "ll" a long long; p prints the pointer in
// hexadecimal; e, f, g, E and G write "NO FLOATS" and take no argument; an unknown conversion
// character is written as itself; '0' pads texts and characters with zeros too; a missing text
// prints "(null)".
int format_output(FormatSink sink, void* context, const char* format, va_list arguments);

// Formats into the caller's buffer, which must hold the result and its NUL; answers the count.
int vsprintf(char* buffer, const char* format, va_list arguments);
int sprintf(char* buffer, const char* format, ...);

}  // namespace wincp
