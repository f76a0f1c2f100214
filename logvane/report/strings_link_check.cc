// A program with its own table of the analyzer's names, linking only the string helpers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "logvane/report/string_util.h"

// Same names as the analyzer's table, different layout: a clash at link time would show that
// the string helpers still pull the analyzer's table in.
struct HTab {
  int own;
};
struct HItem {
  int own;
};
extern "C" HItem* HInstall(const char*, HTab*) { return nullptr; }
extern "C" HItem* HLookUp(HTab*, const char*) { return nullptr; }

int main() {
  char* copy = StrDup("Mixed Case");
  int ok = copy != nullptr && stricmp(copy, "mixed case") == 0 && StrMatch("abc", "a*") == 1;
  char line[8];
  ok = ok && GetMatchStrN(line, sizeof line, "first\nsecond\n", 1) != nullptr &&
       strcmp(line, "second") == 0;
  HTab table = {0};
  ok = ok && HInstall("x", &table) == nullptr && HLookUp(&table, "x") == nullptr;
  free(copy);
  if (!ok) fprintf(stderr, "string helpers gave a wrong answer\n");
  return ok ? 0 : 1;
}
