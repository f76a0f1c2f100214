// HTTP/1.0 for the web configurator: reading one request, choosing page, script or file, Basic
// credentials for the pages, and the response header and error pages.
#include "webcfgd/httpd.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "util/log.h"
#include "util/pool.h"
#include "util/strutil.h"
#include "webcfgd/httputil.h"
#include "webcfgd/page.h"

extern "C" {

// Turns one HTTP request on a stream into a response on the same stream. read_request parses the
// request line and headers into an http_request, route_request resolves the URI to a file under
// the root and reads a posted body, and do_tcl or do_get sends the answer. A refusal travels as a
// status, for which send_error_response writes the page. scan_request_head judges a head still in
// memory by the same bounds, so its limits and those of read_request and get_mime_headers must
// change together.
const char response_codes[] = " 200 302 304 400 401 403 404 500 503 501 502 413 414 408 505 ";

// Rows follow response_codes, as do those of response_titles: a new status goes into all three at
// the same position, or responses carry the wrong text.
const char *const status_lines[] = {
    "200 OK",           "302 Object Moved",     "304 Not Modified",    "400 Bad Request",
    "401 Unauthorized", "403 Forbidden",        "404 Not found",       "500 Server error",
    "503 Out of resources", "501 Not Implemented", "502 Bad Gateway",
    "413 Request Entity Too Large", "414 Request-URI Too Long", "408 Request Time-out",
    "505 HTTP Version not supported"};

const char *const response_titles[] = {
    "200 OK",        "Document moved", "304 Not Modified", "Bad Request",
    "Authorization Required", "Forbidden", "File Not found", "Server Error",
    "Out of resources", "Method not implemented", "Bad Gateway", "Request Entity Too Large",
    "Request-URI Too Long", "Request Time-out", "HTTP Version not supported"};

// Searched from the top for an exact match, case included, without the dot. The pair of none ends
// the search and must stay last.
const char *const g_extension_type_pairs[][2] = {
    {"html", "text/html"}, {"htm", "text/html"}, {"txt", "text/plain"}, {"text", "text/plain"},
    {"gif", "image/gif"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"jpe", "image/jpeg"},
    {"tiff", "image/tiff"}, {"tif", "image/tiff"}, {"bmp", "image/x-MS-bmp"},
    {"rgb", "image/x-rgb"}, {"ppm", "image/x-portable-pixmap"},
    {"pgm", "image/x-portable-graymap"}, {"pbm", "image/x-portable-bitmap"},
    {"pnm", "image/x-portable-anymap"}, {"xwd", "image/x-xwindowdump"},
    {"xpm", "image/x-xpixmap"}, {"xbm", "image/x-xbitmap"}, {"ras", "image/x-cmu-raster"},
    {"ief", "image/ief"}, {"wav", "audio/x-wav"}, {"au", "audio/basic"}, {"snd", "audio/basic"},
    {"aif", "audio/x-aiff"}, {"aiff", "audio/x-aiff"}, {"aifc", "audio/x-aiff"},
    {"ai", "application/postscript"}, {"eps", "application/postscript"},
    {"ps", "application/postscript"}, {"exe", "application/octet-stream"},
    {"bin", "application/octet-stream"}, {"zip", "application/x-zip-compressed"},
    {"gz", "application/x-gzip"}, {"Z", "application/x-compress"},
    {"pac", "application/x-ns-proxy-autoconfig"}, {"js", "application/x-javascript"},
    {"ls", "application/x-javascript"}, {"mocha", "application/x-javascript"},
    {"tcl", "application/x-tcl"}, {"sh", "application/x-sh"}, {"csh", "application/x-csh"},
    {"cpio", "application/x-cpio"}, {"gtar", "application/x-gtar"}, {"tar", "application/x-tar"},
    {"shar", "application/x-shar"}, {"sit", "application/x-stuffit"},
    {"hqx", "application/mac-binhex40"}, {"fif", "application/fractals"},
    {"texi", "application/x-texinfo"}, {"texinfo", "application/x-texinfo"},
    {"dvi", "application/x-dvi"}, {"latex", "application/x-latex"}, {"tex", "application/x-tex"},
    {"rtf", "application/rtf"}, {"mpeg", "video/mpeg"}, {"mpg", "video/mpeg"},
    {"mpe", "video/mpeg"}, {"qt", "video/quicktime"}, {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"}, {nullptr, nullptr}};

}  // extern "C"

namespace {

// Takes off every trailing CR and LF, so a line made of line ends alone becomes empty, which the
// callers read as "nothing here" or "end of the headers".
void StripLineEnd(char *line) {
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
}

// The host of a full URI names this server when it is the server's name or its listening address.
bool IsThisServer(http_server *s, const char *host) {
  if (stricmp(host, s->hostname) == 0) return true;
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &s->addr.sin_addr, dotted, sizeof dotted);
  if (strcmp(host, dotted) == 0) return true;
  // "localhost" counts just for a server that listens on 127.0.0.1.
  return s->addr.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && stricmp(host, "localhost") == 0;
}

void parse_uri(http_request *r, const char *uri) {
  const char *s = uri;
  while (isalnum(static_cast<unsigned char>(*s)) || *s == '+' || *s == '-' || *s == '.') ++s;
  if (s != uri && *s == ':') {
    r->proxyreq = 1;
    r->uri = pstrdup(r->pool, uri);
    r->args = nullptr;
    return;
  }
  const char *q = strchr(uri, '?');
  if (q == nullptr) {
    r->uri = pstrdup(r->pool, uri);
    r->args = nullptr;
    return;
  }
  r->uri = pstrndup(r->pool, uri, q - uri);
  while (*q == '?') ++q;
  r->args = *q != '\0' ? pstrdup(r->pool, q) : nullptr;
}

void check_hostalias(http_request *r, const char *uri_in, const char **uri_out) {
  // "http://host[:port]/rest"
  const char *host = uri_in + 7;
  size_t hostlen = strcspn(host, ":/");
  const char *after = host + hostlen;
  long port = 80;
  if (*after == ':') {
    port = strtol(after + 1, nullptr, 10);
    // Skips the port up to the next '/'. Without one the rest is empty, which route_request takes
    // as "/index.html".
    after += 1 + strcspn(after + 1, "/");
  }
  char *hostname = pstrndup(r->pool, host, hostlen);
  if (port == r->server->port && IsThisServer(r->server, hostname)) {
    r->hostname = hostname;
    r->hostlen = static_cast<int>(after - uri_in);
    *uri_out = after;
  }
}

// A Content-length that is only digits and fits; -1 otherwise.
long parse_length(const char *text);

// Reads the header lines into headers_in; 0, 400 when the bounds are passed or the framing is
// doubtful (a blank before a colon, a repeated or malformed Content-length, two Authorization
// headers), 501 for a Transfer-Encoding (nothing here decodes one). Bodies are framed by one
// clear length or not at all, so that no two readers of the request can disagree on its end.
int get_mime_headers(http_request *r) {
  // One byte more than a line keeps: bgets holds a CR until it sees whether an LF follows.
  char line[MAX_HEADER_LINE + 1];
  long total = 0;
  int count = 0;
  int lengths = 0, authorizations = 0, bad = 0;
  bool is_encoded = false;
  for (;;) {
    int n = bgets(line, sizeof line, r->stream);
    if (n <= 0) break;
    // n includes the LF but not a CR dropped before it, the same length scan_request_head adds up.
    total += n;
    StripLineEnd(line);
    if (line[0] == '\0') break;
    // Passing a bound ends the reading at once. The framing checks below just note their result
    // and read on, so headers_in is complete when the error page looks into it.
    if (++count > MAX_HEADER_COUNT || total > MAX_HEADER_BYTES) return 400;
    char *colon = strchr(line, ':');
    if (colon == nullptr) continue;
    if (colon > line && (colon[-1] == ' ' || colon[-1] == '\t')) bad = 400;
    *colon = '\0';
    char *value = colon + 1;
    while (*value == ' ' || *value == '\t') ++value;
    char *name = line;
    while (*name == ' ' || *name == '\t') ++name;
    char *name_end = name + strlen(name);
    while (name_end > name && (name_end[-1] == ' ' || name_end[-1] == '\t')) --name_end;
    // Compared without the blanks around it, so a name with a leading blank counts as a
    // Content-length too; the table keeps the name as it was sent.
    std::string trimmed(name, static_cast<size_t>(name_end - name));
    if (stricmp(trimmed.c_str(), "Content-length") == 0) {
      // Even two equal lengths are refused: merged into the table they would read "5, 5", which is
      // no number.
      if (++lengths > 1 || parse_length(value) < 0) bad = 400;
    } else if (stricmp(trimmed.c_str(), "Authorization") == 0) {
      if (++authorizations > 1) bad = 400;
    } else if (stricmp(trimmed.c_str(), "Transfer-Encoding") == 0) {
      is_encoded = true;
    }
    table_merge(r->headers_in, line, value);
  }
  // A framing fault outranks the 501 for an encoding.
  if (bad != 0) return bad;
  return is_encoded ? 501 : 0;
}

// Looks for the dot in the last component alone: "/a.b/c" has no extension, "/a/x.tar.gz" has "gz"
// and "x." has an empty one. The answer points into filename and lives as long as it does.
const char *extension_of(const char *filename) {
  const char *base = strrchr(filename, '/');
  base = base == nullptr ? filename : base + 1;
  const char *dot = strrchr(base, '.');
  return dot == nullptr ? nullptr : dot + 1;
}

// Compares the URI with each item of a colon-separated list. The '/' behind the item is required:
// "/scripts" matches "/scripts/x", but neither "/scripts2/x" nor "/scripts" itself.
bool is_script_uri(http_request *r) {
  const char *dirs = r->server->script_directories;
  if (dirs == nullptr) return false;
  const char *p = dirs;
  for (;;) {
    size_t n = strcspn(p, ":");
    if (strncmp(r->uri, p, n) == 0 && r->uri[n] == '/') return true;
    if (p[n] == '\0') return false;
    p += n + 1;
  }
}

// Allows blanks around the digits and nothing else: " 42 " is 42, while "+5", "4 2" and an empty
// text are -1. Refusing signs keeps the result from being negative except for -1.
long parse_length(const char *text) {
  while (*text == ' ' || *text == '\t') ++text;
  if (!isdigit(static_cast<unsigned char>(*text))) return -1;
  long value = 0;
  for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
    // Tested before the multiplication: up to this value, ten times it plus a digit of 9 still
    // fits a long, so the sum cannot overflow.
    if (value > (LONG_MAX - 9) / 10) return -1;
    value = value * 10 + (*text - '0');
  }
  while (*text == ' ' || *text == '\t') ++text;
  return *text == '\0' ? value : -1;
}

}  // namespace

