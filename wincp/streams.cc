// The stream table: buffering chosen at first use, aligned to 1024-byte file blocks, CR LF text mode.
#include "wincp/streams.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "wincp/files.h"
#include "wincp/printf_engine.h"

namespace wincp {

// Turns character calls into block transfers on descriptors, through a fixed table of streams.
// putc and getc do the text-mode translation and pass raw bytes to put_raw and next_raw, which
// share one buffer per stream for both directions. Bytes from next to read_end are read ahead;
// bytes from pending to next are unwritten output. Buffering is settled by setvbuf or else at the
// first transfer, and stays fixed until the stream is closed.
constexpr std::size_t kBufferSize = 1024;

// One direction is live at a time: after a fill pending is parked at read_end, and during output
// read_end stays at or below pending. Without a buffer the pointers stay null and read_ahead is
// used instead.
struct Stream {
  unsigned char* next = nullptr;      // next byte to read, or where the next written byte goes
  unsigned char* read_end = nullptr;  // end of the bytes read ahead (equal to next when none)
  unsigned char* pending = nullptr;   // start of the output not yet written
  unsigned char* buffer = nullptr;
  unsigned char* buffer_end = nullptr;
  unsigned char* origin = nullptr;    // where the next fill starts: aligned to the file's 1024 blocks
  int descriptor = -1;
  unsigned flags = 0;
  int read_ahead = -1;                // one byte held back by an unbuffered stream
};

namespace {

Stream g_streams[kStreamCount];
// Bit i is set while line-buffered stream i may hold an unfinished line. put_raw sets it; a
// complete flush or fclose clears it, while a failed flush leaves it set.
std::uint32_t g_pending_lines = 0;
CloseHook g_close_hook = nullptr;

// Declared after g_streams, so the table is initialised before this constructor fills in its first
// three slots.
struct StandardSetup {
  StandardSetup() {
    for (int i = 0; i < 3; ++i) {
      g_streams[i].descriptor = i;
      g_streams[i].flags = kStreamOpen | kStreamText;
    }
  }
} g_standard_setup;

int index_of(const Stream* s) { return static_cast<int>(s - g_streams); }

bool has_buffer(const Stream* s) { return s->buffer != nullptr; }

void choose_buffering(Stream* s) {
  if (s->flags & kStreamBufferingChosen) return;
  // Set before the allocation, so a failed malloc is not tried again at the next byte.
  s->flags |= kStreamBufferingChosen;
  if (isatty(s->descriptor) == 1) s->flags |= kStreamConsole;
  // Stream 2 is line-buffered even when it is redirected to a file or pipe.
  if (s == &g_streams[2] || (s->flags & kStreamConsole)) s->flags |= kStreamLineBuffered;
  s->buffer = static_cast<unsigned char*>(std::malloc(kBufferSize));
  if (!s->buffer) return;  // no memory: the stream stays unbuffered
  s->flags |= kStreamOwnBuffer;
  s->buffer_end = s->buffer + kBufferSize;
  std::int64_t position = lseek(s->descriptor, 0, 1);
  // At file position 1000 the offset is 1000, which leaves 24 bytes of buffer, so a full first
  // transfer ends at 1024. A failed lseek counts as position 0.
  std::size_t offset = position > 0 ? static_cast<std::size_t>(position % static_cast<std::int64_t>(kBufferSize)) : 0;
  s->origin = s->buffer + offset;
  s->next = s->read_end = s->pending = s->origin;
}

bool reading(const Stream* s) { return s->next < s->read_end; }
bool writing(const Stream* s) { return s->next > s->pending && s->read_end <= s->pending; }

// Gives back what was read ahead, moving the descriptor back so that writes land in the right place.
void discard_read_ahead(Stream* s) {
  if (has_buffer(s) && reading(s)) {
    // The descriptor is ahead of the caller by the unread bytes: at 2048 with 1023 unread it goes
    // back to 1025.
    lseek(s->descriptor, -static_cast<std::int64_t>(s->read_end - s->next), 1);
    s->next = s->read_end = s->pending = s->buffer;
    s->origin = s->buffer;
  } else if (has_buffer(s) && !writing(s)) {
    // All input has been consumed, so next may stand at buffer_end. Without this reset put_raw
    // would find nothing to flush there and store its byte past the buffer.
    s->next = s->read_end = s->pending = s->origin;
  }
}

// Returns -1 while the error flag is set, even when nothing is waiting or the rest now goes out.
// With read-ahead in the buffer it writes nothing and gives the input back.
int flush_pending(Stream* s) {
  if (!has_buffer(s)) return (s->flags & kStreamError) ? -1 : 0;
  if (reading(s)) {
    discard_read_ahead(s);
    return 0;
  }
  if (s->next <= s->pending) return (s->flags & kStreamError) ? -1 : 0;
  while (s->pending < s->next) {
    long n = write(s->descriptor, s->pending, static_cast<std::size_t>(s->next - s->pending));
    if (n > 0) s->pending += n;
    // Must come before the look at *pending, which lies beyond the output once everything has
    // gone.
    if (s->pending == s->next) break;
    if (n >= 0 && *s->pending == 26) {
      ++s->pending;  // a device may refuse the end-of-file byte; the rest still goes
      continue;
    }
    // Any other short write is an error. The unwritten tail moves to the front so a later flush
    // can try it again: with 10 bytes waiting and 4 written, 6 are kept.
    s->flags |= kStreamError;
    std::size_t rest = static_cast<std::size_t>(s->next - s->pending);
    std::memmove(s->buffer, s->pending, rest);
    s->pending = s->buffer;
    s->next = s->buffer + rest;
    s->read_end = s->pending;
    return -1;
  }
  s->next = s->read_end = s->pending = s->origin = s->buffer;
  g_pending_lines &= ~(std::uint32_t{1} << index_of(s));
  return (s->flags & kStreamError) ? -1 : 0;
}

int put_raw(Stream* s, unsigned char c) {
  choose_buffering(s);
  if (!has_buffer(s)) {
    if (write(s->descriptor, &c, 1) == 1) return c;
    if (c == 26) return c;
    s->flags |= kStreamError;
    return -1;
  }
  discard_read_ahead(s);
  // A full buffer is written when the next byte arrives, not when its last place is taken.
  if (s->next == s->buffer_end && flush_pending(s) != 0) return -1;
  // Output starts here; read_end must not be above pending, or writing() would not recognise it.
  if (s->pending == s->next) s->read_end = s->pending;
  *s->next++ = c;
  if (s->flags & kStreamLineBuffered) {
    if (c == '\n') return flush_pending(s) == 0 ? c : -1;
    g_pending_lines |= std::uint32_t{1} << index_of(s);
  }
  return c;
}

void flush_line_output() {
  if (!g_pending_lines) return;
  for (int i = 0; i < kStreamCount; ++i)
    if (g_pending_lines & (std::uint32_t{1} << i)) flush_pending(&g_streams[i]);
}

int next_raw(Stream* s) {
  choose_buffering(s);
  if (!has_buffer(s)) {
    if (s->read_ahead >= 0) {
      int c = s->read_ahead;
      s->read_ahead = -1;
      return c;
    }
    unsigned char c;
    long n = read(s->descriptor, &c, 1);
    if (n == 1) return c;
    s->flags |= n == 0 ? kStreamEnd : kStreamError;
    return -1;
  }
  if (reading(s)) return *s->next++;
  // Waiting output goes first, so that the read continues behind it in the file.
  if (writing(s) && flush_pending(s) != 0) return -1;
  long n = read(s->descriptor, s->origin, static_cast<std::size_t>(s->buffer_end - s->origin));
  if (n <= 0) {
    // The flags do not block later calls: the next one reads from the descriptor again.
    s->flags |= n == 0 ? kStreamEnd : kStreamError;
    s->next = s->read_end = s->pending = s->origin;
    return -1;
  }
  s->next = s->origin;
  s->read_end = s->origin + n;
  s->pending = s->read_end;
  // The first fill may start inside the buffer; later ones start at its front and ask for the full
  // size.
  s->origin = s->buffer;
  return *s->next++;
}

// Takes back just the byte that next_raw returned last. A fill leaves that byte directly before
// next, so stepping back is enough.
void put_back(Stream* s, int c) {
  if (has_buffer(s)) --s->next;
  else s->read_ahead = c;
}

bool usable(const Stream* s) {
  return s && s >= g_streams && s < g_streams + kStreamCount && (s->flags & kStreamOpen);
}

// Formatted text passes through putc, so a newline in it also gets its CR in text mode.
int stream_sink(void* context, const char* bytes, std::size_t count) {
  Stream* s = static_cast<Stream*>(context);
  for (std::size_t i = 0; i < count; ++i)
    if (putc(static_cast<unsigned char>(bytes[i]), s) < 0) return -1;
  return 0;
}

}  // namespace

Stream* standard_input() { return &g_streams[0]; }
Stream* standard_output() { return &g_streams[1]; }
Stream* standard_error() { return &g_streams[2]; }

Stream* fdopen(int descriptor, const char* mode) {
  if (descriptor < 0) return nullptr;
  for (auto& s : g_streams) {
    if (s.flags & kStreamOpen) continue;
    // The slot starts clean with buffering still open, so setvbuf can be called before the first
    // transfer.
    s = Stream{};
    s.descriptor = descriptor;
    s.flags = kStreamOpen | ((mode && std::strchr(mode, 'b')) ? 0u : static_cast<unsigned>(kStreamText));
    return &s;
  }
  return nullptr;
}

int putc(int c, Stream* s) {
  if (!usable(s)) return -1;
  // Going through unsigned char makes byte 0xff return 255, distinct from the -1 of a failure.
  unsigned char byte = static_cast<unsigned char>(c);
  if ((s->flags & kStreamText) && byte == '\n' && put_raw(s, '\r') < 0) return -1;
  return put_raw(s, byte);
}

int getc(Stream* s) {
  if (!usable(s)) return -1;
  flush_line_output();
  for (;;) {
    int c = next_raw(s);
    if (c < 0 || !(s->flags & kStreamText)) return c;
    if (c == 26) continue;
    if (c == '\r') {
      // CR needs one byte of lookahead: CR LF gives one newline, while CR 'w' gives the CR now and
      // the 'w' on the next call.
      int after = next_raw(s);
      if (after == '\n') return '\n';
      if (after >= 0) put_back(s, after);
      else s->flags &= ~static_cast<unsigned>(kStreamEnd);  // the CR itself is still a character
    }
    return c;
  }
}

int fputs(const char* text, Stream* s) {
  if (!text) return -1;
  for (; *text; ++text)
    if (putc(static_cast<unsigned char>(*text), s) < 0) return -1;
  return 0;
}

char* fgets(char* buffer, int size, Stream* s) {
  if (!buffer || size <= 0 || !usable(s)) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = getc(s);
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  // With size 1 nothing is read and the result is an empty string, not null. Characters read
  // before an end or error are still returned.
  if (n == 0 && size > 1) return nullptr;
  return buffer;
}

int fflush(Stream* s) {
  if (!usable(s)) return -1;
  // An earlier error makes this fail without trying to write, until clearerr is called.
  if (s->flags & kStreamError) return -1;
  return flush_pending(s);
}

int fclose(Stream* s) {
  if (!usable(s)) return -1;
  int result = flush_pending(s);
  int closed = g_close_hook ? g_close_hook(s->descriptor) : close(s->descriptor);
  if (s->flags & kStreamOwnBuffer) std::free(s->buffer);
  // Otherwise the next stream placed in this slot would inherit the bit. The slot is freed even
  // when the flush or the close failed.
  g_pending_lines &= ~(std::uint32_t{1} << index_of(s));
  *s = Stream{};
  return closed != 0 ? -1 : result;
}

int setvbuf(Stream* s, char* buffer, int mode, std::size_t size) {
  if (!usable(s) || (s->flags & kStreamBufferingChosen)) return -1;
  if (mode != kUnbuffered && mode != kLineBuffered && mode != kFullyBuffered) return -1;
  if (isatty(s->descriptor) == 1) s->flags |= kStreamConsole;
  if (mode == kUnbuffered) {
    s->flags |= kStreamBufferingChosen;
    // Buffering chosen with no buffer is what makes put_raw and next_raw go straight to the
    // descriptor.
    return 0;
  }
  if (size == 0) return -1;
  if (!buffer) {
    buffer = static_cast<char*>(std::malloc(size));
    if (!buffer) return -1;
    s->flags |= kStreamOwnBuffer;
  }
  s->flags |= kStreamBufferingChosen;
  if (mode == kLineBuffered) s->flags |= kStreamLineBuffered;
  s->buffer = reinterpret_cast<unsigned char*>(buffer);
  s->buffer_end = s->buffer + size;
  // The file position is not taken into account here, so transfers are aligned to 1024 only
  // through choose_buffering.
  s->origin = s->next = s->read_end = s->pending = s->buffer;
  return 0;
}

int vfprintf(Stream* s, const char* format, va_list arguments) {
  if (!usable(s) || !format) return -1;
  return format_output(stream_sink, s, format, arguments);
}

int fprintf(Stream* s, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = vfprintf(s, format, arguments);
  va_end(arguments);
  return n;
}

int printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int n = vfprintf(standard_output(), format, arguments);
  va_end(arguments);
  return n;
}

unsigned stream_flags(const Stream* s) { return s ? s->flags : 0; }
int stream_descriptor(const Stream* s) { return s ? s->descriptor : -1; }
void clearerr(Stream* s) {
  if (s) s->flags &= ~static_cast<unsigned>(kStreamEnd | kStreamError);
}

void flush_all_streams() {
  // A stream with read-ahead has its descriptor moved back to the caller's place. Failures are not
  // returned; they remain in the stream's flags.
  for (auto& s : g_streams)
    if ((s.flags & kStreamOpen) && s.buffer) flush_pending(&s);
}

void set_close_hook(CloseHook hook) { g_close_hook = hook; }

}  // namespace wincp
