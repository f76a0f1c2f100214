// URL, host and pattern-list tests of the accounting.
#include "logvane/report/url_tests.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/report/string_util.h"

namespace {

// Answers the questions log accounting asks about request URLs, referrers and host names, and cuts
// pieces out of URLs. Host extraction runs from HostStart through CopyHost into one of two static
// buffers, so a returned host stays valid only until the next call of the same function, and
// concurrent calls would overwrite each other. The strip and suffix functions edit the caller's
// text in place. Pattern lists are fetched entry by entry through GetMatchStr, until it answers
// null, a pattern hits or a given count is reached.
char aDomain[HOST_BUFFER_SIZE];
char aHost[HOST_BUFFER_SIZE];

// The start of the host of a "scheme://host..." url (a third slash skipped), or null.
const char* HostStart(const char* url) {
  const char* p = url;
  while (isalpha(static_cast<unsigned char>(*p))) ++p;
  // At least one letter must come before "://", so "/relative/path" and "://x" have no host.
  if (p == url || strncmp(p, "://", 3) != 0) return nullptr;
  p += 3;
  if (*p == '/') ++p;
  return p;
}

// Copies the host of url (up to '/') into buffer, cut to its size; false without a host.
bool CopyHost(const char* url, char* buffer) {
  if (url == nullptr) return false;
  const char* host = HostStart(url);
  if (host == nullptr) return false;
  size_t n = strcspn(host, "/");
  // Keeps one byte for the terminator, so at most 1023 characters of a host survive.
  if (n > HOST_BUFFER_SIZE - 1) n = HOST_BUFFER_SIZE - 1;
  memcpy(buffer, host, n);
  buffer[n] = '\0';
  return true;
}

}  // namespace

extern "C" const char* DDGetCategoryName(int category) {
  static const char* const kNames[] = {"Domain", "Visitor", "Company", "Country",
                                       "File",   "Date",    "Error"};
  // The range test comes first because category indexes the table directly; 7 or -1 gets the
  // fallback text.
  return category >= 0 && category < 7 ? kNames[category] : "Unknown Category";
}

extern "C" int StripProtocol(char* url) {
  if (url == nullptr) return 0;
  char* p = url;
  while (isalpha(static_cast<unsigned char>(*p))) ++p;
  if (p == url || strncmp(p, "://", 3) != 0) return 0;
  // Source and target overlap, hence memmove; the added 1 carries the terminator along.
  memmove(url, p + 3, strlen(p + 3) + 1);
  return 1;
}

extern "C" int StripQuery(char* url) {
  if (url == nullptr) return 0;
  // Only the last '?' counts: "a?b?c" becomes "a?b".
  char* question = strrchr(url, '?');
  if (question == nullptr) return 0;
  *question = '\0';
  return 1;
}

extern "C" char* GetDomainName(const char* url) {
  if (!CopyHost(url, aDomain)) return nullptr;
  // A numeric address has no subdomain to drop, so it is returned before the dots are counted.
  if (IsNumerical(aDomain)) return aDomain;
  int dots = 0;
  for (const char* p = aDomain; *p != '\0'; ++p) dots += *p == '.';
  if (dots >= 2) {
    const char* first = strchr(aDomain, '.') + 1;
    memmove(aDomain, first, strlen(first) + 1);
  }
  // The port is still attached here, so "site.example:8080" ends as "site.example".
  if (char* colon = strrchr(aDomain, ':')) *colon = '\0';
  return aDomain;
}

// Unlike GetDomainName this keeps the port and all labels, and its separate buffer lets a caller
// hold both results at once.
extern "C" char* GetFullHostName(const char* url) {
  return CopyHost(url, aHost) ? aHost : nullptr;
}

// Tests the form only: digits, '*' and exactly three dots, so "192.168.*.*" passes while "10.0.1"
// does not.
extern "C" int IsNumerical(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int dots = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '.') {
      ++dots;
    } else if (!isdigit(static_cast<unsigned char>(*p)) && *p != '*') {
      return 0;
    }
  }
  return dots == 3 ? 1 : 0;
}

extern "C" int IsHTML(const char* url) {
  if (url == nullptr) return 0;
  const char* dot = strrchr(url, '.');
  // Matching starts at the last dot, and the '*' before "htm" also lets ".shtml" through.
  return dot != nullptr && StriMatch(dot, ".*htm*") ? 1 : 0;
}

extern "C" int AddSuffix(char* url, size_t size, const char* suffix) {
  if (url == nullptr || suffix == nullptr || size == 0) return 0;
  size_t length = strlen(url);
  // A url that already names a file is left alone; only an empty one or a directory takes the
  // suffix.
  if (length != 0 && url[length - 1] != '/') return 0;
  size_t add = strlen(suffix);
  if (add > 1024) add = 1024;
  // With size 16, "docs/" leaves 10 bytes beside the terminator, just enough for "index.html".
  if (length + add > size - 1) add = size - 1 - length;
  memcpy(url + length, suffix, add);
  url[length + add] = '\0';
  return 1;
}