extern "C" {

}  // extern "C"

namespace {

// The kernel's name for an open descriptor's file (links resolved); its length, or -1.
ssize_t DescriptorPath(int fd, char *resolved) {
  char link[32] = "/proc/self/fd/";
  char digits[16];
  int n = 0;
  // Collects the digits lowest first, to be copied backwards below. The test for n == 0 makes
  // descriptor 0 yield "0" and not an empty name.
  for (unsigned v = static_cast<unsigned>(fd); n == 0 || v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  size_t at = strlen(link);
  while (n > 0) link[at++] = digits[--n];
  link[at] = '\0';
  // readlink writes no NUL and may fill PATH_MAX bytes, so the caller's buffer needs PATH_MAX + 1.
  ssize_t length = readlink(link, resolved, PATH_MAX);
  // Pipes and sockets have names such as "pipe:[7]"; without a leading '/' it is no path to
  // compare.
  if (length <= 0 || resolved[0] != '/') return -1;
  resolved[length] = '\0';
  return length;
}

// Compares resolved paths as text but insists on a component border: the root "/srv/www" takes in
// "/srv/www/a" and not "/srv/www2". The last test serves a root that ends in '/', where the border
// already lies within the prefix.
bool IsUnderRoot(http_request *r, const char *resolved) {
  const char *root = r->server->root_resolved;
  size_t n = strlen(root);
  return strncmp(resolved, root, n) == 0 &&
         (resolved[n] == '\0' || resolved[n] == '/' || (n > 0 && root[n - 1] == '/'));
}

// Opens the request's file beneath the root folder in one call: the kernel refuses any path that
// would leave the folder, so the file needs no look afterwards. Answers -1 where the kernel did
// not open it (an absolute link, a kernel without openat2, any failure), leaving the decision to
// the open and the check of the file as opened.
int OpenBeneathRoot(http_request *r) {
  const http_server *s = r->server;
  if (s->root_fd < 0 || s->root_resolved == nullptr) return -1;
  size_t n = strlen(s->root);
  // The file name is built from the configured root, not the resolved one, so that text is cut off
  // to get a path relative to root_fd.
  if (strncmp(r->filename, s->root, n) != 0) return -1;
  const char *relative = r->filename + n;
  while (*relative == '/') ++relative;
  if (*relative == '\0') return -1;
  open_how how{};
  // The name may have come to mean something else since the stat. O_NONBLOCK keeps the open of a
  // FIFO from waiting for a writer, and O_NOCTTY keeps a terminal from becoming the controlling
  // one.
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, s->root_fd, relative, &how, sizeof how);
  return fd >= 0 ? static_cast<int>(fd) : -1;
}

// True when the open file lies inside the server's root.
bool DescriptorInRoot(http_request *r, int fd) {
  char resolved[PATH_MAX + 1];
  if (r->server->root_resolved == nullptr || DescriptorPath(fd, resolved) < 0) return false;
  return IsUnderRoot(r, resolved);
}

}  // namespace

