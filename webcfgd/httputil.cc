// Dates, path cleaning, word splitting, escapes, base64 decoding and the local host name.
#include "webcfgd/httputil.h"

#include <ctype.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "util/log.h"

extern "C" {
// Builds and reads HTTP dates, cleans and joins paths, cuts words out of lines, and converts URL,
// HTML and base64 text. Functions that return a new string take its memory from the pool they are
// given, while getparents, no2slash, unescape_url, escape_url and the plus/space swaps rewrite the
// caller's buffer. The word cutters also move the caller's pointer past what they took, so
// repeated calls walk along one line. Apart from constant tables, the only state kept between
// calls is the last date text in gm_timestr_822.
const char month_snames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}

namespace {

const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Value of each byte in the base64 alphabet, 64 for every byte outside it.
struct Pr2Six {
  // Real digits map to 0..63, so a test for <= 63 both accepts a digit and stops at '=', at blanks
  // and at the terminating NUL.
  unsigned char value[256];
  Pr2Six() {
    memset(value, 64, sizeof value);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
  }
};
const Pr2Six pr2six;

// A backslash takes the character after it literally.
char *substring_conf(pool *p, const char *start, int len) {
  // Dropping backslashes can only shorten the text, so len plus the NUL always fits. A backslash
  // that is the last of the len bytes has nothing to escape and is copied as it stands.
  char *result = static_cast<char *>(palloc(p, len + 2));
  char *resp = result;
  for (int i = 0; i < len; ++i) {
    if (start[i] == '\\' && i + 1 < len) ++i;
    *resp++ = start[i];
  }
  *resp = '\0';
  return result;
}

}  // namespace

extern "C" {

// Takes the day and month names from the fixed tables instead of strftime, so they stay English in
// any locale. Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
char *gm_timestr_822(pool *p, time_t sec) {
  // Every answer's Date comes here: the text of the last second asked for is kept.
  static time_t cached_sec = -1;
  static char cached[64];
  // Callers get a pool copy, never the static buffer, so a later call for another second cannot
  // change a text already handed out.
  if (sec == cached_sec) return pstrdup(p, cached);
  struct tm tms;
  gmtime_r(&sec, &tms);
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", days[tms.tm_wday], tms.tm_mday,
           month_snames[tms.tm_mon], tms.tm_year + 1900, tms.tm_hour, tms.tm_min, tms.tm_sec);
  cached_sec = sec;
  memcpy(cached, buf, sizeof cached);
  return pstrdup(p, buf);
}

// Returns 0 for Jan to 11 for Dec, as tm_mon counts, or -1. The match is case-sensitive and looks
// at the first three letters only, so a longer word starting with "Nov" gives 10.
int find_month(const char *mon) {
  for (int x = 0; x < 12; ++x) {
    if (strncmp(month_snames[x], mon, 3) == 0 && strlen(mon) >= 3) return x;
  }
  return -1;
}

