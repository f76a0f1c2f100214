// SQL templates: statement text with control marks that insert arguments and keep or drop text.
#ifndef ODC_SQLTEMPLATE_H
#define ODC_SQLTEMPLATE_H

#include "util/pool.h"

#ifdef __cplusplus
extern "C" {
#endif

// A template is a zero-terminated text. The byte 0xFF starts a mark, the next byte is its code:
//   0xFF 1 n        insert argument n (1-based)
//   0xFF 2 L T n    if test T holds for argument n (level L)
//   0xFF 3 L T n    else-if (level L)
//   0xFF 4 L        else (level L)
//   0xFF 5 L        end of the conditional of level L
// Nested conditionals use different levels.
typedef char SqlTemplate;

#define SQLT_MARK ((char)0xFF)
#define SQLT_INSERT 1
#define SQLT_IF 2
#define SQLT_ELSEIF 3
#define SQLT_ELSE 4
#define SQLT_END 5

// Tests of the if and else-if marks.
#define SQLT_BLANK 1
#define SQLT_NOTBLANK 2
#define SQLT_WILD 3
#define SQLT_NOWILD 4

// Appends the expansion of `tmpl` and a zero byte to the pool's growing object; the caller
// finishes the object (mpl_finish). Arguments are inserted as they are: a caller whose template
// puts an argument between quotes doubles the quotes first. A missing argument (number 0 or
// above `count`) inserts "NULL" and tests as an empty text; a NULL argument inserts nothing.
// Tests 3 and 4 run FWild, which may unescape the argument in place. Always answers 0.
int BuildSQLDynamic(mpl_pool *pool, const SqlTemplate *tmpl, char **args, int count);

// 1 when the text is NULL, empty or only blanks (character 32); else 0.
int FBlank(const char *text);

// 1 when the text holds "_" or "%" as its first character or not preceded by a backslash.
// Otherwise 0, and every backslash that precedes "_" or "%" is removed in place, so an escaped
// name becomes the plain name. NULL answers 0.
int FWild(char *text);

#ifdef __cplusplus
}
#endif

#endif