extern "C" {

// Answers 0 whenever it cannot tell: without a resolved root, or when the path leads to nothing.
int path_in_root(http_request *r, const char *path) {
  const char *root = r->server->root_resolved;
  if (root == nullptr) return 0;
  // The kernel names what the path leads to, links and all, in three calls however deep the path
  // lies (realpath looks at every component).
  char resolved[PATH_MAX + 1];
  ssize_t length = -1;
  // O_PATH names the file without opening it for reading, so a file the server may not read can
  // still be located, and a FIFO or device is not touched.
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    length = DescriptorPath(fd, resolved);
    close(fd);
  }
  // Reached when the open failed or /proc gave no name; realpath then resolves the path in its own
  // way.
  if (length <= 0) {
    char *slow = realpath(path, nullptr);
    if (slow == nullptr) return 0;
    snprintf(resolved, sizeof resolved, "%s", slow);
    free(slow);
  }
  return IsUnderRoot(r, resolved) ? 1 : 0;
}

// Makes a request line fit for the log: "GET /a?user=x&y HTTP/1.0" becomes "GET /a?user=*&*
// HTTP/1.0". The result is in the pool; none gives an empty text, and a line without a blank is
// copied unchanged.
char *masked_request_line(pool *p, const char *line) {
  if (line == nullptr) return pstrdup(p, "");
  std::string text = line;
  // The protocol is the last word when it looks like one; everything between the method and it
  // is the target, however many blanks it holds.
  size_t target = text.find(' ');
  if (target == std::string::npos) return pstrdup(p, line);
  ++target;
  size_t last_blank = text.rfind(' ');
  // The blank must lie at or after the start of the target; in "GET HTTP/1.0" the one blank
  // follows the method, so the rest counts as target and not as protocol.
  size_t target_end = last_blank >= target && text.compare(last_blank + 1, 5, "HTTP/") == 0
                          ? last_blank
                          : text.size();
  std::string masked = text.substr(0, target);
  std::string uri = text.substr(target, target_end - target);
  // An absolute URI's user:password@ never reaches the log.
  size_t scheme = uri.find("://");
  size_t query = uri.find('?');
  // A "://" behind the '?' belongs to an argument and starts no authority.
  if (scheme != std::string::npos && (query == std::string::npos || scheme < query)) {
    size_t authority = scheme + 3;
    size_t authority_end = uri.find_first_of("/?", authority);
    if (authority_end == std::string::npos) authority_end = uri.size();
    size_t at = uri.rfind('@', authority_end - 1);
    if (at != std::string::npos && at >= authority && at < authority_end) {
      uri.replace(authority, at - authority, "*");
      // The replacement has moved the text behind it, so the old offset no longer fits.
      query = uri.find('?');
    }
  }
  if (query == std::string::npos) {
    masked += uri;
  } else {
    masked += uri.substr(0, query + 1);
    // Every item of the query shows its name only: "name=*", or "*" for an item without one.
    size_t s = query + 1;
    while (s <= uri.size()) {
      // A blank ends an item just as '&' does and is copied, so words after a blank inside the
      // query are masked too.
      size_t stop = uri.find_first_of("& ", s);
      if (stop == std::string::npos) stop = uri.size();
      size_t eq = uri.find('=', s);
      if (eq != std::string::npos && eq < stop) {
        masked += uri.substr(s, eq + 1 - s) + "*";
      } else if (stop > s) {
        masked += "*";
      }
      if (stop >= uri.size()) break;
      masked += uri[stop];
      s = stop + 1;
    }
  }
  masked += text.substr(target_end);
  return pstrdup(p, masked.c_str());
}

