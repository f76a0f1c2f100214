// String helpers (case-blind compare and search, trimming, keywords, quoting, comma lists, file
// extensions) and a private, changeable copy of the environment.
#ifndef UTIL_STRUTIL_H
#define UTIL_STRUTIL_H

#include <string.h>  // stpcpy: the C library's (copies with the terminator, answers its address)

#include "qorport.h"

QOR_BEGIN_DECLS

// A length argument meaning "up to the terminator".
#define QOR_NTS (-3)

// Compares after upper-casing each byte: the difference at the first mismatch; when a ends, 0 if b
// ends too, else -1.
int stricmp(const char *a, const char *b);
// As stricmp over at most n characters.
int strnicmp(const char *a, const char *b, size_t n);
// First place in text where pattern matches ignoring case, or none.
char *strindex(const char *text, const char *pattern);
// Upper- or lower-case in place; answers s.
char *strupr(char *s);
char *strlwr(char *s);
// The first character of s that is not white space.
char *ltrim(const char *s);
// Cuts trailing white space in place; the last kept character, or none when nothing is left.
char *rtrim(char *s);
// After leading white space, keyword as a whole word ignoring case: answers the next word (past the
// white space after the keyword) or the end; none when it does not match.
char *strexpect(const char *keyword, const char *text);
// New text: quote, the first length bytes of text (QOR_NTS: all), quote; quote ' ': a plain copy.
// A none text counts as empty. Free with free().
char *strquote(const char *text, int length, int quote);
// New text: between the quotes when text[0] and text[length-1] are the quote character (length at
// least 2), else a copy of the whole text. Free with free().
char *strunquote(const char *text, int length, int quote);
// The client's counted string (QOR_NTS: terminated) as a new terminated copy in *out; answers 0.
int StrCopyIn(char **out, const char *text, int length);
// Entries of a comma-separated list: 0 for none or empty, else 1 + the number of commas.
int cslnumentries(const char *list);
// New trimmed copy of the n-th entry (from 1), or none. Free with free().
char *cslentry(const char *list, int n);
// Modes of setext.
#define SETEXT_REMOVE 0
#define SETEXT_REPLACE 1
#define SETEXT_ADD 2
// The path with the extension of its last component removed, replaced or added (per mode), in a
// buffer of the library's that the next call reuses. Paths of any length are kept whole.
char *setext(const char *path, const char *extension, int mode);
// Sets name=value in the process environment (copied once into memory of its own); a none or empty
// value removes the variable. 0, or -1 when memory runs out.
int make_env(const char *name, const char *value);

QOR_END_DECLS

#endif
