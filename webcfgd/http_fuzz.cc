// Fuzz target for what a client controls: the request framing and reader, the path cleaning,
// dates, credentials and the access-line mask.
#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "webcfgd/httpd.h"
#include "webcfgd/httputil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 60000) return 0;  // fits a pipe's buffer, so the write below never blocks
  static pool *root = init_alloc();
  static http_server server = [] {
    http_server s{};
    s.pool = root;
    s.hostname = pstrdup(root, "fuzz.example");
    s.realm = s.hostname;
    s.root = pstrdup(root, "/nonexistent-root");
    s.port = 8000;
    s.max_body_size = 1000;
    return s;
  }();
  // A head the framing calls whole is read by read_request to exactly its end, never refused.
  size_t head_end = 0;
  const char *cause = nullptr;
  if (scan_request_head(reinterpret_cast<const char *>(data), size, &head_end, &cause) == RQ_WHOLE) {
    if (head_end == 0 || head_end > size) __builtin_trap();
    pool *fp = make_sub_pool(root);
    bstream *framed = bcreate(fp, B_RD | B_WR | B_QUEUED);
    bsetinput(framed, data, static_cast<int>(head_end));
    http_request *whole = read_request(&server, framed);
    if (whole == nullptr || framed->incnt != 0) __builtin_trap();
    // Never refused for its bounds; only for its protocol or a doubtful framing, which the head
    // then shows.
    std::string head(reinterpret_cast<const char *>(data), head_end);
    for (char &c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    bool is_framing = head.find("content-length") != std::string::npos ||
                      head.find("authorization") != std::string::npos ||
                      head.find(" :") != std::string::npos || head.find("\t:") != std::string::npos;
    if (whole->status != 200 && whole->status != 505 && whole->status != 501 &&
        !(whole->status == 400 && is_framing)) {
      __builtin_trap();
    }
    destroy_pool(whole->pool);
    destroy_pool(fp);
  }
  int fds[2];
  if (pipe(fds) != 0) return 0;
  if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  close(fds[1]);
  pool *cp = make_sub_pool(root);
  bstream *stream = bcreate(cp, B_RD | B_WR);
  bpushfd(stream, fds[0], -1);
  http_request *r = read_request(&server, stream);
  if (r != nullptr) {
    masked_request_line(r->pool, r->the_request);
    get_basic_auth(r);
    get_posted_arguments(r);
    std::string uri = r->uri != nullptr ? r->uri : "";
    bool is_rooted = !uri.empty() && uri[0] == '/';
    getparents(&uri[0]);
    uri.resize(strlen(uri.c_str()));
    if (uri.find("/../") != std::string::npos || uri.rfind("../", 0) == 0) __builtin_trap();
    if (is_rooted && (uri.empty() || uri[0] != '/')) __builtin_trap();
    no2slash(&uri[0]);
    const char *ims = table_get(r->headers_in, "If-modified-since");
    if (ims != nullptr) {
      time_t now = 0;
      struct tm tms;
      gmtime_r(&now, &tms);
      later_than(&tms, ims);
    }
    std::string copy(reinterpret_cast<const char *>(data), size);
    unescape_url(&copy[0]);
    destroy_pool(r->pool);
  }
  bclose(stream);
  destroy_pool(cp);
  return 0;
}