// Skips the weekday unread, picks one of three date layouts by the shape of what follows, then
// compares field by field. Text that cannot be parsed gives 0, the same answer as a date older
// than the file.
int later_than(const struct tm *lms, const char *ims) {
  const char *ip = strchr(ims, ' ');
  if (ip == nullptr) return 0;
  while (*ip == ' ') ++ip;
  int day = 0, year = 0, hour = 0, min = 0, sec = 0;
  char mons[4] = {0};
  if (isalpha(static_cast<unsigned char>(*ip))) {
    // asctime: "Sun Nov  6 08:49:37 1994" after its first word
    if (sscanf(ip, "%3s %d %d:%d:%d %d", mons, &day, &hour, &min, &sec, &year) != 6) return 0;
  } else if (ip[0] != '\0' && ip[1] != '\0' && ip[2] == '-') {
    // RFC 850: "06-Nov-94 08:49:37 GMT"
    char word[10] = {0};
    // The nine characters are exactly "06-Nov-94": day at 0, month at 3, year at 7. The array
    // starts zeroed, so a shorter word still leaves these offsets readable as empty text.
    if (sscanf(ip, "%9s %d:%d:%d", word, &hour, &min, &sec) != 4) return 0;
    word[2] = '\0';
    day = atoi(word);
    memcpy(mons, word + 3, 3);
    mons[3] = '\0';
    year = atoi(word + 7);
    // Two-digit years pivot at 70: "94" becomes 1994 and "00" becomes 2000.
    year += year < 70 ? 2000 : 1900;
  } else {
    // RFC 822: "06 Nov 1994 08:49:37 GMT"
    if (sscanf(ip, "%d %3s %d %d:%d:%d", &day, mons, &year, &hour, &min, &sec) != 6) return 0;
  }
  int mon = find_month(mons);
  // Both arrays run from year down to second with months counted from 0, so the first unequal pair
  // decides. A file at 08:49:38 against a given 08:49:37 fails on the last pair and returns 0; six
  // equal pairs return 1. An unknown month is -1 and sorts before January.
  const int file[6] = {lms->tm_year + 1900, lms->tm_mon, lms->tm_mday,
                       lms->tm_hour, lms->tm_min, lms->tm_sec};
  const int given[6] = {year, mon, day, hour, min, sec};
  for (int i = 0; i < 6; ++i) {
    if (file[i] != given[i]) return file[i] < given[i];
  }
  return 1;
}

// Resolves "." and ".." in place by text alone, in three passes that must keep this order: the
// ".." passes expect the "./" segments to be gone already. "/a/./b/../c" first becomes
// "/a/b/../c", then "/a/c". Escapes such as "%2e" are not decoded, so they count as ordinary
// characters.
void getparents(char *name) {
  int l, w;
  // "./" segments
  for (l = 0, w = 0; name[l] != '\0';) {
    if (name[l] == '.' && name[l + 1] == '/' && (l == 0 || name[l - 1] == '/')) {
      l += 2;
    } else {
      name[w++] = name[l++];
    }
  }
  // a final "/." or a lone "."
  if (w == 1 && name[0] == '.') {
    --w;
  } else if (w > 1 && name[w - 1] == '.' && name[w - 2] == '/') {
    --w;
  }
  name[w] = '\0';
  // "segment/../" pairs; a "../" with nothing before it goes alone. The segment starts just after
  // the '/' that precedes it, so an empty one ("//../") takes its own '/' and the leading '/' stays.
  l = 0;
  while (name[l] != '\0') {
    if (name[l] == '.' && name[l + 1] == '.' && name[l + 2] == '/' && (l == 0 || name[l - 1] == '/')) {
      int m = l + 3;
      int n = l - 1;  // the '/' that ends the segment before
      // Walks n back to the first character of the segment above. In "/a/b/../c" the "../" is at
      // 5, n goes from 4 to 3, and the tail "c" moves there. With n at 0 or -1 there is no segment
      // to remove.
      if (n > 0) {
        while (n > 0 && name[n - 1] != '/') --n;
      } else {
        n = l;  // nothing above: drop the "../" alone
      }
      memmove(name + n, name + m, strlen(name + m) + 1);
      // Resuming at the join lets a following "../" be seen as the start of a segment, so
      // "/a/b/../../x" goes up twice.
      l = n;
    } else {
      ++l;
    }
  }
  // a final "segment/.." or a lone ".."
  w = static_cast<int>(strlen(name));
  if (w == 2 && name[0] == '.' && name[1] == '.') {
    name[0] = '\0';
  } else if (w > 2 && name[w - 1] == '.' && name[w - 2] == '.' && name[w - 3] == '/') {
    // Here n is the '/' before the final "..": "/a/b/.." is cut to "/a/". When that slash is the
    // first character, only the dots go and "/" remains.
    int n = w - 3;
    if (n > 0) {
      while (n > 0 && name[n - 1] != '/') --n;
      name[n] = '\0';
    } else {
      name[w - 2] = '\0';
    }
  }
}

