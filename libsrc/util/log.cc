// Levelled logging: a list of destinations, each with level masks and a line style, and a throttle.
#include "util/log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "util/hash.h"
#include "util/pool.h"
#include "util/program.h"

// Indexed by level in line_prefix, so the order must match the LEVEL_ values 0 to 7.
const char *const loglevels[8] = {"EMERG", "ALERT", "CRIT", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};

list_rec *logs = nullptr;
int limit_rate = 0;

namespace {

// Longest message text and longest line, without the terminator.
constexpr size_t kMaxText = 4095;

// Bounds the level to 0..7 because it is used as an index into masks and loglevels; -3 becomes 0
// and 12 becomes 7.
int clamp_level(int level) { return level < LEVEL_EMERG ? LEVEL_EMERG : level > LEVEL_DEBUG ? LEVEL_DEBUG : level; }

// Inserted texts become part of a format, so their own '%' must stay literal.
void append_literal(std::string &out, const char *text) {
  // A file name such as "50%.c" becomes "50%%.c" here, and vsnprintf later turns it back into
  // "50%.c". Without the doubling the '%' would start a conversion and consume an argument that is
  // not there.
  for (; *text != '\0'; ++text) {
    if (*text == '%') out += '%';
    out += *text;
  }
}

std::string error_text(int number) {
  // Null means the number has no known description, so the text falls back to a form such as
  // "error 9999".
  const char *text = strerrordesc_np(number);
  if (text != nullptr) return text;
  return "error " + std::to_string(number);
}

// Copies format up to its end or first newline, replacing %F, %L and %m; other '%' sequences stay.
std::string expand_escapes(const char *format, const char *file, int line, int saved_errno) {
  std::string out;
  for (const char *p = format; *p != '\0' && *p != '\n'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    char next = p[1];
    if (next == 'F') {
      append_literal(out, file != nullptr ? file : "");
    } else if (next == 'L') {
      out += std::to_string(line);
    } else if (next == 'm') {
      append_literal(out, error_text(saved_errno).c_str());
    } else if (next == '%') {
      out += "%%";  // kept whole, so "%%m" stays a literal "%m"
    } else {
      // Leaves p on the '%', so the next round copies the following character as ordinary text and
      // "%d" survives for vsnprintf. A '%' at the very end is copied too, and the loop then stops
      // at the terminator.
      out += '%';
      continue;
    }
    // Steps over the letter of the replaced pair; the loop's own increment steps over the '%'.
    ++p;
  }
  return out;
}

std::string format_text(const char *format, va_list arguments) {
  char buffer[kMaxText + 1];
  int n = vsnprintf(buffer, sizeof buffer, format, arguments);
  if (n < 0) return std::string();
  // vsnprintf answers the length the full text would have had. For a 5000-character result the
  // buffer holds just 4095, so the length is capped before the copy.
  return std::string(buffer, static_cast<size_t>(n) < kMaxText ? static_cast<size_t>(n) : kMaxText);
}

// ---- Throttle ----

struct limit_record {
  // One record per source position. last_second is the second of the latest counted message,
  // silence_start opens the window over which the rate is measured while silenced, and count
  // restarts whenever a new second or window begins.
  time_t last_second;
  time_t silence_start;
  long count;
  bool is_silenced;
};

htable *limit_ht = nullptr;

enum class verdict { write, write_flagged, drop };

// Decides the fate of one message from one source position. With limit_rate 2, the first two
// messages in a second are written, the third is written with the flag and starts the silence, and
// later ones in that second are dropped. The silence ends on a message that arrives in a new
// second, is within the rate and comes at least 600 seconds after silence_start; that message is
// written. log_reset_limits can end it earlier.
verdict throttle(const char *file, int line, time_t now) {
  if (limit_ht == nullptr) limit_ht = htinit(1024, 0);
  // File and line are joined into one key, so "a.cc" and 12 give "a.cc12".
  std::string key = std::string(file) + std::to_string(line);
  auto *record = static_cast<limit_record *>(htgetdata(limit_ht, key.c_str()));
  if (record == nullptr) {
    record = static_cast<limit_record *>(calloc(1, sizeof(limit_record)));
    // Without memory for a record the message is written unthrottled rather than lost. The
    // complaint goes straight to stderr, because logging it would lead back into this function.
    if (record == nullptr) {
      fputs("can't allocate logrecord struct\n", stderr);
      return verdict::write;
    }
    htadd(limit_ht, key.c_str(), record);
  }
  record->count++;
  if (!record->is_silenced) {
    // A new record is zeroed, so its first message lands here as a new second and starts the count
    // at 1.
    if (now != record->last_second) {
      record->last_second = now;
      record->count = 1;
      return verdict::write;
    }
    if (record->count > limit_rate) {
      record->is_silenced = true;
      record->silence_start = now;
      return verdict::write_flagged;
    }
    return verdict::write;
  }
  // Within one second the silenced messages are just counted; the rate is judged on the first
  // message of a later second.
  if (now == record->last_second) return verdict::drop;
  record->last_second = now;
  time_t elapsed = now - record->silence_start;
  if (elapsed < 1) elapsed = 1;
  // Integer division: with limit_rate 2, a count of 7 after 1 second is over the limit, so the
  // window starts again from now and the 600 seconds begin anew.
  if (record->count / elapsed > limit_rate) {
    record->silence_start = now;
    record->count = 1;
    return verdict::drop;
  }
  record->count = 1;
  if (elapsed < 600) return verdict::drop;
  record->is_silenced = false;
  return verdict::write;
}

int clear_silence(void *data, const void *, void *) {
  static_cast<limit_record *>(data)->is_silenced = false;
  return 0;
}

// ---- Destinations ----

log_dest *open_destination(int type, FILE *stream, int level, u32 class_mask, int style) {
  // The default compare matches by pointer value, which is what log_close needs to find a
  // destination. With no free function, removing an element leaves the log_dest itself for
  // log_close to free.
  if (logs == nullptr) logs = list_make(nullptr, nullptr);
  auto *destination = static_cast<log_dest *>(s_alloc(1, sizeof(log_dest)));
  destination->type = type;
  destination->style = style;
  destination->stream = stream;
  log_set_mask(destination->masks, level, class_mask);
  list_add(logs, destination);
  return destination;
}

// Builds the text before the message in a fixed order: time, level, program, position, flag. Each
// piece ends in a space, which the colon step at the end relies on.
std::string line_prefix(log_dest *destination, const struct tm &now, int level, const char *file, int line,
                        bool is_flagged) {
  char buffer[64];
  std::string prefix;
  int style = destination->style;
  if (style & LOG_STYLE_TIME) {
    // With the date style the day is already in a header line, so the lines carry just the time;
    // otherwise each line carries the full date.
    if (style & LOG_STYLE_DATE)
      snprintf(buffer, sizeof buffer, "%02u:%02u:%02u ", now.tm_hour, now.tm_min, now.tm_sec);
    else
      snprintf(buffer, sizeof buffer, "%02u/%02u/%04u %02u:%02u:%02u ", now.tm_mon + 1, now.tm_mday,
               now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec);
    prefix += buffer;
  }
  if (style & LOG_STYLE_LEVEL) prefix.append(loglevels[level]).append(" ");
  if (style & LOG_STYLE_PROGRAM) {
    const char *name = program_name();
    prefix.append(name != nullptr ? name : "").append(" ");
  }
  if ((style & LOG_STYLE_POSITION) && file != nullptr)
    prefix.append("(").append(file).append(":").append(std::to_string(line)).append(") ");
  if (is_flagged) prefix += "EXCESSIVE MESSAGES ";
  // Puts a colon before the final space, so "ERROR " becomes "ERROR: ". A prefix with none of
  // these three styles, such as a bare time stamp, gets no colon.
  if (!prefix.empty() && (style & (LOG_STYLE_LEVEL | LOG_STYLE_PROGRAM | LOG_STYLE_POSITION)))
    prefix.insert(prefix.size() - 1, ":");
  return prefix;
}

// Runs after the mask test, so a destination gets a date header only on days when it accepts a
// message. A zeroed header_date matches no real day because months are stored from 1, so the first
// message brings a header.
void write_header_if_new_day(log_dest *destination, const struct tm &now) {
  if (!(destination->style & LOG_STYLE_DATE)) return;
  int *date = destination->header_date;
  if (date[0] == now.tm_mon + 1 && date[1] == now.tm_mday && date[2] == now.tm_year + 1900) return;
  char header[64];
  size_t n = strftime(header, sizeof header, "\n\t\t%a %h %d %Y\n", &now);
  if (destination->type == LOG_DEST_SYSLOG)
    syslog(LOG_INFO, "%s", header);
  else if (destination->stream != nullptr)
    fwrite(header, 1, n, destination->stream);
  date[0] = now.tm_mon + 1;
  date[1] = now.tm_mday;
  date[2] = now.tm_year + 1900;
}

void vlogmsg(int level, const char *file, int line, u32 class_mask, const char *format, va_list arguments) {
  // Taken before any other call, since time, the hash table or allocation may change errno and %m
  // has to describe the caller's error.
  int saved_errno = errno;
  time_t now = time(nullptr);
  bool is_flagged = false;
  // Messages without a file, such as those from notice, have no position to count against and skip
  // the throttle.
  if (file != nullptr && limit_rate >= 1) {
    verdict v = throttle(file, line, now);
    if (v == verdict::drop) return;
    is_flagged = v == verdict::write_flagged;
  }

  std::string expanded = expand_escapes(format, file, line, saved_errno);
  // With no destinations the level and class are ignored and the bare text goes to stderr.
  if (logs == nullptr) {
    std::string message = format_text(expanded.c_str(), arguments) + "\n";
    fputs(message.c_str(), stderr);
    errno = saved_errno;
    return;
  }

  level = clamp_level(level);
  struct tm local;
  localtime_r(&now, &local);
  std::string message;
  bool is_formatted = false;
  for (list_node *node = logs->first; node != nullptr; node = node->next) {
    auto *destination = static_cast<log_dest *>(node->data);
    // A class mask of 0 passes every filter; otherwise the destination must have at least one of
    // the message's classes set at this level.
    if (class_mask != 0 && (destination->masks[level] & class_mask) == 0) continue;
    // A va_list can be consumed just once, so the text is formatted for the first destination that
    // accepts it and reused for the rest. If none accepts it, no formatting is done.
    if (!is_formatted) {
      message = format_text(expanded.c_str(), arguments);
      is_formatted = true;
    }
    write_header_if_new_day(destination, local);
    std::string text = line_prefix(destination, local, level, file, line, is_flagged) + message;
    // The limit covers prefix and message together: 4094 characters plus the newline make 4095, so
    // a long prefix costs the end of the message.
    if (text.size() > kMaxText - 1) text.resize(kMaxText - 1);
    text += '\n';
    if (destination->type == LOG_DEST_SYSLOG)
      syslog(LOG_INFO, "%s", text.c_str());
    else if (destination->stream != nullptr)
      fwrite(text.data(), 1, text.size(), destination->stream);
  }
  errno = saved_errno;
}

}  // namespace