// Tries four signs in turn: a query, a listed extension, the POST method, and a last path segment
// without a dot. The first two also point arguments into url, so that pointer lives no longer than
// url does.
extern "C" int IsCGI(const char* url, const char* method, const char* extensions,
                     const char** arguments) {
  if (url == nullptr || extensions == nullptr) return 0;
  const char* question = strchr(url, '?');
  if (question != nullptr) {
    if (arguments != nullptr) *arguments = question;
    return 1;
  }
  const char* line = extensions;
  // The list holds one extension per line and ends at the terminator or at an empty line, so the
  // extension searched for is never empty.
  while (*line != '\0' && *line != '\n') {
    size_t length = strcspn(line, "\n");
    std::string extension(line, length);
    const char* found = nullptr;
    for (const char* at = strstr(url, extension.c_str()); at != nullptr;
         at = strstr(at + 1, extension.c_str())) {
      char after = at[length];
      // An extension counts only at the end of a path segment, so ".pl" is not found in "a.plx".
      // Later hits overwrite earlier ones: "a.pl/b.pl/c" leaves "/c".
      if (after == '\0' || after == '/' || after == '?') found = at + length;
    }
    if (found != nullptr) {
      if (arguments != nullptr) *arguments = found;
      return 1;
    }
    line += length;
    if (*line == '\n') ++line;
  }
  // The remaining signs have no argument text, so a pointer left from an earlier call is cleared.
  if (arguments != nullptr) *arguments = nullptr;
  if (method != nullptr && stricmp(method, "POST") == 0) return 1;
  const char* slash = strrchr(url, '/');
  const char* last = slash != nullptr ? slash + 1 : url;
  // "cgi-bin/search" counts as CGI; "docs/" has an empty last segment and "docs/a.html" has a dot,
  // so neither does.
  return *last != '\0' && strchr(last, '.') == nullptr ? 1 : 0;
}

extern "C" int IsRemoteReq(const char* request, const char* local_domains, int n) {
  if (request == nullptr) ExitWithError(LV_BAD_ARGUMENT "IsRemoteReq");
  // Looking only at the first 10 characters keeps a "://" deeper in a local path or query from
  // making the request remote.
  const char* scheme_end = strnstr(request, "://", 10);
  if (scheme_end == nullptr) return 0;
  if (local_domains == nullptr) return 1;
  const char* host_start = scheme_end + 3;
  std::string host;
  const char* slash = strchr(host_start, '/');
  if (slash != nullptr) {
    host.assign(host_start, static_cast<size_t>(slash - host_start));
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) host.resize(colon);
  } else {
    host = host_start;
  }
  char pattern[1024];
  // Stops after n patterns or at the end of the list, whichever comes first.
  for (int i = 0; i < n; ++i) {
    if (GetMatchStr(pattern, sizeof pattern, local_domains, i) == nullptr) break;
    if (StriMatch(host.c_str(), pattern)) return 0;
  }
  return 1;
}

extern "C" int IsOwnReferrer(const char* referrer, const char* patterns, const char* real_domain,
                             const char* prefix, const char** path) {
  if (referrer == nullptr || patterns == nullptr) return 0;
  const char* host_start = strstr(referrer, "://");
  // A referrer without a scheme is taken to start with its host.
  host_start = host_start != nullptr ? host_start + 3 : referrer;
  size_t n = strcspn(host_start, "/");
  std::string host(host_start, n);
  const char* rest = host_start + n;
  int own = 0;
  if (IsMatch(host.c_str(), patterns, 0)) {
    // A second way to be own: the host contains real_domain and the rest of the referrer contains
    // a non-empty prefix.
    own = 1;
  } else if (real_domain != nullptr && stristr(host.c_str(), real_domain) != nullptr &&
             prefix != nullptr && *prefix != '\0' && strstr(rest, prefix) != nullptr) {
    own = 1;
  }
  // Set whether or not the referrer is own, and left untouched when no slash follows the host.
  if (*rest == '/' && path != nullptr) *path = rest + 1;
  return own;
}

extern "C" int IsMatch(const char* name, const char* patterns, int flags) {
  if (name == nullptr || patterns == nullptr) return 0;
  char pattern[1024];
  for (int i = 0; GetMatchStr(pattern, sizeof pattern, patterns, i) != nullptr; ++i) {
    int hit = (flags & 1) != 0 ? StrMatch(name, pattern) : StriMatch(name, pattern);
    // Positions count from 1 so that 0 can mean no match; the first matching pattern wins.
    if (hit) return i + 1;
  }
  return 0;
}