void no2slash(char *name) {
  int x, y;
  for (x = 0, y = 0; name[x] != '\0'; ++x) {
    // Compares with the last character kept, not the last one read, so a run of any length shrinks
    // to one slash.
    if (name[x] == '/' && y > 0 && name[y - 1] == '/') continue;
    name[y++] = name[x];
  }
  name[y] = '\0';
}

char *make_full_path(pool *p, const char *dir, const char *file) {
  size_t n = strlen(dir);
  if (n == 0) return pstrcat(p, "/", file, nullptr);
  if (dir[n - 1] == '/') return pstrcat(p, dir, file, nullptr);
  return pstrcat(p, dir, "/", file, nullptr);
}

// Returns the start of s up to and including its n-th slash: "/a/b/c" with n = 2 gives "/a/". With
// fewer slashes the whole text comes back, ending in a slash.
char *make_dirstr(pool *p, const char *s, int n) {
  for (int x = 0, f = 0; s[x] != '\0'; ++x) {
    if (s[x] == '/' && ++f == n) return pstrndup(p, s, x + 1);
  }
  size_t len = strlen(s);
  if (len > 0 && s[len - 1] == '/') return pstrdup(p, s);
  return pstrcat(p, s, "/", nullptr);
}

// Takes the text before stop and skips the whole run of stop characters after it, so two blanks in
// a request line do not yield an empty word. Without a stop the rest of the line is the word, and
// *line ends on the NUL.
char *getword(pool *p, const char **line, char stop) {
  const char *pos = strchr(*line, stop);
  if (pos == nullptr) {
    char *res = pstrdup(p, *line);
    *line += strlen(*line);
    return res;
  }
  char *res = pstrndup(p, *line, pos - *line);
  while (*pos == stop) ++pos;
  *line = pos;
  return res;
}

// Like getword, but steps over one stop only, so empty fields survive: "a,,b" gives "a", then "",
// then "b".
char *getword_nulls(pool *p, const char **line, char stop) {
  const char *pos = strchr(*line, stop);
  if (pos == nullptr) {
    char *res = pstrdup(p, *line);
    *line += strlen(*line);
    return res;
  }
  char *res = pstrndup(p, *line, pos - *line);
  *line = pos + 1;
  return res;
}

// Cuts one configuration word, bare or in either kind of quotes, and leaves *line at the start of
// the next word. A blank or empty line yields an empty string, not null.
char *getword_conf(pool *p, const char **line) {
  const char *str = *line;
  while (*str != '\0' && isspace(static_cast<unsigned char>(*str))) ++str;
  if (*str == '\0') {
    *line = str;
    return pstrdup(p, "");
  }
  char *res;
  const char *strend;
  const char quote = *str;
  if (quote == '"' || quote == '\'') {
    strend = str + 1;
    while (*strend != '\0' && *strend != quote) {
      // Steps over the escaped character so that an escaped quote does not end the word;
      // substring_conf removes the backslash afterwards. The scan and the copy must agree on this
      // rule.
      if (*strend == '\\' && strend[1] != '\0') ++strend;
      ++strend;
    }
    res = substring_conf(p, str + 1, static_cast<int>(strend - str - 1));
    if (*strend == quote) ++strend;
  } else {
    strend = str;
    while (*strend != '\0' && !isspace(static_cast<unsigned char>(*strend))) {
      if (*strend == '\\' && strend[1] != '\0') ++strend;
      ++strend;
    }
    res = substring_conf(p, str, static_cast<int>(strend - str));
  }
  while (*strend != '\0' && isspace(static_cast<unsigned char>(*strend))) ++strend;
  *line = strend;
  return res;
}

void plustospace(char *text) {
  for (; *text != '\0'; ++text) {
    if (*text == '+') *text = ' ';
  }
}

