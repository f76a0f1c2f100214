// Text helpers of the HTTP core: dates, path cleaning, words, URL and HTML escapes, base64, the
// machine's own name.
#ifndef WEBCFGD_HTTPUTIL_H
#define WEBCFGD_HTTPUTIL_H

#include <time.h>

#include "webcfgd/alloc.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char month_snames[12][4];

char *gm_timestr_822(pool *p, time_t t);
// True when the date text is at or after the broken-down GMT time of a file.
int later_than(const struct tm *lms, const char *ims);
int find_month(const char *mon);
void getparents(char *name);
void no2slash(char *name);
char *make_full_path(pool *p, const char *dir, const char *file);
char *make_dirstr(pool *p, const char *path, int n);
char *getword(pool *p, const char **line, char stop);
char *getword_nulls(pool *p, const char **line, char stop);
char *getword_conf(pool *p, const char **line);
void plustospace(char *text);
void spacetoplus(char *text);
char x2c(const char *what);
int unescape_url(char *url);
char *escape_uri(pool *p, const char *text);
void escape_url(char *url);
char *escape_html(pool *p, const char *text);
int ind(const char *text, char c);
int rind(const char *text, char c);
char *get_local_host(pool *p);
char *uudecode(pool *p, const char *bufcoded);

#ifdef __cplusplus
}
#endif

#endif
