// String helpers shared by the web-log programs: counted duplicates, case-insensitive
// comparison and search, '*' wildcards and newline-separated pattern lists.
#ifndef LOGVANE_REPORT_STRING_UTIL_H_
#define LOGVANE_REPORT_STRING_UTIL_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new copy of text, or null for null; adds its bytes to memUsed. No memory is fatal.
char* StrDup(const char* text);
// Stores a new copy of text (null for null) through copy and answers its length.
int32_t GetStrDupLen(const char* text, char** copy);
// Lower-cases text in place; answers it (null for null).
char* StrToLower(char* text);
// Compares ignoring case: 0 equal, 1 when a's lower-cased byte is the greater at the first
// difference, -1 when smaller. Null arguments are fatal.
int stricmp(const char* a, const char* b);
// The first occurrence of word in text ignoring case (text for an empty word), or null.
// Null arguments are fatal.
char* stristr(const char* text, const char* word);
// As stristr, but the occurrence must lie entirely within the first n characters of text.
char* strnstr(const char* text, const char* word, size_t n);
// Whole-text match where only '*' is special (any run of bytes): 1 or 0; null gives 0.
int StrMatch(const char* text, const char* pattern);
// The same ignoring case.
int StriMatch(const char* text, const char* pattern);
// Copies n bytes, correctly when the areas overlap; answers destination.
void* MemMove(void* destination, const void* source, size_t n);
// Copies line index (from 0) of a newline-separated list, without its newline, into
// destination, at most size - 1 bytes of it (a longer line is cut); null when the list has
// fewer lines (a final newline ends the last line, and an empty list has none). Null
// arguments and a zero size are fatal. There is no unbounded form: a list line is outside
// input and may be longer than any buffer.
char* GetMatchStr(char* destination, size_t size, const char* list, int index);
// The same function under its older name.
char* GetMatchStrN(char* destination, size_t size, const char* list, int index);
// A new list whose lines are the first n lines of list each wrapped as "*line*" and ended by a
// newline; stops early at the list's end. Null for a null list or n = 0.
char* MakeSubsetMatch(const char* list, int n);

#ifdef __cplusplus
}
#endif

#endif  // LOGVANE_REPORT_STRING_UTIL_H_
