// SQL text the ODBC driver changes before the driver manager sees it: the long escape form, and
// the upper-casing of names the scrollable-cursor engine puts into its statements.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "agents/odbc/odbc_driver.h"

namespace {

// Skips "word(...)" (case ignored) at text[i], with the blanks before it; false when absent.
bool SkipCall(const char *text, size_t *i, const char *word) {
  size_t k = *i;
  while (text[k] == ' ' || text[k] == '\t') k++;
  size_t n = strlen(word);
  if (strncasecmp(text + k, word, n) != 0) return false;
  k += n;
  while (text[k] == ' ' || text[k] == '\t') k++;
  if (text[k] != '(') return false;
  const char *close = strchr(text + k, ')');
  if (close == nullptr) return false;
  *i = static_cast<size_t>(close - text) + 1;
  return true;
}

}  // namespace

extern "C" {

// Both real drivers read " --(* ... *)--" as a line comment and run the statement cut short, so
// the escape is given to them in braces, which every ODBC driver understands.
char *RewriteEscapes(const char *text) {
  if (text == nullptr) return nullptr;
  std::string out;
  out.reserve(strlen(text));
  char quote = 0;
  for (size_t i = 0; text[i] != 0;) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;  // a doubled quote closes and reopens
      out += c;
      i++;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      i++;
      continue;
    }
    if (strncmp(text + i, "--(*", 4) == 0) {
      size_t k = i + 4;
      if (SkipCall(text, &k, "vendor")) {
        size_t after_vendor = k;
        while (text[k] == ' ' || text[k] == '\t') k++;
        if (text[k] == ',') {
          k++;
          if (!SkipCall(text, &k, "product")) k = after_vendor;
        } else {
          k = after_vendor;
        }
      }
      out += '{';
      i = k;
      continue;
    }
    if (strncmp(text + i, "*)--", 4) == 0) {
      out += '}';
      i += 4;
      continue;
    }
    out += c;
    i++;
  }
  return strdup(out.c_str());
}

// Names inside double quotes keep their case: the database looks them up exactly as written.
void ODBC_UpperCaseArguments(char **args, int count) {
  if (args == nullptr) return;
  for (int a = 0; a < count; a++) {
    char *p = args[a];
    if (p == nullptr) continue;
    bool quoted = false;
    for (; *p != 0; p++) {
      if (*p == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    }
  }
}

}  // extern "C"
