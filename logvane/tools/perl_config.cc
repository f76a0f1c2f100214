// PerlConfig lines and the variables tables of the publisher and the whois tool.
#include "logvane/tools/perl_config.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "logvane/chart/compact_hash.h"
#include "logvane/report/string_util.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Copies at most size - 1 bytes and ends the copy with a null, so with size 8 a name of 13
// characters keeps its first 7. The size must not be zero, or size - 1 wraps around;
// ParsePerlConfigLine turns that case away before it gets here.
void CopyCut(char* destination, const char* source, size_t length, size_t size) {
  if (length >= size) length = size - 1;
  memcpy(destination, source, length);
  destination[length] = '\0';
}

}  // namespace

extern "C" int ParsePerlConfigLine(const char* line, char* name, char* value, size_t size) {
  if (line == nullptr || name == nullptr || value == nullptr || size == 0) return 0;
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '$') return 0;
  const char* equals = strchr(p, '=');
  if (equals == nullptr) return 0;
  // The value ends at the first semicolon after the equals sign, quoted or not: "$Semi = a;b;"
  // gives "a", and text behind the semicolon is passed over.
  const char* semicolon = strchr(equals + 1, ';');
  if (semicolon == nullptr) return 0;
  const char* name_start = p + 1;
  const char* name_end = equals;
  while (name_end > name_start && IsBlank(name_end[-1])) --name_end;
  if (name_end == name_start) return 0;
  const char* value_start = equals + 1;
  const char* value_end = semicolon;
  while (value_start < value_end && IsBlank(*value_start)) ++value_start;
  while (value_end > value_start && IsBlank(value_end[-1])) --value_end;
  if (value_start < value_end && (*value_start == '"' || *value_start == '\'')) {
    ++value_start;
    // When the value is a lone quote nothing is left after the step above, and the first test
    // keeps value_end from moving in front of value_start.
    if (value_start < value_end && (value_end[-1] == '"' || value_end[-1] == '\'')) --value_end;
  }
  CopyCut(name, name_start, static_cast<size_t>(name_end - name_start), size);
  CopyCut(value, value_start, static_cast<size_t>(value_end - value_start), size);
  return 1;
}

extern "C" int ReadPerlConfigStream(FILE* stream, HTab* table, int line_max) {
  if (stream == nullptr || table == nullptr || line_max < 1) return 0;
  std::string line(static_cast<size_t>(line_max) + 2, '\0');
  // A line brings at most line_max characters, so neither buffer can cut a pair.
  std::string name(static_cast<size_t>(line_max) + 1, '\0');
  std::string value(static_cast<size_t>(line_max) + 1, '\0');
  int pairs = 0;
  while (fgets(&line[0], line_max + 1, stream) != nullptr) {
    if (ParsePerlConfigLine(line.c_str(), &name[0], &value[0], name.size())) {
      SetVariable(table, name.c_str(), value.c_str());
      ++pairs;
    }
  }
  return pairs;
}

extern "C" void SetVariable(HTab* table, const char* name, const char* value) {
  HItem* item = HInstall(name, table);
  // The old value is freed before the copy is made, so value must not be the pointer that
  // GetVariable gave for the same name.
  free(item->value);
  item->value = StrDup(value);
}

extern "C" const char* GetVariable(HTab* table, const char* name) {
  if (table == nullptr || name == nullptr) return nullptr;
  HItem* item = HLookUp(table, name);
  return item != nullptr ? static_cast<const char*>(item->value) : nullptr;
}

extern "C" void FreeVariableValue(void* value) { free(value); }
