// Keyword tables of the SQL translators: case-blind lookup and the CONVERT escape's type forms.
#ifndef ODC_KEYWORD_H
#define ODC_KEYWORD_H

#include "util/pool.h"

#ifdef __cplusplus
extern "C" {
#endif

// One row of a translation table: a name and the form it becomes. In a form, "%" stands for the
// text the caller puts in (an argument list, a value); a NULL form means "no form".
typedef struct KeywordEntry {
  const char *name;
  const char *value;
} KeywordEntry;

// The row of table[0 .. rows-1] whose name equals `name` without regard to case, found by binary
// search, so the table must be sorted case-blind by name. NULL when there is none.
const KeywordEntry *KeywordBinarySearchEntry(const KeywordEntry *table, int rows, const char *name);

// As KeywordBinarySearchEntry, answering the row's form (which may itself be NULL), or NULL.
const char *KeywordBinarySearch(const KeywordEntry *table, int rows, const char *name);

// Appends to the pool's growing object the conversion of `value` to the type `type_name` by the
// driver's table: the type's form with each "%" replaced by the value, the form alone when it
// holds no "%", or the value alone when the type is not listed or has no form. Answers 1.
int DatabaseConversionOperator(mpl_pool *pool, const char *value, const char *type_name,
                               const KeywordEntry *conversions, int rows);

#ifdef __cplusplus
}
#endif

#endif
