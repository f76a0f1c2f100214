// Log formats: field table, template compiler, LogFormats.conf and format recognition.
#include "logvane/report/log_formats.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "logvane/common/error_output.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"
#include "logvane/report/string_util.h"

extern "C" {

// Turns written log templates into parse formats and picks the one that fits a log line.
// GetLogFormats feeds LogFormats.conf to ReadInLoaders, which fills the loader list; FindLogFormat
// then tries that list or builds a loader from a header line. Compiler matches field names against
// the patterns of this table and records their places by table row. The LF_ constants index the
// same places, so the rows must keep their order. The list, the header loader and the shared date
// formats are file-wide state, released by KillLoaderList.
LogFieldTemplate _aLogFieldTemplates[LOG_FIELD_COUNT] = {
    {"%*client*%", "%s", -1, 0},         {"%rfc931%", "%s", -1, 0},
    {"%-%", "%-", -1, 0},                {"%sysdate%", "%s", -1, 0},
    {"%*request*%", "%s", -1, 0},        {"%*clf-status*%", "%d", -1, 0},
    {"%*content-length*%", "%d", -1, 0}, {"%*auth-user*%", "%s", -1, 0},
    {"%*refer*er*%", "%s", -1, 0},       {"%*user-agent*%", "%s", -1, 0},
    {"%*xfer-time*%", "%d", -1, 0},      {"%*remote-status*%", "%d", -1, 0},
    {"%*c2p-cl*%", "%d", -1, 0},         {"%*c2p-hl*%", "%d", -1, 0},
    {"%*p2r-cl*%", "%d", -1, 0},         {"%*p2r-hl*%", "%d", -1, 0},
    {"%*r2p-cl*%", "%d", -1, 0},         {"%*r2p-hl*%", "%d", -1, 0},
    {"%*p2c-cl*%", "%d", -1, 0},         {"%*p2c-hl*%", "%d", -1, 0},
    {"%*virtual-domain*%", "%s", -1, 0}, {"%date%", "%s", -1, 0},
    {"%time%", "%s", -1, 0},             {"%*method*%", "%s", -1, 0},
    {"%*uri*%", "%s", -1, 0},            {"%*query*%", "%s", -1, 0},
    {"%server-name%", "%s", -1, 0},      {"%server-address%", "%s", -1, 0},
    {"%service%", "%s", -1, 0},          {"%*ch-status*%", "%s", -1, 0},
    {"%auth-status%", "%s", -1, 0},      {"%server-port%", "%s", -1, 0},
    {"%mime%", "%s", -1, 0},             {"%transport%", "%s", -1, 0},
    {"%protocol%", "%s", -1, 0},         {"%cookie%", "%s", -1, 0},
    {"%dd%", "%d", -1, 2},               {"%mm%", "%d", -1, 2},
    {"%Mon%", "%s", -1, 3},              {"%yy%", "%d", -1, 2},
    {"%yyyy%", "%d", -1, 4},             {"%hh%", "%d", -1, 2},
    {"%min%", "%d", -1, 2},              {"%sec%", "%d", -1, 2},
    {"%zone%", "%s", -1, 0},             {"%sys-time%", "%d", -1, 0}};

// The second name of each pair goes through the field table's patterns, so it has to match a row
// there: %referrer% fits %*refer*er*%.
const char* const _apIIS4Descriptors[20][2] = {
    {"date", "%date%"},           {"time", "%time%"},
    {"c-ip", "%client%"},         {"cs-username", "%auth-user%"},
    {"s-sitename", "%service%"},  {"s-computername", "%server-name%"},
    {"s-ip", "%server-address%"}, {"s-port", "%server-port%"},
    {"cs-method", "%method%"},    {"cs-uri-stem", "%uri%"},
    {"cs-uri-query", "%query%"},  {"sc-status", "%clf-status%"},
    {"sc-win32-status", "%ch-status%"}, {"sc-bytes", "%c2p-cl%"},
    {"cs-bytes", "%content-length%"},   {"time-taken", "%xfer-time%"},
    {"cs-version", "%protocol%"},       {"cs(User-Agent)", "%user-agent%"},
    {"cs(Cookie)", "%cookie%"},         {"cs(Referer)", "%referrer%"}};

}  // extern "C"

