// Keyword tables of the SQL translators: case-blind binary search and CONVERT type forms.
#include "odc/keyword.h"

#include <cstring>

#include "util/strutil.h"

extern "C" {

// Looks names up in sorted keyword tables and expands the form found there into a growing pool
// object. Both lookups share one binary search, whose case-blind comparison must agree with the
// table's sort order, or existing rows are missed.
const KeywordEntry *KeywordBinarySearchEntry(const KeywordEntry *table, int rows, const char *name) {
  if (table == nullptr || name == nullptr) return nullptr;
  int low = 0;
  int high = rows - 1;
  while (low <= high) {
    int middle = low + (high - low) / 2;
    int order = stricmp(name, table[middle].name);
    if (order == 0) return &table[middle];
    if (order < 0) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return nullptr;
}

const char *KeywordBinarySearch(const KeywordEntry *table, int rows, const char *name) {
  const KeywordEntry *row = KeywordBinarySearchEntry(table, rows, name);
  return row != nullptr ? row->value : nullptr;
}

int DatabaseConversionOperator(mpl_pool *pool, const char *value, const char *type_name,
                               const KeywordEntry *conversions, int rows) {
  if (value == nullptr) value = "";
  // Null covers both an unlisted type and a listed one without a form.
  const char *form = KeywordBinarySearch(conversions, rows, type_name);
  if (form == nullptr) {
    mpl_grow(pool, value, std::strlen(value));
    return 1;
  }
  // Form "f(%, %)" with value "x" appends "f(x, x)"; no terminator is added, and a "%" inside the
  // value is not expanded again.
  for (const char *p = form; *p != '\0'; ++p) {
    if (*p == '%') {
      mpl_grow(pool, value, std::strlen(value));
    } else {
      mpl_grow1(pool, *p);
    }
  }
  return 1;
}

}  // extern "C"
