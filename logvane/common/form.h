// Settings forms and CGI form input: name=value&... text decoded into a table of values.
#ifndef LOGVANE_COMMON_FORM_H_
#define LOGVANE_COMMON_FORM_H_

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct HTab;
struct HItem;

// Longest POST body accepted from CONTENT_LENGTH; a larger one is a form error.
#define FORM_MAX_CONTENT_LENGTH (16L * 1024 * 1024)

// Reads a CGI POST body from standard input into table: 1 when parsed, 0 for a null table or
// an empty body. A missing REQUEST_METHOD or CONTENT_LENGTH, a method other than POST, a
// negative or oversized length, or a body shorter than its length is fatal.
int GetFormInput(struct HTab* table);

// Reads length bytes of form text from stream into table: 1 when parsed, 0 when table or stream
// is null or length is 0. A stream that ends before length bytes, a negative length, or a pair
// without '=' before the last pair is fatal. A repeated name keeps its last value.
int ReadFormFormat(struct HTab* table, FILE* stream, long length);

// Decodes a form value in place ('+' a blank, %XX the byte; a '%' without two hexadecimal
// digits after it stays as it is). 1 when the text held a '+' or a '%', else 0 (also for null).
int TranslateURL(char* text);

// The value of a required name; the string belongs to the table. Null arguments, a missing
// name or an item without a value are fatal.
char* GetFormValue(struct HTab* table, const char* name);

// A table free callback that releases an item's form value.
void FreeFormValue(struct HItem* item);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_COMMON_FORM_H_