namespace {

struct LoaderList {
  int count = 0;
  Loader* first = nullptr;
};

LoaderList* loaders = nullptr;
LoaderFormat* header_date_format = nullptr;
// This and local_time are lent to the loaders made from #Fields: lines, which must not free them.
LoaderFormat* local_date = nullptr;
LoaderFormat* local_time = nullptr;
// Kept outside the loader list, so the search for a fitting format does not try it.
Loader* header_loader = nullptr;
// -1 means that no header date has been read.
int32_t last_header_date = -1;
char last_header_key[DAY_KEY_SIZE] = "";

// A compiled template under construction: its text, field count and row positions.
struct Compiler {
  std::string text;
  int32_t fields = 0;
  // For each table row, the number of the template field it serves, or -1.
  int32_t positions[LOG_FIELD_COUNT];
  Compiler() {
    for (int i = 0; i < LOG_FIELD_COUNT; ++i) positions[i] = -1;
  }

  // Adds the field written as name (percent signs included).
  void AddField(const std::string& name) {
    int row = -1;
    for (int i = 0; i < LOG_FIELD_COUNT; ++i) {
      if (positions[i] >= 0) continue;  // a row serves one field of a template
      // The first match wins, so a narrow pattern has to stand before a wider one that also covers
      // it.
      if (StriMatch(name.c_str(), _aLogFieldTemplates[i].pattern)) {
        row = i;
        break;
      }
    }
    if (row < 0) {
      text += "%-";
    } else {
      positions[row] = fields;
      const LogFieldTemplate& field = _aLogFieldTemplates[row];
      // Fixed-width fields spell out their width in letters: %dd% becomes %DD, %Mon% becomes %SSS
      // and %yyyy% becomes %DDDD.
      if (field.width > 0) {
        char letter = field.conversion[1] == 'd' ? 'D' : 'S';
        text += '%';
        text.append(static_cast<size_t>(field.width), letter);
      } else {
        text += field.conversion;
      }
    }
    // Unmatched names are counted too, so the numbers of later fields still follow their place in
    // the template.
    ++fields;
  }

