// The request commands of a request interpreter: html, req, var, escape, forward, needauth, nocache.
#include <ctype.h>
#include <string.h>

#include <string>

#include "util/pool.h"
#include "util/strutil.h"
#include "webcfgd/httpd.h"
#include "webcfgd/httputil.h"
#include "webcfgd/page.h"

namespace {

// Gives the Tcl code of a page commands that read the HTTP request and shape its reply. WEB_Init
// allocates one record and hands it to all the commands as client data; the record only borrows
// the request and the output pool, so both must outlive the last command call. The html command
// alone appends to the pool, while the commands that change the reply leave their work in the
// request's fields and outgoing headers. Tcl strings are UTF-8 and the request's are treated as
// Latin-1, so ToLatin1 and SetLatin1Result convert at the border. A command that fails leaves its
// message in the interpreter and returns TCL_ERROR.
struct WebRecord {
  mpl_pool *out;
  http_request *r;
};

// Tcl_AppendResult adds to what is already in the result, hence the reset first. Its argument list
// is variadic and must end with the null pointer.
void WrongArgs(Tcl_Interp *interp, const char *name, const char *rest) {
  Tcl_ResetResult(interp);
  Tcl_AppendResult(interp, "wrong # args: should be \"", name, "\"", rest, nullptr);
}

// A null text gives an empty result, so callers can pass an unset request field straight through.
// Tcl_DStringResult hands the string over to the interpreter and reinitialises ds, which is why
// there is no Tcl_DStringFree here.
void SetLatin1Result(Tcl_Interp *interp, const char *text) {
  Tcl_DString ds;
  latin1_to_tcl(text != nullptr ? text : "", -1, &ds);
  Tcl_DStringResult(interp, &ds);
}

// The string is built from the converted length, not up to the first zero byte. Callers that go on
// to use c_str() see the text only up to such a byte.
std::string ToLatin1(const char *utf8) {
  Tcl_DString ds;
  tcl_to_latin1(utf8, -1, &ds);
  std::string s(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return s;
}

bool HasLineBreak(const char *text) { return strpbrk(text, "\r\n") != nullptr; }

// Freed with the interpreter, not with any one command, so renaming a command away is harmless.
void WEB_Exit(ClientData data, Tcl_Interp *) { free(data); }

int WEB_HtmlCmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  WebRecord *w = static_cast<WebRecord *>(data);
  if (argc < 2) {
    WrongArgs(interp, argv[0], " ?-escape? args");
    return TCL_ERROR;
  }
  int first = 1;
  bool escape = false;
  // The option counts only as the first argument. With nothing after it the loop does not run and
  // nothing is written.
  if (strcmp(argv[1], "-escape") == 0) {
    escape = true;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    // Arguments are joined by one space, as Tcl's own concat style commands do: "html a b" writes
    // "a b", with no space before the first or after the last.
    if (i > first) mpl_grow1(w->out, ' ');
    std::string text = ToLatin1(argv[i]);
    if (!escape) {
      mpl_grow(w->out, text.data(), text.size());
      continue;
    }
    // Escaping goes byte by byte after the conversion, so "a<b" goes out as "a&lt;b" and bytes
    // without a case of their own are copied unchanged.
    for (char c : text) {
      switch (c) {
        case '<': mpl_grow(w->out, "&lt;", 4); break;
        case '>': mpl_grow(w->out, "&gt;", 4); break;
        case '&': mpl_grow(w->out, "&amp;", 5); break;
        case '"': mpl_grow(w->out, "&quot;", 6); break;
        default: mpl_grow1(w->out, c);
      }
    }
  }
  return TCL_OK;
}

int WEB_ReqCmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  http_request *r = static_cast<WebRecord *>(data)->r;
  // The three-word form, "req header Name", looks up one incoming header. It is handled before the
  // argument count check below, which accepts the two-word form only.
  if (argc == 3) {
    if (strcmp(argv[1], "header") == 0) {
      std::string name = ToLatin1(argv[2]);
      SetLatin1Result(interp, table_get(r->headers_in, name.c_str()));
    }
    return TCL_OK;
  }
  if (argc != 2) {
    WrongArgs(interp, argv[0], " infoVar");
    return TCL_ERROR;
  }
  const char *name = argv[1];
  http_server *s = r->server;
  char number[16];
  // Stays null for a name that matches no branch and for a field the request has not set; both end
  // as an empty result, not as an error.
  const char *value = nullptr;
  if (strcmp(name, "uri") == 0) value = r->uri;
  else if (strcmp(name, "filename") == 0) value = r->filename;
  else if (strcmp(name, "path_info") == 0) value = r->path_info;
  else if (strcmp(name, "args") == 0) value = r->args;
  else if (strcmp(name, "method") == 0) value = r->method;
  else if (strcmp(name, "auth_type") == 0) value = r->auth_type;
  else if (strcmp(name, "auth_user") == 0) value = r->auth_user;
  else if (strcmp(name, "auth_pw") == 0) value = r->auth_pw;
  else if (strcmp(name, "auth_realm") == 0) value = r->realm;
  else if (strcmp(name, "from_ip") == 0) value = r->from_ip;
  else if (strcmp(name, "server_admin") == 0) value = s->server_admin;
  else if (strcmp(name, "server_hostname") == 0) value = s->hostname;
  else if (strcmp(name, "server_realm") == 0) value = s->realm;
  else if (strcmp(name, "server_root") == 0) value = s->root;
  else if (strcmp(name, "server_port") == 0) {
    // The buffer is declared outside the branches because value points into it until the result is
    // set at the end. Sixteen bytes hold the ten digits of the largest 32-bit number and the
    // closing zero.
    snprintf(number, sizeof number, "%u", static_cast<unsigned>(s->port));
    value = number;
  } else if (strcmp(name, "server_secure") == 0) {
    value = s->secure ? "1" : "0";
  } else if (strcmp(name, "headers") == 0) {
    const table_entry *e = reinterpret_cast<const table_entry *>(r->headers_in->elts);
    for (int i = 0; i < r->headers_in->nelts; ++i) {
      Tcl_DString ds;
      // Tcl_AppendElement quotes each name as needed, so the result is a proper Tcl list. It
      // copies the text, so ds can be freed at once. A header that occurs twice in the table is
      // listed twice.
      Tcl_AppendElement(interp, latin1_to_tcl(e[i].key, -1, &ds));
      Tcl_DStringFree(&ds);
    }
    return TCL_OK;
  }
  SetLatin1Result(interp, value);
  return TCL_OK;
}

