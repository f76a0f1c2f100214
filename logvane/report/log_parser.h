// The log line matcher: compiled templates of literal text and fields, their value slots, and
// the parsed entry that binds a log file's lines to their format.
#ifndef LOGVANE_REPORT_LOG_PARSER_H_
#define LOGVANE_REPORT_LOG_PARSER_H_

#include <stdint.h>

#include "logvane/report/date_stamp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_FIELD_TEXT_SIZE 1024
#define LOG_FIELD_COUNT 46

// One field's value: its text (at most 1023 characters) and, for a number field, its number.
typedef struct LogField {
  char text[LOG_FIELD_TEXT_SIZE];
  int32_t value;
} LogField;

// A compiled template with the position of each field-table row in it (-1 when absent).
typedef struct LoaderFormat {
  char* text;
  int32_t field_count;
  int32_t positions[LOG_FIELD_COUNT];
  LogField* fields;  // field_count slots (at least one allocated)
} LoaderFormat;

// A configured or header format.
typedef struct Loader {
  LoaderFormat* line;
  LoaderFormat* date;  // or null
  LoaderFormat* time;  // or null
  int32_t borrows_date_time;  // the W3C templates belong to the format list, not to this loader
  struct Loader* next;
} Loader;

typedef struct ParsedLogEntry {
  Loader* loader;
  char day_key[DAY_KEY_SIZE];
} ParsedLogEntry;

// A compiled template of text with field_count fields and the positions given (null: all -1).
// Fatal without text or without memory.
LoaderFormat* NewLoaderFormat(const char* text, int32_t field_count, const int32_t* positions);
void KillLoaderFormat(LoaderFormat* format);

ParsedLogEntry* NewParsedLogEntry(Loader* loader);
void KillParsedLogEntry(ParsedLogEntry* entry);
// Clears every slot of the entry's line, date and time templates.
void ResetParsedLogEntry(ParsedLogEntry* entry);

// 1 when text matches the template and every field got its slot filled, else 0.
int ParseText(const char* text, LoaderFormat* format);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_LOG_PARSER_H_