  LoaderFormat* Make() const { return NewLoaderFormat(text.c_str(), fields, positions); }
};

// Borrowed date and time formats are freed through local_date and local_time; freeing them here as
// well would free them twice.
void FreeLoader(Loader* loader) {
  if (loader == nullptr) return;
  KillLoaderFormat(loader->line);
  if (!loader->borrows_date_time) {
    KillLoaderFormat(loader->date);
    KillLoaderFormat(loader->time);
  }
  free(loader);
}

// The loader takes over the formats it is given, except date and time when borrows is set.
Loader* NewLoader(LoaderFormat* line, LoaderFormat* date, LoaderFormat* time, int borrows) {
  Loader* loader = static_cast<Loader*>(calloc(1, sizeof(Loader)));
  if (loader == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a Loader structure");
  memUsed += sizeof(Loader);
  loader->line = line;
  loader->date = date;
  loader->time = time;
  loader->borrows_date_time = borrows;
  return loader;
}

bool StartsWith(const char* line, const char* word) {
  return strncmp(line, word, strlen(word)) == 0;
}

// A missing format also gives -1, so callers need no test for loaders without a date or time
// format.
int Position(const LoaderFormat* format, int field) {
  if (format == nullptr || field < 0 || field >= LOG_FIELD_COUNT) return -1;
  return format->positions[field];
}

}  // namespace

// Skipping to the first percent sign drops the keyword, while text between fields is kept as it
// stands. "format=%client% [%date%]" compiles to "%s [%s]" with client at 0 and date at 1.
extern "C" LoaderFormat* GetLoaderFormat(const char* line) {
  if (line == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetLoaderFormat");
  Compiler compiler;
  const char* p = strchr(line, '%');
  while (p != nullptr && *p != '\0') {
    if (*p == '%') {
      const char* close = strchr(p + 1, '%');
      if (close == nullptr) break;  // an unclosed name ends the template
      compiler.AddField(std::string(p, static_cast<size_t>(close - p + 1)));
      p = close + 1;
    } else {
      compiler.text += *p++;
    }
  }
  return compiler.Make();
}

// Compiles a list of column names, matched without regard to case. "date time c-ip" gives "%s %s
// %s" with the fields numbered 0, 1 and 2; an unknown name uses up a number as well.
extern "C" LoaderFormat* GetIIS4LoaderFormat(const char* fields) {
  if (fields == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetIIS4LoaderFormat");
  Compiler compiler;
  const char* p = fields;
  while (*p != '\0') {
    // The cast is needed because isalpha is undefined for negative char values.
    if (isalpha(static_cast<unsigned char>(*p))) {
      const char* end = p;
      while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
      std::string name(p, static_cast<size_t>(end - p));
      const char* field = nullptr;
      for (const auto& descriptor : _apIIS4Descriptors) {
        if (stricmp(name.c_str(), descriptor[0]) == 0) {
          field = descriptor[1];
          break;
        }
      }
      compiler.AddField(field != nullptr ? field : "%\x01%");  // matches no row
      p = end;
    } else {
      // White space before the first name is dropped; between names it becomes part of the
      // template.
      if (compiler.fields > 0) compiler.text += *p;
      ++p;
    }
  }
  return compiler.Make();
}

// Does nothing when the list exists, so ReadInLoaders can add a further file to it.
extern "C" void NewLoaderList(void) {
  if (loaders != nullptr) return;
  loaders = new (std::nothrow) LoaderList;
  if (loaders == nullptr) ExitWithError(LV_OUT_OF_MEMORY "a loader list container");
  memUsed += sizeof(LoaderList);
}

extern "C" void KillLoaderList(void) {
  if (loaders != nullptr) {
    Loader* loader = loaders->first;
    while (loader != nullptr) {
      Loader* next = loader->next;
      FreeLoader(loader);
      loader = next;
    }
    delete loaders;
    loaders = nullptr;
  }
  FreeLoader(header_loader);
  header_loader = nullptr;
  KillLoaderFormat(header_date_format);
  KillLoaderFormat(local_date);
  KillLoaderFormat(local_time);
  // Cleared so that a second call frees nothing twice and a later load starts afresh.
  header_date_format = local_date = local_time = nullptr;
}

// A format line opens a loader; date and time lines belong to it until the next format line or the
// end of the stream, and are ignored before the first one. Header and local formats may stand
// anywhere. Returns the size of the whole list, earlier loads included.
extern "C" int ReadInLoaders(FILE* stream) {
  if (stream == nullptr) ExitWithError(LV_BAD_ARGUMENT "ReadInLoaders");
  NewLoaderList();
  bool collecting = false;
  LoaderFormat* line_format = nullptr;
  LoaderFormat* date_format = nullptr;
  LoaderFormat* time_format = nullptr;
  auto finish = [&]() {
    if (!collecting) return;
    Loader* loader = NewLoader(line_format, date_format, time_format, 0);
    // Added at the front, so the list runs from the last format written to the first.
    loader->next = loaders->first;
    loaders->first = loader;
    ++loaders->count;
    // The loader owns the formats now; a pointer left here would let a later date or time line
    // free them.
    line_format = date_format = time_format = nullptr;
    collecting = false;
  };
  // Lines are taken whole, however long; a line is a keyword and its template.
  std::string line;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = fgetc(stream)) != EOF && c != '\n') line += static_cast<char>(c);
    if (c == '\n') line += '\n';
    // A last line without a newline is still handled before the loop ends.
    more = c != EOF;
    if (line.empty()) continue;
    const char* text = line.c_str();
    if (StartsWith(text, "format")) {
      finish();
      line_format = GetLoaderFormat(text);
      collecting = true;
    } else if (StartsWith(text, "headerDateFormat")) {
      KillLoaderFormat(header_date_format);
      header_date_format = GetLoaderFormat(text);
    } else if (StartsWith(text, "localDate")) {
      KillLoaderFormat(local_date);
      local_date = GetLoaderFormat(text);
    } else if (StartsWith(text, "localTime")) {
      KillLoaderFormat(local_time);
      local_time = GetLoaderFormat(text);
    } else if (collecting && StartsWith(text, "date")) {
      KillLoaderFormat(date_format);
      date_format = GetLoaderFormat(text);
    } else if (collecting && StartsWith(text, "time")) {
      KillLoaderFormat(time_format);
      time_format = GetLoaderFormat(text);
    }
  }
  finish();
  rewind(stream);
  return loaders->count;
}

