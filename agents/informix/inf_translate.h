// The Informix driver's SQL translation: escape clauses into Informix SQL, markers counted, the
// statement classified.
#ifndef AGENTS_INFORMIX_INF_TRANSLATE_H
#define AGENTS_INFORMIX_INF_TRANSLATE_H

#include "share/dbsv.h"
#include "util/pool.h"

#ifdef __cplusplus
extern "C" {
#endif

// Request flag: the select list holds a "*" (REQUEST_HAS_PARAMS is the other).
#define INF_REQUEST_STAR 0x1

// Statement kinds of a Request.
#define INF_KIND_SELECT 1
#define INF_KIND_CHANGE 2
#define INF_KIND_OTHER 3

// Fills the Request from the statement text: the text (leading white space skipped), its
// translation, the marker count, flags and kind, and the select-list items of a SELECT.
// 0; 16 out of memory; 68 for a SELECT without FROM, or an escape left open (whose rest would
// otherwise be dropped and the statement run cut short).
int INF_Request(Request *request, const char *text);

// Appends the translation of text to the pool's growing object (not terminated). With a Request,
// its marker count and flag 2 are set and its items and kind zeroed. 0, or 68 for an escape left
// open at the end of the text.
int TranslateSQL(mpl_pool *pool, const char *text, Request *request);

// The literal writers of the date, time and timestamp escapes (their argument text, one leading
// quote allowed), appending an Informix DATETIME literal to the pool.
void ParseDatabaseDate(mpl_pool *pool, const char *literal);
void ParseDatabaseTime(mpl_pool *pool, const char *literal);
void ParseDatabaseDateTime(mpl_pool *pool, const char *literal);

#ifdef __cplusplus
}
#endif

#endif