// Judges the head received so far without consuming it. RQ_MORE asks for more bytes, RQ_WHOLE sets
// *head_end to the offset where the body starts, and RQ_BAD names its cause. No state is kept
// between calls, so the caller passes the data from its first byte each time.
rq_scan scan_request_head(const char *data, size_t n, size_t *head_end, const char **cause) {
  *head_end = 0;
  *cause = nullptr;
  const char *lf = static_cast<const char *>(memchr(data, '\n', n));
  // Stored length of a line as bgets keeps it: through its LF, less a CR right before the LF.
  auto stored = [](const char *begin, const char *end_lf) {
    size_t length = static_cast<size_t>(end_lf - begin) + 1;
    // "ab\r\n" and "ab\n" both count 3.
    return end_lf > begin && end_lf[-1] == '\r' ? length - 1 : length;
  };
  if (lf == nullptr) {
    if (memchr(data, '\0', n) != nullptr) {
      *cause = "NUL byte in the request line";
      return RQ_BAD;
    }
    // Even with a CR before it, the LF would have come by now.
    return n >= MAX_REQUEST_LINE ? RQ_TOO_LONG : RQ_MORE;
  }
  if (memchr(data, '\0', static_cast<size_t>(lf - data)) != nullptr) {
    *cause = "NUL byte in the request line";
    return RQ_BAD;
  }
  if (stored(data, lf) > MAX_REQUEST_LINE - 1) return RQ_TOO_LONG;
  // The line as read_request sees it: line ends removed, then split at runs of blanks.
  const char *end = lf;
  while (end > data && (end[-1] == '\r' || end[-1] == '\n')) --end;
  // Just line ends: read_request answers none for such a line.
  if (end == data) return RQ_EMPTY;
  const char *p = data;
  // Steps over method and target with the blanks behind them, leaving p at the protocol. "GET /a
  // HTTP/1.0" stops at 'H'; "GET /a" and "GET /a " both reach the end.
  for (int word = 0; word < 2; ++word) {
    while (p < end && *p != ' ') ++p;
    while (p < end && *p == ' ') ++p;
  }
  if (p == end) {  // no protocol: HTTP/0.9, which has no headers
    *head_end = static_cast<size_t>(lf - data) + 1;
    return RQ_WHOLE;
  }
  const char *line = lf + 1;
  const char *limit = data + n;
  long total = 0;
  int count = 0;
  for (;;) {
    const char *next = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(limit - line)));
    if (next == nullptr) {
      // The unfinished line is held to the bounds as it grows, so a line that never ends is
      // refused as soon as it is too long instead of asking for more for ever.
      size_t partial = static_cast<size_t>(limit - line);
      if (memchr(line, '\0', partial) != nullptr) {
        *cause = "NUL byte in a header line";
        return RQ_BAD;
      }
      if (partial >= MAX_HEADER_LINE) {
        *cause = "header line over 8190 bytes";
        return RQ_BAD;
      }
      // total holds finished lines only, so the waiting part is added for the test and not kept;
      // it is counted once its LF is in.
      if (total + static_cast<long>(partial) > MAX_HEADER_BYTES) {
        *cause = "headers over 65536 bytes";
        return RQ_BAD;
      }
      return RQ_MORE;
    }
    // A header line is read as text: from a NUL on it would read shorter, even as the empty line
    // that ends the headers.
    if (memchr(line, '\0', static_cast<size_t>(next - line)) != nullptr) {
      *cause = "NUL byte in a header line";
      return RQ_BAD;
    }
    size_t length = stored(line, next);
    // A longer line would be read in pieces, and a piece could pass for the end of the headers.
    if (length > MAX_HEADER_LINE - 1) {
      *cause = "header line over 8190 bytes";
      return RQ_BAD;
    }
    total += static_cast<long>(length);
    const char *content_end = next;
    while (content_end > line && (content_end[-1] == '\r' || content_end[-1] == '\n')) --content_end;
    // Tested before the count and size bounds, so the closing empty line is not refused by them;
    // get_mime_headers leaves its loop at the same point.
    if (content_end == line) {
      *head_end = static_cast<size_t>(next - data) + 1;
      return RQ_WHOLE;
    }
    // Lines without a colon count as well, as they do in get_mime_headers.
    if (++count > MAX_HEADER_COUNT) {
      *cause = "over 100 header lines";
      return RQ_BAD;
    }
    if (total > MAX_HEADER_BYTES) {
      *cause = "headers over 65536 bytes";
      return RQ_BAD;
    }
    line = next + 1;
  }
}

// The request itself lies in the stream's pool, its strings and tables in a new sub-pool of the
// server's. Destroying r->pool thus releases what the request gathered, while r stays readable
// until the stream's pool goes. pcalloc zeroes the fields not set here, which later code reads as
// none.
http_request *create_request(http_server *server, bstream *stream) {
  http_request *r = static_cast<http_request *>(pcalloc(stream->pool, sizeof(http_request)));
  r->pool = make_sub_pool(server->pool);
  r->stream = stream;
  r->server = server;
  r->status = 200;
  r->headers_in = make_table(r->pool, 50);
  r->headers_out = make_table(r->pool, 5);
  r->err_headers_out = make_table(r->pool, 5);
  // 0 is a valid descriptor, so "no file open" needs -1.
  r->file_fd = -1;
  r->realm = server->realm;
  r->auth_type = "None";
  r->auth_user = pstrdup(r->pool, "anonymous");
  r->auth_pw = pstrdup(r->pool, "");
  return r;
}

// Answers none when no line came or the line is empty, after destroying the request's pool. A
// request that breaks a rule is still answered, with the refusal in r->status, and route_request
// turns it away because that is not 200.
http_request *read_request(http_server *server, bstream *stream) {
  http_request *r = create_request(server, stream);
  char line[MAX_REQUEST_LINE + 1];
  int n = bgets(line, sizeof line, stream);
  if (n <= 0) {
    destroy_pool(r->pool);
    return nullptr;
  }
  StripLineEnd(line);
  if (line[0] == '\0') {
    destroy_pool(r->pool);
    return nullptr;
  }
  r->the_request = pstrdup(r->pool, line);
  const char *cursor = line;
  r->method = getword(r->pool, &cursor, ' ');
  char *uri = getword(r->pool, &cursor, ' ');
  // No third word means HTTP/0.9. The flag skips the header lines here and the response header in
  // the send functions.
  if (*cursor == '\0') {
    r->assbackwards = 1;
    r->protocol = pstrdup(r->pool, "HTTP/0.9");
  } else {
    r->protocol = pstrdup(r->pool, cursor);
  }
  int major = 0, minor = 0;
  // "HTTP/1.1" becomes 1 * 1000 + 1 = 1001; a protocol that does not parse counts as 1000.
  r->proto_num = sscanf(r->protocol, "HTTP/%d.%d", &major, &minor) == 2 ? major * 1000 + minor : 1000;
  bool is_known_protocol = r->assbackwards || strcmp(r->protocol, "HTTP/1.0") == 0 ||
                           strcmp(r->protocol, "HTTP/1.1") == 0;

  const char *effective = uri;
  if (strncmp(uri, "http://", 7) == 0) check_hostalias(r, uri, &effective);
  parse_uri(r, effective);

  if (!r->assbackwards) {
    int bad = get_mime_headers(r);
    if (bad != 0) r->status = bad;
  }
  // Set after the headers are read, so it replaces a 400 or 501 found in them.
  if (!is_known_protocol) r->status = 505;
  // The host of an absolute URI, set by check_hostalias, goes before the Host header.
  if (r->hostname == nullptr) {
    const char *host = table_get(r->headers_in, "Host");
    if (host != nullptr) r->hostname = pstrdup(r->pool, host);
  }
  if (r->hostname != nullptr) {
    // Cuts the port first and then one closing dot, so "box.:8080" ends as "box"; the other way
    // round the dot would stay.
    char *colon = strchr(r->hostname, ':');
    if (colon != nullptr) *colon = '\0';
    size_t len = strlen(r->hostname);
    if (len > 0 && r->hostname[len - 1] == '.') r->hostname[len - 1] = '\0';
  }
  // HEAD travels as a GET with header_only set, so routing needs no case for it and the senders
  // just leave out the body.
  if (strcmp(r->method, "HEAD") == 0) {
    r->header_only = 1;
    r->method_number = M_GET;
  } else if (strcmp(r->method, "GET") == 0) {
    r->method_number = M_GET;
  } else if (strcmp(r->method, "POST") == 0) {
    r->method_number = M_POST;
  } else if (strcmp(r->method, "PUT") == 0) {
    r->method_number = M_PUT;
  } else if (strcmp(r->method, "DELETE") == 0) {
    r->method_number = M_DELETE;
  } else if (strcmp(r->method, "CONNECT") == 0) {
    r->method_number = M_CONNECT;
  } else {
    r->method_number = M_INVALID;
  }
  return r;
}