void logmsg(int level, const char *file, int line, u32 class_mask, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  vlogmsg(level, file, line, class_mask, format, arguments);
  va_end(arguments);
}

// Formats the text here and hands it on as the argument of "%s", so a '%' or newline that came
// from an argument is not interpreted a second time by vlogmsg.
void logit(int level, const char *file, int line, const char *format, ...) {
  int saved_errno = errno;
  std::string expanded = expand_escapes(format, file, line, saved_errno);
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(expanded.c_str(), arguments);
  va_end(arguments);
  errno = saved_errno;
  logmsg(level, file, line, LOG_CLASS_DEFAULT, "%s", text.c_str());
}

// Skips expand_escapes, so %F and %L are not replaced and a newline in format is kept. The null
// file also leaves out the position and the throttle.
void notice(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = format_text(format, arguments);
  va_end(arguments);
  logmsg(LEVEL_INFO, nullptr, 0, 0, "%s", text.c_str());
}

log_dest *log_open_fp(FILE *stream, int level, u32 class_mask, int style) {
  if (stream == nullptr) return nullptr;
  return open_destination(LOG_DEST_STREAM, stream, level, class_mask, style);
}

log_dest *log_open_file(const char *path, int level, u32 class_mask, int style) {
  FILE *stream = fopen(path, "a");
  if (stream == nullptr) return nullptr;
  return open_destination(LOG_DEST_FILE, stream, level, class_mask, style);
}

