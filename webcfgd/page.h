// The page engine: preprocessing of pages into Tcl, request and master interpreters, and the
// command sets every interpreter gets.
#ifndef WEBCFGD_PAGE_H
#define WEBCFGD_PAGE_H

#include <tcl.h>

#include "util/pool.h"

#ifdef __cplusplus
extern "C" {
#endif

struct http_request;

// True when text holds "<{".
int html_needs_preprocessor(const char *text);
// Turns the page text into one Tcl script, left in buffer as a NUL-terminated growing object;
// true when at least one block was seen.
int html_run_preprocessor(mpl_pool *buffer, const char *text);

// Tcl once per process: the executable, the Latin-1 system encoding. Safe to call again.
void page_engine_start(const char *argv0);
int Tcl_AppInit(Tcl_Interp *interp);
Tcl_Interp *MST_GetMasterInterp(void);
int MST_Init(Tcl_Interp *interp);
// Deletes the master (tests and a clean exit); the next use makes a new one.
void MST_Reset(void);
int init_tcl(int argc, char **argv);
// Makes the next request's interpreter ahead (created, Tcl_Init, command sets; nothing evaluated
// in it), so a request after an idle pause does not wait for it. execute_tcl takes it once.
void prepare_next_interp(void);
void drop_prepared_interp(void);

int WEB_Init(Tcl_Interp *interp, struct http_request *r, mpl_pool *out);
int BRK_Init(Tcl_Interp *interp);
int CFG_Init(Tcl_Interp *interp);
int LOG_Init(Tcl_Interp *interp);
int MISC_Init(Tcl_Interp *interp);
int OS_Init(Tcl_Interp *interp);

// The digest's fixed parts: the key used for an empty string and the multiplier. Stored digests
// depend on both, so they are settings ([Startup] CryptEmptyKey, CryptMultiplier).
extern char cryptpw_empty_key[64];
extern int cryptpw_multiplier;
#define CRYPTPW_DEFAULT_EMPTY_KEY "#"
#define CRYPTPW_DEFAULT_MULTIPLIER 13
// The 21-character digest of text (len bytes) into out (22 bytes).
void cryptpw_digest(const unsigned char *text, size_t len, char out[22]);

// fnsearch: the first existing "element/name" along the colon-separated path, or none; paths of
// 1024 bytes or more are never found.
const char *fnsearch(const char *name, const char *path);

// Latin-1 <-> Tcl's internal UTF-8; results in a Tcl_DString the caller frees.
char *latin1_to_tcl(const char *text, int length, Tcl_DString *ds);
char *tcl_to_latin1(const char *text, int length, Tcl_DString *ds);

#ifdef __cplusplus
}
#endif

#endif