// Walks the raw query string one "&" part at a time and decodes only the value of the first part
// whose name matches, ignoring case. With the arguments "a=1&Name=x%20y+z", "var name" skips "a=1"
// and returns "x y z". The default, empty if not given, is returned when the parameter is absent,
// has an empty value or is badly encoded.
int WEB_VarCmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  http_request *r = static_cast<WebRecord *>(data)->r;
  if (argc != 2 && argc != 3) {
    WrongArgs(interp, argv[0], " varName ?defaultvalue?");
    return TCL_ERROR;
  }
  const char *dflt = argc == 3 ? argv[2] : "";
  std::string name = ToLatin1(argv[1]);
  const char *p = r->args;
  if (p == nullptr || name.empty()) {
    Tcl_SetResult(interp, const_cast<char *>(dflt), TCL_VOLATILE);
    return TCL_OK;
  }
  while (*p != '\0') {
    while (*p == '&') ++p;
    if (*p == '\0') break;
    // Requiring "=" right after the name keeps "id" from matching "idx=1"; a part without "="
    // never matches. Names are compared undecoded, so a percent-encoded name in the query is not
    // found.
    if (strnicmp(p, name.c_str(), name.size()) == 0 && p[name.size()] == '=') {
      const char *start = p + name.size() + 1;
      size_t n = strcspn(start, "&");
      // Decoded with its length: a %00 stays in the value for the page to see (and refuse),
      // instead of cutting it short.
      std::string value;
      bool is_malformed = false;
      for (size_t i = 0; i < n; ++i) {
        char c = start[i];
        if (c == '+') {
          c = ' ';
        } else if (c == '%') {
          // Both digits must lie inside this value. In "%41" n is 3 and 0 + 2 < 3 holds, so the
          // byte becomes "A"; in "%4" n is 2 and the escape is malformed, even if another
          // parameter follows.
          if (i + 2 < n && isxdigit(static_cast<unsigned char>(start[i + 1])) &&
              isxdigit(static_cast<unsigned char>(start[i + 2]))) {
            c = x2c(start + i + 1);
            // Skips the two digits; the loop's own step moves past the percent sign.
            i += 2;
          } else {
            is_malformed = true;
          }
        }
        value += c;
      }
      // One bad escape discards the whole value, so the page gets its default and not a
      // half-decoded text.
      if (is_malformed || value.empty()) {
        Tcl_SetResult(interp, const_cast<char *>(dflt), TCL_VOLATILE);
      } else {
        Tcl_DString ds;
        latin1_to_tcl(value.data(), static_cast<int>(value.size()), &ds);
        Tcl_DStringResult(interp, &ds);
      }
      return TCL_OK;
    }
    // Moves to the next "&" or to the closing zero; the inner loop above then skips the
    // separators, so empty parts as in "a=1&&b=2" do no harm.
    p += strcspn(p, "&");
  }
  Tcl_SetResult(interp, const_cast<char *>(dflt), TCL_VOLATILE);
  return TCL_OK;
}