log_dest *log_open_syslog(const char *ident, int option, int facility, int level, u32 class_mask, int style) {
  // openlog keeps the pointer, so the identity must outlive the caller's text.
  static char *kept_ident = nullptr;
  free(kept_ident);
  kept_ident = s_strdup(ident);
  // The openlog settings belong to the whole process, so the latest call also sets the identity
  // and facility for syslog destinations opened earlier.
  openlog(kept_ident, option, facility);
  return open_destination(LOG_DEST_SYSLOG, nullptr, level, class_mask, style);
}

log_dest *log_open_console(int level, u32 class_mask, int style) {
  FILE *stream = fopen("/dev/console", "w");
  // The destination is registered even when the device did not open; the writers check for a null
  // stream and skip it.
  if (stream != nullptr) setvbuf(stream, nullptr, _IONBF, 0);
  return open_destination(LOG_DEST_CONSOLE, stream, level, class_mask, style);
}

// Uses open and then fdopen because fopen cannot set these flags or the creation mode. Each
// failure after open closes the descriptor; once fdopen succeeds the stream owns it, and log_close
// releases both.
log_dest *log_open_program_file(const char *path, int level) {
  std::string name;
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  mode_t mode = 0666;
  bool is_default = path == nullptr || *path == '\0';
  if (is_default) {
    // A shared directory: never follow a planted link, keep the file private, and append only
    // to a regular file of our own.
    const char *program = program_name();
    name = std::string("/tmp/") + (program != nullptr ? program : "") + "." +
           std::to_string(static_cast<unsigned>(getpid())) + ".log";
    // O_NONBLOCK: a pipe planted there fails at once instead of holding start-up until read.
    flags |= O_NOFOLLOW | O_NONBLOCK;
    mode = 0600;
  } else {
    name = path;
  }
  int fd = open(name.c_str(), flags, mode);
  if (fd < 0) return nullptr;
  if (is_default) {
    struct stat status;
    // Examines the open descriptor rather than the path, so the file checked is the one that will
    // be written. O_NONBLOCK has served its purpose after the open and is cleared for normal
    // writing.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      close(fd);
      return nullptr;
    }
  }
  FILE *stream = fdopen(fd, "a");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  // Unbuffered, so each line reaches the file at once and is not left in a buffer if the program
  // dies.
  setvbuf(stream, nullptr, _IONBF, 0);
  return open_destination(LOG_DEST_FILE, stream, level, LOG_CLASS_ALL, LOG_STYLE_DATE | LOG_STYLE_TIME);
}

