// Levelled logging to a list of destinations, each with its own level masks and line style.
#ifndef UTIL_LOG_H
#define UTIL_LOG_H

#include <stdio.h>

#include "qorport.h"
#include "util/list.h"

QOR_BEGIN_DECLS

// Levels; below 0 counts as EMERG, above 7 as DEBUG.
enum log_level {
  LEVEL_EMERG = 0,
  LEVEL_ALERT = 1,
  LEVEL_CRIT = 2,
  LEVEL_ERROR = 3,
  LEVEL_WARNING = 4,
  LEVEL_NOTICE = 5,
  LEVEL_INFO = 6,
  LEVEL_DEBUG = 7
};

// The level names, EMERG to DEBUG.
extern const char *const loglevels[8];

// Source position for logit: logit(LEVEL_ERROR, LOG_HERE, "...").
#define LOG_HERE __FILE__, __LINE__

// Line style: an OR of the LOG_STYLE_ bits.
typedef int log_style;
#define LOG_STYLE_DATE 0x1      // a date header line whenever the date changes
#define LOG_STYLE_TIME 0x2      // time stamp on each line
#define LOG_STYLE_LEVEL 0x4     // level name
#define LOG_STYLE_PROGRAM 0x8   // program name
#define LOG_STYLE_POSITION 0x10 // "(file:line) "

// Destination types.
#define LOG_DEST_FILE 0     // a file opened here (closed by log_close)
#define LOG_DEST_STREAM 1   // a stream given by the caller
#define LOG_DEST_SYSLOG 2
#define LOG_DEST_CONSOLE 3

// Message class of logit; every destination takes a message of class mask 0 (notice).
#define LOG_CLASS_DEFAULT 0x1u
#define LOG_CLASS_ALL 0xffffffffu

typedef struct log_dest {
  u32 masks[8];        // per level, the classes this destination takes
  int type;            // LOG_DEST_
  log_style style;     // LOG_STYLE_ bits
  FILE *stream;        // none for the system log
  int header_date[3];  // month (1-12), day, year of the last date header; 0 at first
} log_dest;

// One row of a name table for log_parse_mask.
typedef struct log_mask_name {
  const char *name;
  u32 bits;
} log_mask_name;

// The destinations in the order they were opened; none until the first is opened.
extern list_rec *logs;
// Throttle rate: 0 (initial) leaves it off; n >= 1 silences a source position past n lines a second.
extern int limit_rate;

// One line at level: %F, %L and %m in format become file, line and the current error text; the
// text after a newline in format is dropped; the arguments are formatted into at most 4,095
// characters. Before any destination is opened the line goes to standard error, bare.
void logit(int level, const char *file, int line, const char *format, ...);
// A line at INFO without position that every destination takes, whatever its masks.
void notice(const char *format, ...);
// The writer behind both: class_mask 0 passes every destination's filter.
void logmsg(int level, const char *file, int line, u32 class_mask, const char *format, ...);

// Add a destination for levels up to level and the classes in class_mask (-1 all); none on failure.
log_dest *log_open_fp(FILE *stream, int level, u32 class_mask, int style);
// Opens path for appending; none when it cannot be opened.
log_dest *log_open_file(const char *path, int level, u32 class_mask, int style);
// The system log, opened with ident, option and facility; lines go at priority INFO.
log_dest *log_open_syslog(const char *ident, int option, int facility, int level, u32 class_mask,
                          int style);
// "/dev/console", unbuffered; a device that cannot be opened writes nothing.
log_dest *log_open_console(int level, u32 class_mask, int style);
// A program's log file: path, or when none "/tmp/<program>.<pid>.log", created mode 0600 and taken
// only when it is a regular file of our own (never through a symbolic link, never a pipe); appended
// to, unbuffered, styles date header and time. None when it cannot be opened.
log_dest *log_open_program_file(const char *path, int level);
// Closes a file destination's stream and removes the destination from the list.
void log_close(log_dest *destination);
// For levels 0..level add class_mask's bits to masks, for the higher levels remove them.
void log_set_mask(u32 masks[8], int level, u32 class_mask);
// log_set_mask with all bits.
void log_set_level(log_dest *destination, int level);
// ORs the bits of each comma-separated name of text (names compared exactly); -1 for an unknown one.
int log_parse_mask(const char *text, const log_mask_name *table, int row_count, u32 *mask);
void log_flush_all(void);
// Sets limit_rate (0 turns the throttle off).
void log_set_limit(int rate);
// Lifts every silenced source position.
void log_reset_limits(void);

QOR_END_DECLS

#endif