// Turns the place of the code in response_codes into a table row: "302" stands at offset 5, and 5
// / 4 is row 1. Blanks between the codes keep a three-digit number from matching across two of
// them. An unlisted status gives row 0.
int index_of_response(int status) {
  char code[8];
  snprintf(code, sizeof code, "%3d", status);
  const char *pos = strstr(response_codes, code);
  if (pos == nullptr || status < 100 || status > 999) return 0;
  return static_cast<int>((pos - response_codes) / 4);
}

void set_content_length(http_request *r, long length) {
  char buf[32];
  snprintf(buf, sizeof buf, "%ld", length);
  table_set(r->headers_out, "Content-length", buf);
}

// Sets the header in either case, then answers 304 when the client's date satisfies later_than, or
// 0 when the document is to be sent. The file time is broken down as GMT, the zone HTTP dates use.
int set_last_modified(http_request *r, time_t mtime) {
  table_set(r->headers_out, "Last-modified", gm_timestr_822(r->pool, mtime));
  const char *ims = table_get(r->headers_in, "If-modified-since");
  if (ims != nullptr) {
    struct tm tms;
    gmtime_r(&mtime, &tms);
    if (later_than(&tms, ims)) return 304;
  }
  return 0;
}

// Leaves content_type as it was when there is no extension or the table does not list it; if that
// is none, send_http_header falls back to "text/plain".
void figure_content_type(http_request *r) {
  const char *ext = extension_of(r->filename);
  if (ext == nullptr) return;
  for (int i = 0; g_extension_type_pairs[i][0] != nullptr; ++i) {
    if (strcmp(g_extension_type_pairs[i][0], ext) == 0) {
      r->content_type = g_extension_type_pairs[i][1];
      return;
    }
  }
}

