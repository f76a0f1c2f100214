// Page preprocessing, the request interpreter of each request, and the process's master interpreter.
#include <itcl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "util/log.h"
#include "util/program.h"
#include "webcfgd/httpd.h"
#include "webcfgd/page.h"

namespace {

// Turns pages with embedded Tcl into scripts and runs them. html_run_preprocessor rewrites a page
// as one script, and execute_tcl runs a script in an interpreter that is deleted afterwards, so
// variables do not carry over between requests. What should outlast a request lives in the master
// interpreter, which the others reach through their "master" command. The engine must be started
// before the first interpreter or conversion, and MST_Reset drops the prepared interpreter
// together with the master.
Tcl_Interp *master = nullptr;
// An interpreter made and initialised while the server was idle, in which nothing has run yet.
Tcl_Interp *prepared = nullptr;
// Set by page_engine_start and used by both conversion functions, so the engine has to be started
// before text is converted.
Tcl_Encoding latin1 = nullptr;
bool engine_started = false;

bool PlainByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         strchr(".<>/:=-+", c) != nullptr;
}

// One html command for the text outside blocks; every byte that Tcl could substitute is octal.
void mpl_tcl(mpl_pool *buffer, const char *text, size_t n) {
  // A lone newline, such as the one after a block that ends its line, produces no output.
  if (n == 0 || (n == 1 && text[0] == '\n')) return;
  mpl_grow(buffer, "html \"", 6);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == 26) continue;
    if ((c >= 1 && c <= 32) || PlainByte(c)) {
      mpl_grow1(buffer, c);
    } else {
      char octal[8];
      // A byte always gives a backslash and three digits, hence the fixed length of 4: '$' becomes
      // \044 and '[' becomes \133.
      snprintf(octal, sizeof octal, "\\%03o", c);
      mpl_grow(buffer, octal, 4);
    }
  }
  mpl_grow(buffer, "\";", 2);
}

// Interpreter clean-up for the master's command record.
void MST_Exit(ClientData data) { Tcl_Free(static_cast<char *>(data)); }

int Mst_MasterCmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  Tcl_Interp *m = *static_cast<Tcl_Interp **>(data);
  if (argc < 2) {
    Tcl_AppendResult(interp, "wrong # args: should be \"", argv[0], " command\"", nullptr);
    return TCL_ERROR;
  }
  // Runs its words as one command in the master. Tcl_Merge quotes each word, so arguments with
  // blanks or brackets arrive unchanged. The master's result is copied back, unless the caller is
  // the master and already holds it.
  Tcl_ResetResult(m);
  char *merged = Tcl_Merge(argc - 1, argv + 1);
  int code = Tcl_Eval(m, merged);
  Tcl_Free(merged);
  if (interp != m) {
    Tcl_SetResult(interp, const_cast<char *>(Tcl_GetStringResult(m)), TCL_VOLATILE);
  }
  return code;
}

}  // namespace