void log_close(log_dest *destination) {
  if (destination == nullptr || logs == nullptr) return;
  // A stream given through log_open_fp stays open, because it belongs to the caller.
  if (destination->type == LOG_DEST_FILE && destination->stream != nullptr) fclose(destination->stream);
  list_delete(logs, destination);
  free(destination);
}

// Changes just the bits in class_mask, so calls build on each other. From zeroed masks, class 1 at
// level 3 and then class 2 at level 6 leave 3 in masks[0..3], 2 in masks[4..6] and 0 in masks[7].
void log_set_mask(u32 masks[8], int level, u32 class_mask) {
  level = clamp_level(level);
  for (int i = 0; i < 8; ++i) {
    if (i <= level)
      masks[i] |= class_mask;
    else
      masks[i] &= ~class_mask;
  }
}

void log_set_level(log_dest *destination, int level) { log_set_mask(destination->masks, level, LOG_CLASS_ALL); }

// An empty text gives a mask of 0. Spaces are not trimmed, and a trailing comma yields an empty
// name that must match a row like any other. On an unknown name *mask is left untouched.
int log_parse_mask(const char *text, const log_mask_name *table, int row_count, u32 *mask) {
  u32 bits = 0;
  if (*text != '\0') {
    std::string names(text);
    size_t begin = 0;
    while (true) {
      size_t end = names.find(',', begin);
      std::string name = names.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      int row = 0;
      while (row < row_count && name != table[row].name) ++row;
      if (row == row_count) return -1;
      bits |= table[row].bits;
      if (end == std::string::npos) break;
      begin = end + 1;
    }
  }
  *mask = bits;
  return 0;
}

void log_flush_all(void) {
  if (logs == nullptr) return;
  for (list_node *node = logs->first; node != nullptr; node = node->next) {
    auto *destination = static_cast<log_dest *>(node->data);
    // A syslog destination, or a console that did not open, has no stream to flush.
    if (destination->stream != nullptr) fflush(destination->stream);
  }
}

// Existing records are kept, so a position silenced before the throttle is turned off is still
// silenced when it is turned on again.
void log_set_limit(int rate) { limit_rate = rate < 0 ? 0 : rate; }

void log_reset_limits(void) {
  // Clears the silenced flag but not the counts, so a position still over the limit in the same
  // second is flagged and silenced again by its next message.
  if (limit_ht != nullptr) htmap(limit_ht, clear_silence, nullptr);
}
