// The web configurator's server and request records and the HTTP/1.0 protocol layer over them.
#ifndef WEBCFGD_HTTPD_H
#define WEBCFGD_HTTPD_H

#include <netinet/in.h>
#include <sys/stat.h>

#include "util/cfg.h"
#include "webcfgd/alloc.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SERVER_VERSION "qorweb/1.0"

#define M_GET 0
#define M_PUT 1
#define M_POST 2
#define M_DELETE 3
#define M_CONNECT 4
#define M_INVALID 5

// Bounds on what one request may hold; a line's bytes count its LF but not a CR before it.
#define MAX_REQUEST_LINE 8192   // bytes of the request line + 1 (8191 with its LF)
#define MAX_HEADER_LINE 8191    // bytes of one header line + 1 (8190 with its LF)
#define MAX_HEADER_COUNT 100    // header lines
#define MAX_HEADER_BYTES 65536  // all header lines together

typedef struct http_server {
  pool *pool;
  cfg_file *cfg;
  int sd;
  char *script_directories;
  int secure;
  char *root;            // HttpRoot as configured
  char *root_resolved;   // its canonical form, against which every served file is checked
  int root_fd;           // that folder, opened once at start (-1 if not): files open beneath it
  char *server_admin;
  char *hostname;
  char *realm;
  unsigned short port;   // the bound port
  unsigned short configured_port;
  struct sockaddr_in addr;
  int timeout;
  long max_body_size;
  int max_connections;   // open connections at once; the oldest without a request makes room
  int page_timeout;      // seconds a page may run before it is stopped and answered 503
} http_server;

typedef struct http_request {
  pool *pool;
  bstream *stream;
  char *realm;
  const char *auth_type;
  char *auth_user;
  char *auth_pw;
  http_server *server;
  char *from_ip;
  char *the_request;
  int assbackwards;     // HTTP/0.9
  int proxyreq;         // full URI for another server
  int header_only;
  char *protocol;
  int proto_num;
  char *hostname;
  int hostlen;
  const char *status_line;
  int status;
  char *method;
  int method_number;
  int sent_header;
  long bytes_sent;
  table *headers_in;
  table *headers_out;
  table *err_headers_out;
  const char *content_type;
  int no_cache;
  char *uri;
  char *filename;
  char *path_info;
  char *args;
  struct stat finfo;
  int file_fd;          // the requested file, opened by route_request and checked as opened; -1

  char *forward_path;
} http_request;

// Status tables: " 200 302 304 400 401 403 404 500 503 501 502 413 414 408 ".
extern const char response_codes[];
extern const char *const status_lines[];
extern const char *const response_titles[];
extern const char *const g_extension_type_pairs[][2];

// How much of a request the bytes received so far hold (scan_request_head).
typedef enum {
  RQ_MORE,      // not yet all of the request line and headers
  RQ_WHOLE,     // the request line and headers end at *head_end
  RQ_EMPTY,     // an empty request line: no request
  RQ_TOO_LONG,  // a request line over the limit: 414
  RQ_BAD        // a NUL byte, or headers over their bounds: 400, *cause says why
} rq_scan;

// Looks at the first n bytes a client sent; a request is acted on only once they are RQ_WHOLE.
// The bounds are read_request's, so what is whole here reads there without being cut.
rq_scan scan_request_head(const char *data, size_t n, size_t *head_end, const char **cause);
// A request record with its tables and pool, status 200, nothing read yet.
http_request *create_request(http_server *server, bstream *stream);
http_request *read_request(http_server *server, bstream *stream);
// Body bytes that get_posted_arguments will read: 0 for none, -1 when it will refuse the length.
long request_body_length(http_request *r);
// route_request, then do_tcl; 0, or -1 with the status to answer.
int handle_request(http_request *r);
// Everything before the answer: path, file, root check, credentials, posted arguments; 0, or -1
// with the status to answer set.
int route_request(http_request *r);
// After route_request: true when do_tcl would run Tcl (a script, or a page with a block) rather
// than send a file or an error.
int request_runs_page(http_request *r);
// What do_tcl answers when request_runs_page is false, without ever running Tcl: the file, or
// the status of the error to send.
int serve_without_page(http_request *r);
void send_error_response(http_request *r, int recursive_error);
void send_http_header(http_request *r);
int do_tcl(http_request *r);
int do_get(http_request *r);
int get_basic_auth(http_request *r);
void note_basic_auth_failure(http_request *r);
int index_of_response(int status);
void set_content_length(http_request *r, long length);
int set_last_modified(http_request *r, time_t mtime);
void figure_content_type(http_request *r);
int get_path_info(http_request *r);
int get_posted_arguments(http_request *r);
int read_client_block(http_request *r, char *buffer, int n);
int rputc(int c, http_request *r);
int rputs(const char *text, http_request *r);
int rvputs(http_request *r, ...);
// The request line with every query value replaced by '*', for the access log.
char *masked_request_line(pool *p, const char *line);
// True when the canonical form of path lies inside the server's root (or is the root).
int path_in_root(http_request *r, const char *path);

// Page engine hook: runs script for the request with its output going to out (an mpl_pool);
// 0 or -1. Provided by the Tcl side.
struct mpl_pool;
int execute_tcl(http_request *r, struct mpl_pool *out, const char *script);

#ifdef __cplusplus
}
#endif

#endif