extern "C" {

// Initialises ds itself and returns a pointer into it, so the caller frees ds, and only after the
// last use of the text. A length of -1 means up to the terminator.
char *latin1_to_tcl(const char *text, int length, Tcl_DString *ds) {
  return Tcl_ExternalToUtfDString(latin1, text, length, ds);
}

char *tcl_to_latin1(const char *text, int length, Tcl_DString *ds) {
  return Tcl_UtfToExternalDString(latin1, text, length, ds);
}

void page_engine_start(const char *argv0) {
  if (engine_started) return;
  engine_started = true;
  Tcl_FindExecutable(argv0);
  // Pages and configuration files are Latin-1: every byte must stay one byte on its way through.
  Tcl_SetSystemEncoding(nullptr, "iso8859-1");
  latin1 = Tcl_GetEncoding(nullptr, "iso8859-1");
}

int html_needs_preprocessor(const char *text) { return strstr(text, "<{") != nullptr; }

// Text outside <{ }> becomes html commands and the blocks are copied as code: "Hi<{set x 1}>" and
// a newline give html "Hi";set x 1; and nothing for the newline. The first "}>" ends a block, even
// inside a Tcl string. Returns 1 if a block was seen.
int html_run_preprocessor(mpl_pool *buffer, const char *text) {
  bool seen = false;
  const char *p = text;
  const char *outside = text;
  while (*p != '\0') {
    if (p[0] == '<' && p[1] == '{') {
      mpl_tcl(buffer, outside, p - outside);
      seen = true;
      p += 2;
      while (*p != '\0' && !(p[0] == '}' && p[1] == '>')) {
        if (*p != '\r' && *p != 26) mpl_grow1(buffer, *p);
        ++p;
      }
      // A block that is never closed runs to the end of the page; no text is left for a final html
      // command.
      if (*p == '\0') {
        outside = p;
        break;
      }
      mpl_grow1(buffer, ';');
      p += 2;
      outside = p;
    } else {
      ++p;
    }
  }
  mpl_tcl(buffer, outside, strlen(outside));
  mpl_grow1(buffer, '\0');
  return seen ? 1 : 0;
}

int Tcl_AppInit(Tcl_Interp *interp) {
  if (Tcl_Init(interp) != TCL_OK) return 1;
  if (CFG_Init(interp) != 0) return 1;
  if (LOG_Init(interp) != 0) return 1;
  if (BRK_Init(interp) != 0) return 1;
  if (OS_Init(interp) != 0) return 1;
  if (MISC_Init(interp) != 0) return 1;
  if (Itcl_Init(interp) != TCL_OK) return 1;
  if (MST_Init(interp) != 0) return 1;
  return 0;
}

Tcl_Interp *MST_GetMasterInterp(void) {
  if (master != nullptr) return master;
  page_engine_start("webcfgd");
  Tcl_Interp *interp = Tcl_CreateInterp();
  // Must be set before Tcl_AppInit: MST_Init recognises the master by this pointer and would
  // otherwise call back here without end.
  master = interp;
  if (Tcl_AppInit(interp) == 0) {
    // Relies on MISC_Init having registered "include" and on TCLINCLUDE leading to globals.tcl.
    if (Tcl_Eval(interp, "include globals.tcl") == TCL_OK) {
      Tcl_ResetResult(interp);
      return interp;
    }
    Tcl_DString ds;
    logit(LEVEL_ERROR, "tcl_mst.c", __LINE__, "%s",
          tcl_to_latin1(Tcl_GetStringResult(interp), -1, &ds));
    Tcl_DStringFree(&ds);
  }
  logit(LEVEL_ERROR, "tcl_mst.c", __LINE__, "unable to create master interpreter");
  // Cleared so that a later call tries again instead of returning a deleted interpreter.
  master = nullptr;
  Tcl_DeleteInterp(interp);
  return nullptr;
}

void MST_Reset(void) {
  // The prepared interpreter goes too, because its "master" command holds a pointer to the
  // interpreter deleted below.
  drop_prepared_interp();
  if (master != nullptr) {
    Tcl_Interp *m = master;
    master = nullptr;
    Tcl_DeleteInterp(m);
  }
}

int MST_Init(Tcl_Interp *interp) {
  Tcl_Interp *m = interp == master ? master : MST_GetMasterInterp();
  if (m == nullptr) return 1;
  Tcl_SetVar(interp, "tcl_master", interp == m ? "1" : "0", TCL_GLOBAL_ONLY);
  // Each interpreter gets its own small record, freed by MST_Exit when the command is deleted; the
  // master itself is not freed that way.
  Tcl_Interp **record = reinterpret_cast<Tcl_Interp **>(Tcl_Alloc(sizeof(Tcl_Interp *)));
  *record = m;
  Tcl_CreateCommand(interp, "master", Mst_MasterCmd, record, MST_Exit);
  return 0;
}

int init_tcl(int argc, char **argv) {
  page_engine_start(argv[0]);
  Tcl_Interp *m = MST_GetMasterInterp();
  if (m == nullptr) return -1;
  const char *name = strrchr(argv[0], '/');
  // Only the last path part is kept: "/usr/sbin/webcfgd" becomes "webcfgd". As usual in Tcl, argv
  // and argc leave out the program name.
  Tcl_SetVar(m, "argv0", name != nullptr ? name + 1 : argv[0], TCL_GLOBAL_ONLY);
  char *args = Tcl_Merge(argc - 1, argv + 1);
  Tcl_SetVar(m, "argv", args, TCL_GLOBAL_ONLY);
  Tcl_Free(args);
  char count[16];
  snprintf(count, sizeof count, "%d", argc - 1);
  Tcl_SetVar(m, "argc", count, TCL_GLOBAL_ONLY);
  Tcl_SetVar(m, "tcl_interactive", isatty(0) ? "1" : "0", TCL_GLOBAL_ONLY);
  return 0;
}

void prepare_next_interp(void) {
  // Keeps at most one spare, and needs a master first, since MST_Init would otherwise build one
  // here. A failure is harmless: execute_tcl then makes its own interpreter.
  if (prepared != nullptr || master == nullptr) return;
  Tcl_Interp *interp = Tcl_CreateInterp();
  if (Tcl_AppInit(interp) != 0) {
    Tcl_DeleteInterp(interp);
    return;
  }
  prepared = interp;
}

void drop_prepared_interp(void) {
  if (prepared != nullptr) {
    Tcl_DeleteInterp(prepared);
    prepared = nullptr;
  }
}

int execute_tcl(http_request *r, mpl_pool *out, const char *script) {
  Tcl_Interp *interp = prepared;
  bool ready = interp != nullptr;
  // Taken out of the global before anything runs, so this interpreter cannot serve a second
  // request.
  prepared = nullptr;
  if (!ready) interp = Tcl_CreateInterp();
  // A prepared interpreter has been through Tcl_AppInit already, but WEB_Init is still needed, as
  // it ties the interpreter to this request and output.
  if ((!ready && Tcl_AppInit(interp) != 0) || WEB_Init(interp, r, out) != 0) {
    logit(LEVEL_ERROR, "tcl_mod.c", __LINE__, "unable to initialize app extensions");
    Tcl_DeleteInterp(interp);
    return -1;
  }
  Tcl_DString code;
  latin1_to_tcl(script, -1, &code);
  int rc = Tcl_Eval(interp, Tcl_DStringValue(&code));
  Tcl_DStringFree(&code);
  // Only TCL_ERROR is a failure; a script that ends with "return" still succeeds. The message and
  // line number live in the interpreter, so they are logged before it is deleted.
  if (rc == TCL_ERROR) {
    Tcl_DString text;
    logit(LEVEL_ERROR, "tcl_mod.c", __LINE__, "script error on %s(%d): %s", r->uri,
          Tcl_GetErrorLine(interp), tcl_to_latin1(Tcl_GetStringResult(interp), -1, &text));
    Tcl_DStringFree(&text);
    Tcl_DeleteInterp(interp);
    return -1;
  }
  Tcl_DeleteInterp(interp);
  return 0;
}

}  // extern "C"
