// Buffered text-mode streams over the layer's descriptors, and printf onto them.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace wincp {

struct Stream;

enum StreamFlag : unsigned {
  kStreamEnd = 0x01,
  kStreamError = 0x02,
  kStreamLineBuffered = 0x04,
  kStreamBufferingChosen = 0x08,
  kStreamOwnBuffer = 0x10,
  kStreamText = 0x20,
  kStreamString = 0x40,
  kStreamOpen = 0x80,
  kStreamConsole = 0x100,
};

enum BufferMode : int { kUnbuffered = 8, kLineBuffered = 12, kFullyBuffered = 136 };

constexpr int kStreamCount = 20;

// The first three streams, open in text mode on descriptors 0, 1 and 2 from the start.
Stream* standard_input();
Stream* standard_output();
Stream* standard_error();

// Puts a descriptor on a free stream: text mode unless the mode holds 'b'; none when all 20 are open.
Stream* fdopen(int descriptor, const char* mode);

// The character, or -1 with the error flag set. Text mode writes CR before a newline.
int putc(int c, Stream* stream);
// The next character, or -1 with the end or error flag set. Text mode drops byte 26 and reads CR LF
// as a newline. Streams holding unwritten line output are flushed first.
int getc(Stream* stream);
int fputs(const char* text, Stream* stream);
// At most size-1 characters, ending after the first newline; none when nothing was read before the end.
char* fgets(char* buffer, int size, Stream* stream);
int fflush(Stream* stream);
// Flushes, closes the descriptor (through the close hook when set) and frees the stream's buffer.
int fclose(Stream* stream);
int setvbuf(Stream* stream, char* buffer, int mode, std::size_t size);
int printf(const char* format, ...);
int fprintf(Stream* stream, const char* format, ...);
int vfprintf(Stream* stream, const char* format, va_list arguments);

unsigned stream_flags(const Stream* stream);
int stream_descriptor(const Stream* stream);
// Clears the end and error flags.
void clearerr(Stream* stream);

// Flushes every open stream that has a buffer; the exit path calls it.
void flush_all_streams();

using CloseHook = int (*)(int descriptor);
void set_close_hook(CloseHook hook);

}  // namespace wincp