int WEB_EscapeCmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  http_request *r = static_cast<WebRecord *>(data)->r;
  if (argc != 2) {
    WrongArgs(interp, argv[0], " string");
    return TCL_ERROR;
  }
  // The escaped text belongs to the request's pool, so TCL_VOLATILE makes Tcl take its own copy.
  Tcl_SetResult(interp, escape_uri(r->pool, argv[1]), TCL_VOLATILE);
  return TCL_OK;
}

// Has three forms: "-url" answers with a redirect, "-type" sets the content type, and a lone path
// is only stored in forward_path for the caller of the page. The options are tested first, so
// "forward -url" without a value is an error and not a path named "-url".
int WEB_ForwardCmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  http_request *r = static_cast<WebRecord *>(data)->r;
  if (argc >= 2 && strcmp(argv[1], "-url") == 0) {
    if (argc != 3) {
      Tcl_SetResult(interp, const_cast<char *>("wrong # args: should be \"path\""), TCL_STATIC);
      return TCL_ERROR;
    }
    // A line break would let page input write headers of its own.
    if (HasLineBreak(argv[2])) {
      Tcl_SetResult(interp, const_cast<char *>("line break in forward url"), TCL_STATIC);
      return TCL_ERROR;
    }
    table_set(r->headers_out, "Location", ToLatin1(argv[2]).c_str());
    r->status = 302;
    return TCL_OK;
  }
  if (argc >= 2 && strcmp(argv[1], "-type") == 0) {
    if (argc != 3) {
      Tcl_SetResult(interp, const_cast<char *>("wrong # args: should be \"type\""), TCL_STATIC);
      return TCL_ERROR;
    }
    if (HasLineBreak(argv[2])) {
      Tcl_SetResult(interp, const_cast<char *>("line break in forward type"), TCL_STATIC);
      return TCL_ERROR;
    }
    // ToLatin1 returns a temporary that ends with this statement, so the text is copied into the
    // request's pool to live as long as the request. The forward path and the realm are stored in
    // the same way.
    r->content_type = pstrdup(r->pool, ToLatin1(argv[2]).c_str());
    return TCL_OK;
  }
  if (argc != 2) {
    WrongArgs(interp, argv[0], " ?-url? path");
    return TCL_ERROR;
  }
  r->forward_path = pstrdup(r->pool, ToLatin1(argv[1]).c_str());
  return TCL_OK;
}

int WEB_NeedAuthCmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) {
  http_request *r = static_cast<WebRecord *>(data)->r;
  if (argc > 2) {
    WrongArgs(interp, argv[0], " ?realm?");
    return TCL_ERROR;
  }
  if (argc == 2) {
    if (HasLineBreak(argv[1])) {
      Tcl_SetResult(interp, const_cast<char *>("line break in realm"), TCL_STATIC);
      return TCL_ERROR;
    }
    // Stored before note_basic_auth_failure is called, so that the call already finds the new
    // realm in the request. Without an argument the request keeps the realm it has.
    r->realm = pstrdup(r->pool, ToLatin1(argv[1]).c_str());
  }
  note_basic_auth_failure(r);
  r->status = 401;
  return TCL_OK;
}

int WEB_NoCacheCmd(ClientData data, Tcl_Interp *, int, const char *[]) {
  http_request *r = static_cast<WebRecord *>(data)->r;
  r->no_cache = 1;
  table_set(r->headers_out, "Pragma", "no-cache");
  return TCL_OK;
}

}  // namespace

extern "C" int WEB_Init(Tcl_Interp *interp, http_request *r, mpl_pool *out) {
  WebRecord *w = static_cast<WebRecord *>(s_alloc(1, sizeof(WebRecord)));
  w->out = out;
  w->r = r;
  // This callback is the record's only release; the commands below are created with a null delete
  // procedure, since a release for each would free the shared record several times.
  Tcl_CallWhenDeleted(interp, WEB_Exit, w);
  Tcl_CreateCommand(interp, "html", WEB_HtmlCmd, w, nullptr);
  Tcl_CreateCommand(interp, "req", WEB_ReqCmd, w, nullptr);
  Tcl_CreateCommand(interp, "var", WEB_VarCmd, w, nullptr);
  Tcl_CreateCommand(interp, "escape", WEB_EscapeCmd, w, nullptr);
  Tcl_CreateCommand(interp, "forward", WEB_ForwardCmd, w, nullptr);
  Tcl_CreateCommand(interp, "needauth", WEB_NeedAuthCmd, w, nullptr);
  Tcl_CreateCommand(interp, "nocache", WEB_NoCacheCmd, w, nullptr);
  return 0;
}