void spacetoplus(char *text) {
  for (; *text != '\0'; ++text) {
    if (*text == ' ') *text = '+';
  }
}

// Needs two hex digits, which the caller checks first. Masking with 0xdf folds lower case to
// upper: "2f" gives 2 * 16 + 15 = 47, a '/'.
char x2c(const char *what) {
  int hi = what[0] >= 'A' ? ((what[0] & 0xdf) - 'A') + 10 : (what[0] - '0');
  int lo = what[1] >= 'A' ? ((what[1] & 0xdf) - 'A') + 10 : (what[1] - '0');
  return static_cast<char>(hi * 16 + lo);
}

// Decodes in place, which works because x never passes y. The whole text is rewritten even when an
// error is returned. 400 for a malformed escape wins over 404 for one that decodes to '/' or NUL.
int unescape_url(char *url) {
  bool badesc = false, badpath = false;
  int x, y;
  for (x = 0, y = 0; url[y] != '\0'; ++x, ++y) {
    if (url[y] != '%') {
      url[x] = url[y];
    } else if (!isxdigit(static_cast<unsigned char>(url[y + 1])) ||
               !isxdigit(static_cast<unsigned char>(url[y + 2]))) {
      badesc = true;
      url[x] = '%';
    } else {
      url[x] = x2c(&url[y + 1]);
      y += 2;
      if (url[x] == '/' || url[x] == '\0') badpath = true;
    }
  }
  url[x] = '\0';
  if (badesc) return 400;
  if (badpath) return 404;
  return 0;
}

}  // extern "C"

namespace {
// strchr also finds the terminating NUL of the set, hence the extra test for '\0'.
bool UriSpecial(char c) { return strchr(":% ?+&<>", c) != nullptr && c != '\0'; }
bool UrlSpecial(char c) { return strchr("% ?+&", c) != nullptr && c != '\0'; }
}  // namespace

extern "C" {

char *escape_uri(pool *p, const char *text) {
  size_t n = 0;
  for (const char *s = text; *s != '\0'; ++s) n += UriSpecial(*s) ? 3 : 1;
  char *copy = static_cast<char *>(palloc(p, n + 1));
  char *d = copy;
  for (const char *s = text; *s != '\0'; ++s) {
    if (UriSpecial(*s)) {
      // snprintf also writes a NUL after the three characters; the next character or the final
      // terminator overwrites it, and the extra byte allocated gives it room at the end.
      snprintf(d, 4, "%%%02x", static_cast<unsigned char>(*s));
      d += 3;
    } else {
      *d++ = *s;
    }
  }
  *d = '\0';
  return copy;
}

// Works from the end backwards, so each character is read before the growing text can cover it. "a
// b&c" has 5 bytes and grows by 4, so the new terminator goes to index 9.
void escape_url(char *url) {
  // The caller leaves room for the growth: two bytes per escaped character.
  size_t len = strlen(url);
  size_t grow = 0;
  for (size_t i = 0; i < len; ++i) grow += UrlSpecial(url[i]) ? 2 : 0;
  char *d = url + len + grow;
  *d = '\0';
  for (size_t i = len; i-- > 0;) {
    if (UrlSpecial(url[i])) {
      // Formatted aside because snprintf's NUL would otherwise land on the character already
      // placed to the right.
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(url[i]));
      d -= 3;
      memcpy(d, hex, 3);
    } else {
      *--d = url[i];
    }
  }
}