// Returns 1 once the file is open, even if it holds no format. The home value is joined as it
// stands, so it has to end with a separator.
extern "C" int GetLogFormats(void) {
  const char* home = OSGetEnv("LOGVANE_HOME");
  if (home == nullptr) return 0;
  std::string path = std::string(home) + "config/LogFormats.conf";
  FILE* stream = fopen(path.c_str(), "r");
  if (stream == nullptr) return 0;
  ReadInLoaders(stream);
  fclose(stream);
  return 1;
}

extern "C" int LoaderCount(void) { return loaders != nullptr ? loaders->count : 0; }
extern "C" Loader* FirstLoader(void) { return loaders != nullptr ? loaders->first : nullptr; }

// Sets header for lines that describe the log. Those that define a layout, format and #Fields:,
// also return an entry; the other header lines return null, as does a line that no format fits.
extern "C" ParsedLogEntry* FindLogFormat(const char* line, int* header) {
  if (line == nullptr || header == nullptr) ExitWithError(LV_BAD_ARGUMENT "FindLogFormat");
  *header = 0;
  if (StartsWith(line, "format")) {
    *header = 1;
    FreeLoader(header_loader);
    header_loader = NewLoader(GetLoaderFormat(line), nullptr, nullptr, 0);
    return NewParsedLogEntry(header_loader);
  }
  if (StartsWith(line, "#Software:") || StartsWith(line, "#Version:")) {
    *header = 1;
    return nullptr;
  }
  if (StartsWith(line, "#Date:")) {
    *header = 1;
    // Works in two stages: header_date_format isolates the date text, then local_date splits it
    // into its parts. A failure at either stage leaves the last good date in place.
    if (header_date_format != nullptr && local_date != nullptr &&
        ParseText(line, header_date_format)) {
      int date = Position(header_date_format, LF_DATE);
      if (date >= 0 && ParseText(header_date_format->fields[date].text, local_date)) {
        char key[DAY_KEY_SIZE];
        // Parts that local_date does not have are passed as -1.
        int32_t stamp = GetCustomDateStamp(
            Position(local_date, LF_DD), Position(local_date, LF_MM), Position(local_date, LF_MON),
            Position(local_date, LF_YY), Position(local_date, LF_YYYY), local_date->fields, key);
        if (stamp != -1) {
          last_header_date = stamp;
          memcpy(last_header_key, key, sizeof key);
        }
      }
    }
    return nullptr;
  }
  if (StartsWith(line, "#Fields:")) {
    *header = 1;
    FreeLoader(header_loader);
    header_loader = NewLoader(GetIIS4LoaderFormat(line + strlen("#Fields:")), local_date,
                              local_time, 1);
    return NewParsedLogEntry(header_loader);
  }
  Loader* chosen = nullptr;
  for (Loader* loader = FirstLoader(); loader != nullptr; loader = loader->next) {
    // Only a format with more fields can replace the choice. Of two that fit with 7 fields each,
    // the first in the list stays, which within one file is the one written later.
    if (chosen != nullptr && loader->line->field_count <= chosen->line->field_count) continue;
    if (ParseText(line, loader->line)) chosen = loader;
  }
  return chosen != nullptr ? NewParsedLogEntry(chosen) : nullptr;
}

extern "C" int GetLogFieldIndex(int field, const ParsedLogEntry* entry) {
  if (entry == nullptr || entry->loader == nullptr) return -1;
  return Position(entry->loader->line, field);
}
// The index counts within the date format's own fields, not those of the line.
extern "C" int GetDateFieldIndex(int field, const ParsedLogEntry* entry) {
  if (entry == nullptr || entry->loader == nullptr) return -1;
  return Position(entry->loader->date, field);
}
extern "C" int GetTimeFieldIndex(int field, const ParsedLogEntry* entry) {
  if (entry == nullptr || entry->loader == nullptr) return -1;
  return Position(entry->loader->time, field);
}

// The key needs room for DAY_KEY_SIZE bytes and is left untouched when the result is -1.
extern "C" int32_t GetLastHeaderDate(char* key) {
  if (key == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetLastHeaderDate");
  if (last_header_date != -1) memcpy(key, last_header_key, DAY_KEY_SIZE);
  return last_header_date;
}

// Without this call the stored date lasts until the next valid #Date: line, even from one log to
// another.
extern "C" void ResetLastHeaderDate(void) {
  last_header_date = -1;
  last_header_key[0] = '\0';
}