// Fills the request's user, password and type, and answers 0 or 401. The fields are first reset to
// the anonymous user and change only after the last check, so each refusal leaves that user and no
// half-read name.
int get_basic_auth(http_request *r) {
  r->auth_type = "None";
  r->auth_user = pstrdup(r->pool, "anonymous");
  r->auth_pw = pstrdup(r->pool, "");
  r->realm = r->server->realm;
  const char *auth = table_get(r->headers_in, "Authorization");
  if (auth == nullptr) return 401;
  const char *cursor = auth;
  char *word = getword(r->pool, &cursor, ' ');
  if (strcmp(word, "Basic") != 0) return 401;
  // The credential is one base64 word and nothing else: no junk after it, no NUL inside it, so
  // that what the page checks is all the client sent.
  size_t length = strlen(cursor);
  while (length > 0 && (cursor[length - 1] == ' ' || cursor[length - 1] == '\t')) --length;
  size_t letters = strspn(cursor, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  size_t padding = 0;
  while (letters + padding < length && padding < 2 && cursor[letters + padding] == '=') ++padding;
  // A base64 word has a length divisible by 4, and its letters and padding must cover it to the
  // end; "abcd x" fails because the blank is neither.
  if (length == 0 || letters + padding != length || length % 4 != 0) return 401;
  // Four letters carry three bytes and each '=' takes one away: length 8 with one '=' gives 5.
  size_t expected = length / 4 * 3 - padding;
  char *decoded = uudecode(r->pool, pstrndup(r->pool, cursor, length));
  // strlen stops at the first NUL, so a NUL inside the credential makes the text shorter than
  // expected.
  if (strlen(decoded) != expected) return 401;
  // The first colon divides, so a password may contain colons. Without one the whole text is the
  // user and the password stays empty.
  char *colon = strchr(decoded, ':');
  if (colon != nullptr) {
    *colon = '\0';
    r->auth_pw = colon + 1;
  }
  r->auth_user = decoded;
  r->auth_type = "Basic";
  return 0;
}

// Goes into err_headers_out because send_error_response writes that table in full, while from
// headers_out it takes the Location alone.
void note_basic_auth_failure(http_request *r) {
  table_set(r->err_headers_out, "WWW-Authenticate",
            pstrcat(r->pool, "Basic realm=\"", r->realm, "\"", nullptr));
}

// Finds the longest part of the file name that exists, cutting one component per round: with a
// file "/w/a.html", "/w/a.html/x/y" becomes that name and path_info "/x/y". A file that is not
// found is no failure here: the answer is 0 with st_mode 0, which do_get and do_tcl turn into 404.
int get_path_info(http_request *r) {
  char *path = r->filename;
  size_t len = strlen(path);
  while (len > 1 && path[len - 1] == '/') path[--len] = '\0';
  char *end = path + len;
  for (;;) {
    // The name is shortened in place, and saved keeps the character under the temporary NUL. It is
    // itself NUL in the first round, when the whole name is tried.
    char saved = *end;
    *end = '\0';
    struct stat st;
    int rv = stat(path, &st);
    if (rv == 0) {
      r->finfo = st;
      r->path_info = pstrdup(r->pool, saved == '\0' ? "" : "");
      if (saved != '\0') {
        *end = saved;
        // The copy needs the character back for a moment; the NUL then returns so that filename is
        // copied short.
        r->path_info = pstrdup(r->pool, end);
        *end = '\0';
        // A folder with something left over means that the component below it is missing. Clearing
        // finfo reports that, instead of answering for the folder.
        if (S_ISDIR(st.st_mode)) memset(&r->finfo, 0, sizeof r->finfo);
      }
      r->filename = pstrdup(r->pool, path);
      *end = saved;
      return 0;
    }
    *end = saved;
    // Just these two errors mean that a shorter name may exist. Others, such as a folder that may
    // not be searched, end with 403.
    if (errno != ENOENT && errno != ENOTDIR) return 403;
    // cut at the previous '/' (runs of '/' count as one)
    char *cut = end;
    while (cut > path && *(cut - 1) != '/') --cut;
    while (cut > path && *(cut - 1) == '/') --cut;
    if (cut <= path) break;
    end = cut;
  }
  memset(&r->finfo, 0, sizeof r->finfo);
  r->path_info = pstrdup(r->pool, "");
  return 0;
}

int read_client_block(http_request *r, char *buffer, int n) { return bread(r->stream, buffer, n); }

// Answers 0 for a method other than POST or a POST without a length, and -1 for a length that is
// malformed or over the server's limit. get_posted_arguments reports the -1 as 413.
long request_body_length(http_request *r) {
  if (r->method_number != M_POST) return 0;
  const char *clen = table_get(r->headers_in, "Content-length");
  if (clen == nullptr) return 0;
  long length = parse_length(clen);
  return length < 0 || length > r->server->max_body_size ? -1 : length;
}

// Adds the body to the query arguments: "a=1" in the URI and "b=2" posted give "a=1&b=2". r->args
// changes after the whole body is in, so no page sees part of it.
int get_posted_arguments(http_request *r) {
  long length = request_body_length(r);
  if (length < 0) return 413;
  if (length == 0) return 0;
  char *body = static_cast<char *>(palloc(r->pool, static_cast<size_t>(length) + 1));
  long got = 0;
  while (got < length) {
    // The length is a long but bread takes an int, so a large body is asked for in pieces.
    int chunk = length - got > INT_MAX ? INT_MAX : static_cast<int>(length - got);
    int n = read_client_block(r, body + got, chunk);
    // The input ended, failed or timed out before the announced length was reached.
    if (n <= 0) return 500;
    got += n;
  }
  body[length] = '\0';
  r->args = r->args != nullptr ? pstrcat(r->pool, r->args, "&", body, nullptr) : body;
  return 0;
}

void send_http_header(http_request *r) {
  // HTTP/0.9 has no header, yet it must count as sent, because the rputs family updates bytes_sent
  // only from then on.
  if (r->assbackwards) {
    r->sent_header = 1;
    return;
  }
  int row = index_of_response(r->status);
  r->status_line = status_lines[row];
  bvputs(r->stream, "HTTP/1.0 ", r->status_line, "\r\n", nullptr);
  bvputs(r->stream, "Date: ", gm_timestr_822(r->pool, time(nullptr)), "\r\n", nullptr);
  bvputs(r->stream, "Server: ", SERVER_VERSION, "\r\n", nullptr);
  bvputs(r->stream, "Content-type: ", r->content_type != nullptr ? r->content_type : "text/plain",
         "\r\n", nullptr);
  for (const table *t : {r->headers_out, r->err_headers_out}) {
    const table_entry *e = reinterpret_cast<const table_entry *>(t->elts);
    for (int i = 0; i < t->nelts; ++i) bvputs(r->stream, e[i].key, ": ", e[i].val, "\r\n", nullptr);
  }
  bputs("\r\n", r->stream);
  r->sent_header = 1;
  // Restarts the stream's count, so what is read from it later is the body without the header.
  long zero = 0;
  bsetopt(r->stream, BO_BYTECT, &zero);
}

// Works from r->status and ignores its second argument. It writes the header itself rather than
// through send_http_header, since headers_out may already hold the Content-length of a document
// that is not being sent.
void send_error_response(http_request *r, int) {
  int status = r->status;
  int row = index_of_response(status);
  r->status_line = status_lines[row];
  bstream *fd = r->stream;
  if (!r->assbackwards) {
    bvputs(fd, "HTTP/1.0 ", r->status_line, "\r\n", nullptr);
    bvputs(fd, "Date: ", gm_timestr_822(r->pool, time(nullptr)), "\r\n", nullptr);
    bvputs(fd, "Server: ", SERVER_VERSION, "\r\n", nullptr);
    // A 304 has no body, so it ends after the empty line and without a content type.
    if (status == 304) {
      bputs("\r\n", fd);
      return;
    }
    if (status == 302) {
      const char *location = table_get(r->headers_out, "Location");
      bvputs(fd, "Location: ", location != nullptr ? location : "", "\r\n", nullptr);
    }
    const table_entry *e = reinterpret_cast<const table_entry *>(r->err_headers_out->elts);
    for (int i = 0; i < r->err_headers_out->nelts; ++i) {
      bvputs(fd, e[i].key, ": ", e[i].val, "\r\n", nullptr);
    }
    bputs("Content-type: text/html\r\n\r\n", fd);
  }
  if (r->header_only) return;
  const char *title = response_titles[row];
  bvputs(fd, "<HEAD><TITLE>", title, "</TITLE></HEAD>\n<BODY><H1>", title, "</H1>\n", nullptr);
  // The URI comes from the client and is echoed into HTML, so it is escaped for the texts below.
  const char *uri = escape_html(r->pool, r->uri != nullptr ? r->uri : "");
  switch (status) {
    case 302: {
      const char *location = table_get(r->headers_out, "Location");
      bvputs(fd, "The document has moved <A HREF=\"",
             escape_html(r->pool, location != nullptr ? location : ""), "\">here</A>.<P>\n",
             nullptr);
      break;
    }
    case 400:
      bputs("Your browser sent a query that\nthis server could not understand.<P>\n", fd);
      break;
    case 401:
      bputs("This server could not verify that you\n"
            "are authorized to access the document you\n"
            "requested.  Either you supplied the wrong\n"
            "credentials (e.g., bad password), or your\n"
            "browser doesn't understand how to supply\n"
            "the credentials required.<P>\n", fd);
      break;
    case 403:
      bvputs(fd, "You don't have permission to access ", uri, "\non this server.<P>\n", nullptr);
      break;
    case 404:
      bvputs(fd, "The requested URL ", uri, " was not found on this server.<P>\n", nullptr);
      break;
    case 413:
      bputs("The request body is larger than this server accepts.<P>\n", fd);
      break;
    case 414:
      bputs("The request line is longer than this server accepts.<P>\n", fd);
      break;
    case 408:
      bputs("The request did not arrive whole within the time allowed.<P>\n", fd);
      break;
    case 503:
      bputs("The page did not finish within the time allowed.<P>\n", fd);
      break;
    case 505:
      bputs("This server speaks HTTP/1.0 and HTTP/1.1 only.<P>\n", fd);
      break;
    case 500:
      bvputs(fd, "The server encountered an internal error or\n"
                 "misconfiguration and was unable to complete\n"
                 "your request.<P>\n"
                 "Please contact the server administrator,\n ",
             escape_html(r->pool, r->server->server_admin),
             " and inform them of the time the error occurred,\n"
             "and anything you might have done that may have\n"
             "caused the error.<P>\n", nullptr);
      break;
    case 501:
      // 501 has two causes: get_mime_headers refused an encoding, or the method is not served. The
      // header tells them apart.
      if (table_get(r->headers_in, "Transfer-Encoding") != nullptr) {
        bputs("Transfer-Encoding is not supported; send a Content-length.<P>\n", fd);
        break;
      }
      bvputs(fd, escape_html(r->pool, r->method != nullptr ? r->method : ""), " to ", uri,
             " not supported.<P>\n", nullptr);
      break;
    case 502:
      bputs("The proxy server received an invalid\r\nresponse from an upstream server.<P>\r\n", fd);
      break;
    default:
      break;
  }
  bputs("</BODY>\n", fd);
}

// Files up to this size are read and sent with their header.
constexpr long kWholeFileBytes = 16384;

// Sends a plain file. Answers 0 when the response was written, -1 for a method other than GET, or
// the status for an error page. Everything that can refuse comes before send_http_header, because
// no error page can follow a header.
int do_get(http_request *r) {
  if (r->method_number != M_GET) return -1;
  // st_mode 0 is the mark get_path_info leaves for a missing file. A plain file takes no path
  // behind its name either.
  if (r->finfo.st_mode == 0 || (r->path_info != nullptr && r->path_info[0] != '\0')) return 404;
  if (S_ISDIR(r->finfo.st_mode)) return 403;
  set_content_length(r, static_cast<long>(r->finfo.st_size));
  if (!r->no_cache) {
    int rc = set_last_modified(r, r->finfo.st_mtime);
    if (rc != 0) return rc;
  }
  int fd = r->file_fd;
  // Routing usually leaves an open descriptor. There is none for a folder's index.html or a file a
  // page forwards to, so these are opened by name.
  if (fd < 0) {
    fd = open(r->filename, O_RDONLY);
    if (fd < 0) return 403;
    note_cleanups_for_fd(r->pool, fd);
  }
  figure_content_type(r);
  r->status = 200;
  send_http_header(r);
  if (!r->header_only) {
    long size = static_cast<long>(r->finfo.st_size);
    char small[kWholeFileBytes];
    // Starts at -1, which no size equals, so a file too large for the buffer takes the bsendfd way
    // below.
    ssize_t got = -1;
    if (size <= kWholeFileBytes) {
      do got = read(fd, small, static_cast<size_t>(size));
      while (got < 0 && errno == EINTR);
    }
    if (got == size) {
      // A small file goes out with its header in one write, instead of a write and a sendfile.
      if (bwrite(r->stream, small, static_cast<int>(size)) == size) r->bytes_sent += size;
    } else {
      // bsendfd sends from the current offset, so a read that came up short has to be undone
      // first.
      if (got > 0) lseek(fd, 0, SEEK_SET);
      long sent = bsendfd(r->stream, fd, size);
      if (sent > 0) r->bytes_sent += sent;
    }
  }
  bflush(r->stream);
  return 0;
}

// Chooses between a script, a page with code in it and a plain file, and runs the first two.
// Answers 0 when the response was sent, otherwise a status; the -1 of do_get becomes 501 here.
int do_tcl(http_request *r) {
  if (r->uri[0] != '/') return 500;
  bool script = is_script_uri(r);
  bool page = false;
  // The script folders come first, so an .html file in one of them is run as a script and not
  // taken through the preprocessor.
  if (!script) {
    const char *ext = extension_of(r->filename);
    page = ext != nullptr && strcmp(ext, "html") == 0;
  }
  if (!script && !page) {
    int rc = do_get(r);
    return rc == -1 ? 501 : rc;
  }
  if (r->finfo.st_mode == 0) return 404;
  if (S_ISDIR(r->finfo.st_mode)) return 403;
  FILE *f = pfopen(r->pool, r->filename, "rb");
  if (f == nullptr) return 403;
  size_t size = static_cast<size_t>(r->finfo.st_size);
  char *text = static_cast<char *>(palloc(r->pool, size + 1));
  if (size > 0 && fread(text, 1, size, f) != size) return 500;
  // The preprocessor and the script engine get the file as text, which needs its closing NUL;
  // hence the extra byte above.
  text[size] = '\0';
  pfclose(r->pool, f);

  mpl_pool out;
  mpl_init(&out);
  const char *code = text;
  if (page) {
    if (!html_needs_preprocessor(text)) {
      mpl_destroy(&out);
      int rc = do_get(r);
      return rc == -1 ? 501 : rc;
    }
    html_run_preprocessor(&out, text);
    // The generated code lies in out, the same pool execute_tcl is handed, so out must not be
    // destroyed before that call returns.
    code = static_cast<const char *>(mpl_finish(&out));
  }
  if (execute_tcl(r, &out, code) != 0) {
    mpl_destroy(&out);
    return 500;
  }
  // The page asked for a redirect or a login. Its output is dropped, and the status makes the
  // caller send the matching error response.
  if (r->status == 302 || r->status == 401) {
    mpl_destroy(&out);
    return r->status;
  }
  // The page named another file to send in its place. It goes out as a GET without the first
  // request's arguments or path info. Descriptor and finfo belong to the old file, so one is reset
  // and the other read anew.
  if (r->forward_path != nullptr) {
    mpl_destroy(&out);
    r->method_number = M_GET;
    r->path_info = pstrdup(r->pool, "");
    r->args = nullptr;
    r->uri = r->forward_path;
    r->filename = r->forward_path;
    r->file_fd = -1;
    if (stat(r->filename, &r->finfo) != 0) {
      memset(&r->finfo, 0, sizeof r->finfo);
      return 404;
    }
    return do_get(r);
  }
  // Added before the size is taken, so that Content-length counts it.
  mpl_grow1(&out, '\n');
  size_t length = mpl_object_size(&out);
  char *body = static_cast<char *>(mpl_finish(&out));
  r->status = 200;
  set_content_length(r, static_cast<long>(length));
  if (r->content_type == nullptr) r->content_type = "text/html";
  send_http_header(r);
  if (!r->header_only) {
    bwrite(r->stream, body, static_cast<int>(length));
    long sent = 0;
    // send_http_header set the count to 0, so this is the length of the body as the stream
    // accepted it.
    bgetopt(r->stream, BO_BYTECT, &sent);
    r->bytes_sent = sent;
  }
  mpl_destroy(&out);
  return 0;
}

// Answers 0 when a response was sent. With -1 the reason is in r->status, set by route_request
// itself or from do_tcl's answer here, and the caller still has to send the error page.
int handle_request(http_request *r) {
  if (route_request(r) != 0) return -1;
  int rc = do_tcl(r);
  if (rc != 0) {
    r->status = rc;
    return -1;
  }
  return 0;
}

// Tells in advance whether do_tcl would run code, so its choices must stay the same as there. It
// relies on route_request having filled finfo, filename and file_fd.
int request_runs_page(http_request *r) {
  if (r->uri == nullptr || r->uri[0] != '/' || r->finfo.st_mode == 0 || S_ISDIR(r->finfo.st_mode)) {
    return 0;
  }
  if (is_script_uri(r)) return 1;
  const char *ext = extension_of(r->filename);
  if (ext == nullptr || strcmp(ext, "html") != 0) return 0;
  // Only a page with a block runs; a plain .html file is sent as it is. The file is read from the
  // descriptor routing opened and checked, at its own offsets, so the send still starts at 0.
  if (r->file_fd < 0) return 1;  // the page engine answers the failure as it would
  std::string text;
  char buffer[8192];
  for (off_t at = 0;;) {
    ssize_t n = pread(r->file_fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    at += n;
  }
  // Read as do_tcl reads it: as text, up to a NUL.
  return html_needs_preprocessor(text.c_str());
}

// Answers the requests for which request_runs_page said 0, without starting the page engine. It
// does not ask again: a script that could run would get 403 here.
int serve_without_page(http_request *r) {
  if (r->uri[0] != '/') return 500;
  // A script that request_runs_page turned down is missing or a folder.
  if (is_script_uri(r)) return r->finfo.st_mode == 0 ? 404 : 403;
  int rc = do_get(r);
  return rc == -1 ? 501 : rc;
}

// Turns the URI into a checked file and reads the body, answering 0, or -1 with r->status set. The
// order matters: the URI is cleaned before the file name is built from it, get_path_info settles
// which file is meant before the root check looks at it, and the body comes last, so a refused
// request does not have its body read.
int route_request(http_request *r) {
  if (r->status != 200) return -1;  // refused while reading (bounds)
  int rc = 0;
  if (r->method_number != M_GET && r->method_number != M_POST) {
    r->status = 501;
    return -1;
  }
  if (r->uri[0] == '\0' || strcmp(r->uri, "/") == 0) r->uri = pstrdup(r->pool, "/index.html");
  // Runs of '/' go first, as they do in the file system: "/a//../b" is "/b", and "//scripts/x" is
  // a script, never a file shown as text.
  no2slash(r->uri);
  getparents(r->uri);
  r->filename = make_full_path(r->pool, r->server->root, r->uri);
  no2slash(r->filename);
  // The answer is ignored on purpose of the fields: user and password are noted for the page, and
  // a request without credentials goes on as anonymous.
  get_basic_auth(r);
  if ((rc = get_path_info(r)) != 0) {
    r->status = rc;
    return -1;
  }
  // A missing file skips the checks and goes on with st_mode 0, so do_get or do_tcl can answer
  // 404.
  if (r->finfo.st_mode != 0) {
    // Nothing outside the root is served or run, whatever links or dot segments lead there. A
    // file is opened here and checked as opened, and that descriptor is the one sent.
    bool inside;
    // Tries three ways in turn: the open beneath the root, a plain open whose descriptor is then
    // located, and for folders or files that do not open, a check by name. The descriptor stored
    // here is the one do_get sends.
    if (S_ISREG(r->finfo.st_mode) && (r->file_fd = OpenBeneathRoot(r)) >= 0) {
      note_cleanups_for_fd(r->pool, r->file_fd);
      inside = true;
    } else if (S_ISREG(r->finfo.st_mode) &&
               (r->file_fd = open(r->filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) >= 0) {
      note_cleanups_for_fd(r->pool, r->file_fd);
      inside = DescriptorInRoot(r, r->file_fd);
    } else {
      inside = path_in_root(r, r->filename) != 0;
    }
    if (!inside) {
      r->status = 403;
      return -1;
    }
    if (S_ISDIR(r->finfo.st_mode)) {
      char *index = make_full_path(r->pool, r->filename, "index.html");
      struct stat st;
      // The index file may be a link that leads elsewhere, so it gets its own root check although
      // the folder has passed.
      if (stat(index, &st) == 0 && S_ISREG(st.st_mode) && path_in_root(r, index)) {
        r->filename = index;
        r->finfo = st;
      } else {
        r->status = 403;
        return -1;
      }
    }
  }
  if ((rc = get_posted_arguments(r)) != 0) {
    r->status = rc;
    return -1;
  }
  // The request is in; from here on only the per-write time-out applies.
  time_t none = 0;
  bsetopt(r->stream, BO_DEADLINE, &none);
  return 0;
}

int rputc(int c, http_request *r) {
  int rc = bflsbuf(c, r->stream);
  // Before the header is out the stream's count does not measure the body, so bytes_sent is left
  // alone until then.
  if (r->sent_header) bgetopt(r->stream, BO_BYTECT, &r->bytes_sent);
  return rc;
}

int rputs(const char *text, http_request *r) {
  int rc = bputs(text, r->stream);
  if (r->sent_header) bgetopt(r->stream, BO_BYTECT, &r->bytes_sent);
  return rc;
}

// Writes its texts up to a none, which callers must pass last. Stops at the first failed write and
// answers -1, though texts before it may already be out; otherwise the answer is the sum of the
// lengths.
int rvputs(http_request *r, ...) {
  va_list ap;
  va_start(ap, r);
  int total = 0;
  for (const char *s; (s = va_arg(ap, const char *)) != nullptr;) {
    int n = bputs(s, r->stream);
    if (n < 0) {
      total = -1;
      break;
    }
    total += n;
  }
  va_end(ap);
  if (r->sent_header) bgetopt(r->stream, BO_BYTECT, &r->bytes_sent);
  return total;
}

}  // extern "C"