// Measures first, then writes; the sizes in the two switches must stay equal, or the copy would
// not fit its allocation.
char *escape_html(pool *p, const char *s) {
  size_t n = 0;
  for (const char *c = s; *c != '\0'; ++c) {
    switch (*c) {
      case '<': case '>': n += 4; break;
      case '&': n += 5; break;
      case '"': n += 6; break;
      default: n += 1;
    }
  }
  char *x = static_cast<char *>(palloc(p, n + 1));
  char *d = x;
  for (const char *c = s; *c != '\0'; ++c) {
    switch (*c) {
      case '<': memcpy(d, "&lt;", 4); d += 4; break;
      case '>': memcpy(d, "&gt;", 4); d += 4; break;
      case '&': memcpy(d, "&amp;", 5); d += 5; break;
      case '"': memcpy(d, "&quot;", 6); d += 6; break;
      default: *d++ = *c;
    }
  }
  *d = '\0';
  return x;
}

// Index of the first c, or -1. A search for '\0' also gives -1, although strchr would find the
// terminator.
int ind(const char *s, char c) {
  const char *p = strchr(s, c);
  return p == nullptr || c == '\0' ? -1 : static_cast<int>(p - s);
}

int rind(const char *s, char c) {
  const char *p = strrchr(s, c);
  return p == nullptr || c == '\0' ? -1 : static_cast<int>(p - s);
}

// Tries the resolver's main name, then its aliases, for a name with a dot in it. An alias counts
// only if it begins with the main name, ignoring case. If none qualifies, the plain host name is
// returned after logging an error; failure to get even that ends the process.
char *get_local_host(pool *a) {
  char name[129];
  if (gethostname(name, sizeof name - 1) != 0) {
    logit(LEVEL_ERROR, LOG_HERE, "unable to determine the host name for this machine");
    exit(1);
  }
  name[sizeof name - 1] = '\0';
  struct hostent *p = gethostbyname(name);
  if (p != nullptr) {
    if (strchr(p->h_name, '.') != nullptr) return pstrdup(a, p->h_name);
    size_t n = strlen(p->h_name);
    for (char **alias = p->h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
      if (strchr(*alias, '.') != nullptr && strncasecmp(*alias, p->h_name, n) == 0) {
        return pstrdup(a, *alias);
      }
    }
  }
  logit(LEVEL_ERROR, LOG_HERE, "unable to determine the fully qualified domain name for this machine");
  return pstrdup(a, name);
}

// Decodes up to the first character outside the alphabet, so '=' padding simply ends the input.
// "YWJj" starts with the values 24 and 22, and 24 << 2 | 22 >> 4 is 97, the letter 'a'.
char *uudecode(pool *p, const char *bufcoded) {
  while (*bufcoded == ' ' || *bufcoded == '\t') ++bufcoded;
  const unsigned char *in = reinterpret_cast<const unsigned char *>(bufcoded);
  size_t nprbytes = 0;
  while (pr2six.value[in[nprbytes]] <= 63) ++nprbytes;
  size_t nbytesdecoded = (nprbytes + 3) / 4 * 3;
  unsigned char *out = static_cast<unsigned char *>(palloc(p, nbytesdecoded + 1));
  unsigned char *o = out;
  size_t i = 0;
  for (; i + 4 <= nprbytes; i += 4) {
    const unsigned char *v = in + i;
    *o++ = static_cast<unsigned char>(pr2six.value[v[0]] << 2 | pr2six.value[v[1]] >> 4);
    *o++ = static_cast<unsigned char>(pr2six.value[v[1]] << 4 | pr2six.value[v[2]] >> 2);
    *o++ = static_cast<unsigned char>(pr2six.value[v[2]] << 6 | pr2six.value[v[3]]);
  }
  size_t rest = nprbytes - i;
  // Two leftover digits carry one byte and three carry two. A single one holds just six bits, too
  // few for a byte, and is dropped.
  if (rest >= 2) {
    const unsigned char *v = in + i;
    *o++ = static_cast<unsigned char>(pr2six.value[v[0]] << 2 | pr2six.value[v[1]] >> 4);
    if (rest == 3) *o++ = static_cast<unsigned char>(pr2six.value[v[1]] << 4 | pr2six.value[v[2]] >> 2);
  }
  *o = '\0';
  return reinterpret_cast<char *>(out);
}

}  // extern "C"
