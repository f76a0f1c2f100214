// The log line matcher and the parsed entry that binds lines to a compiled template.
#include "logvane/report/log_parser.h"

#include <stdlib.h>
#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/common/program.h"

// Matches log lines against compiled templates, reading text and template in step and storing each
// field in the next slot of the template's own array. Results therefore live in the LoaderFormat,
// and a later parse with the same format overwrites them. A ParsedLogEntry only points at its
// loader: resetting it clears the slots of that loader's templates, while freeing it leaves loader
// and templates to their owner.
extern "C" LoaderFormat* NewLoaderFormat(const char* text, int32_t field_count,
                                         const int32_t* positions) {
  if (text == nullptr) ExitWithError(LV_BAD_ARGUMENT "NewLoaderFormat");
  LoaderFormat* format = static_cast<LoaderFormat*>(calloc(1, sizeof(LoaderFormat)));
  if (format == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a LoaderFormat structure");
  // memUsed adds up what is allocated; the Kill functions do not lower it.
  memUsed += sizeof(LoaderFormat);
  size_t length = strlen(text) + 1;
  format->text = static_cast<char*>(malloc(length));
  if (format->text == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a LoaderFormat string");
  memcpy(format->text, text, length);
  memUsed += length;
  format->field_count = field_count < 0 ? 0 : field_count;
  for (int i = 0; i < LOG_FIELD_COUNT; ++i) {
    format->positions[i] = positions != nullptr ? positions[i] : -1;
  }
  // calloc may return null for zero elements, which would look like lack of memory, so a template
  // without fields still gets one slot.
  size_t slots = static_cast<size_t>(format->field_count > 0 ? format->field_count : 1);
  format->fields = static_cast<LogField*>(calloc(slots, sizeof(LogField)));
  if (format->fields == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a set of LogFields");
  memUsed += slots * sizeof(LogField);
  return format;
}

extern "C" void KillLoaderFormat(LoaderFormat* format) {
  if (format == nullptr) return;
  free(format->text);
  free(format->fields);
  free(format);
}

extern "C" ParsedLogEntry* NewParsedLogEntry(Loader* loader) {
  ParsedLogEntry* entry = static_cast<ParsedLogEntry*>(calloc(1, sizeof(ParsedLogEntry)));
  if (entry == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a ParsedLogEntry structure");
  memUsed += sizeof(ParsedLogEntry);
  entry->loader = loader;
  // A new entry clears the slots of the loader's templates, so values of an earlier parse with the
  // same loader are gone from here on.
  if (loader != nullptr) ResetParsedLogEntry(entry);
  return entry;
}

extern "C" void KillParsedLogEntry(ParsedLogEntry* entry) { free(entry); }

namespace {
void ClearSlots(LoaderFormat* format) {
  if (format == nullptr) return;
  for (int32_t i = 0; i < format->field_count; ++i) {
    // Ending the text at its first byte is enough to empty a slot; the old bytes behind it stay.
    format->fields[i].text[0] = '\0';
    format->fields[i].value = 0;
  }
}
}  // namespace

extern "C" void ResetParsedLogEntry(ParsedLogEntry* entry) {
  if (entry == nullptr) ExitWithError(LV_BAD_ARGUMENT "ResetParsedLogEntry");
  if (entry->loader == nullptr) return;
  ClearSlots(entry->loader->line);
  ClearSlots(entry->loader->date);
  ClearSlots(entry->loader->time);
}

// Stops once the last field is filled, so literal text after it is not compared: "%DD\n" matches
// "09". On failure, slots filled before the mismatch keep their new values.
extern "C" int ParseText(const char* text_in, LoaderFormat* format) {
  if (text_in == nullptr || format == nullptr || format->text == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "ParseText");
  }
  const unsigned char* text = reinterpret_cast<const unsigned char*>(text_in);
  const unsigned char* tpl = reinterpret_cast<const unsigned char*>(format->text);
  int32_t left = format->field_count;
  LogField* slot = format->fields;
  while (left > 0 && *tpl != '\0') {
    if (*text == '\0') break;
    if (*tpl != '%') {
      if (*tpl != *text) return 0;
      ++tpl;
      ++text;
      continue;
    }
    // A field: its conversion, then its characters up to its end.
    const unsigned char conversion = tpl[1];
    int width = -1;
    if (conversion == 'S' || conversion == 'D') {
      // Counts the repeated letter: "%DDDD" gives width 4 and leaves tpl just past the last D.
      width = 0;
      tpl += 1;
      while (*tpl == conversion) {
        ++width;
        ++tpl;
      }
    } else if (conversion == 's' || conversion == 'd' || conversion == '-') {
      tpl += 2;
    } else {
      return 0;
    }
    const bool fixed = width >= 0;
    const bool is_text = conversion == 's' || conversion == 'S';
    const bool is_number = conversion == 'd' || conversion == 'D';
    // A free-width field runs up to the character that follows it in the template. At the
    // template's end that is '\0', so the field takes the rest of the text.
    const unsigned char terminator = *tpl;
    const bool quoted = conversion == 's' && (terminator == '"' || terminator == '\'');
    bool quote_waiting = false;
    uint32_t number = 0;
    int taken = 0;
    for (;;) {
      // Tested before the closing '\0' is stored, so that byte lands at index 1023 at the latest.
      // Skipped "%-" fields obey the same limit.
      if (taken == LOG_FIELD_TEXT_SIZE) return 0;
      bool ends = false;
      if (fixed) {
        ends = width == 0;
      } else if (*text == terminator) {
        ends = true;
        if (quoted) {
          // The partner of an inner quote is plain text, whatever follows it.
          if (quote_waiting) {
            ends = false;
            quote_waiting = false;
          } else {
            const unsigned char* t = tpl + 1;
            const unsigned char* x = text + 1;
            while (*t != '\0' && *t == *x) {
              ++t;
              ++x;
            }
            // A quote closes the field only if the template's literal text after it also follows
            // in the log line, up to the next field or the template's end, or if the line ends
            // there. With "%s" %d, the quote before hi in "say "hi" now" 7 is followed by h, not a
            // blank, so it stays in the field.
            ends = *t == '\0' || *t == '%' || *x == '\n';
            if (!ends) quote_waiting = true;
          }
        }
      }
      if (ends) {
        if (is_text || is_number) slot->text[taken] = '\0';
        if (is_text || is_number) slot->value = is_number ? static_cast<int32_t>(number) : 0;
        ++slot;
        --left;
        // The terminator was matched in both strings, so both step over it. After a fixed width
        // nothing has been compared yet, and at '\0' a step would leave the strings.
        if (!fixed && *tpl != '\0') {
          ++tpl;
          ++text;
        }
        break;
      }
      if (*text == '\0') return 0;
      if (is_text) {
        slot->text[taken] = static_cast<char>(*text);
      } else if (is_number) {
        slot->text[taken] = static_cast<char>(*text);
        // A dash stands for no number: the text keeps "-" and the value is 0.
        if (*text == '-') {
          number = 0;
        } else if (*text >= '0' && *text <= '9') {
          number = number * 10 + static_cast<uint32_t>(*text - '0');
        } else {
          return 0;
        }
      }
      if (fixed) --width;
      ++text;
      ++taken;
    }
  }
  return left == 0 ? 1 : 0;
}
