// Readers of the request, user-agent and cache-status fields.
#include "logvane/report/log_fields.h"

#include <string.h>

#include "logvane/common/error_output.h"
#include "logvane/common/form.h"
#include "logvane/report/log_parser.h"
#include "logvane/report/string_util.h"

namespace {
// Splits single log fields into strings in the caller's buffers, or maps a cache word to a number.
// GetRequestAndMethod cuts off the method and hands the rest to GetRequest, which drops the
// protocol and decodes the URL in place. Copies stop at kMax characters, one less than the buffer,
// to leave room for the terminator.
constexpr size_t kMax = LOG_FIELD_TEXT_SIZE - 1;
}

// Slashes are stripped before decoding, so a leading %2F is not removed.
extern "C" int GetRequest(const char* text, char* request) {
  if (text == nullptr || request == nullptr) ExitWithError(LV_BAD_ARGUMENT "GetRequest");
  while (*text == ' ') ++text;
  while (*text == '/') ++text;
  size_t n = 0;
  while (text[n] != '\0' && text[n] != ' ' && n < kMax) ++n;
  memcpy(request, text, n);
  request[n] = '\0';
  TranslateURL(request);
  return 1;
}

extern "C" void GetRequestAndMethod(const char* field, char* request, char* method) {
  if (field == nullptr || request == nullptr || method == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "GetRequestAndMethod");
  }
  while (*field == ' ') ++field;
  // Without a blank the whole field is the request and the method is empty.
  const char* blank = strchr(field, ' ');
  if (blank != nullptr) {
    size_t n = static_cast<size_t>(blank - field);
    if (n > kMax) n = kMax;
    memcpy(method, field, n);
    method[n] = '\0';
    field = blank;
    while (*field == ' ') ++field;
  } else {
    method[0] = '\0';
  }
  GetRequest(field, request);
}

// Returns 0 for an empty agent, a part longer than kMax or a comment without an end; read the
// buffers only after a 1.
extern "C" int GetBrowserPlatform(const char* agent, char* browser, char* platform) {
  if (agent == nullptr || browser == nullptr || platform == nullptr) {
    ExitWithError(LV_BAD_ARGUMENT "GetBrowserPlatform");
  }
  while (*agent == ' ') ++agent;
  browser[0] = platform[0] = '\0';
  if (*agent == '\0') return 0;
  size_t n = 0;
  const char* p = agent;
  while (*p != '\0' && *p != '/' && *p != '(' && *p != '"') {
    if (n == kMax) return 0;
    browser[n++] = *p++;
  }
  const char* ended_at = p;
  if (*p == '/') {
    if (n == kMax) return 0;
    browser[n++] = ' ';
    ++p;
    while (*p != '\0' && *p != '(' && *p != ' ') {
      if (n == kMax) return 0;
      browser[n++] = *p++;
    }
    ended_at = p;
  }
  browser[n] = '\0';
  // The search starts after the character that ended the browser text.
  const char* from = *ended_at != '\0' ? ended_at + 1 : ended_at;
  // In "Product (comment)" the parenthesis itself ended the browser text, so the search starts
  // inside the comment, finds no other and leaves the platform empty.
  const char* open = strchr(from, '(');
  if (open == nullptr) return 1;
  n = 0;
  p = open + 1;
  while (*p != ')' && *p != '"') {
    if (*p == '\0' || n == kMax) return 0;
    platform[n++] = *p++;
  }
  platform[n] = '\0';
  return 1;
}

// Whole words are compared, so NVCACHE is not taken for CACHE; only MISMATCH may stand anywhere in
// the word. Null and unknown words give 0.
extern "C" uint32_t GetCacheStatus(const char* word) {
  if (word == nullptr) return 0;
  if (stricmp(word, "UP-TO-DATE") == 0 || stricmp(word, "VCACHE") == 0) return 2;
  if (strcmp(word, "-") == 0 || stricmp(word, "INET") == 0 ||
      stricmp(word, "PRAGNOCACHEINET") == 0) {
    return 65280;
  }
  if (stricmp(word, "CACHE") == 0) return 255;
  if (stricmp(word, "CREATED") == 0 || stricmp(word, "RCACHE") == 0) return 512;
  if (stricmp(word, "REFRESHED") == 0) return 1024;
  if (StriMatch(word, "*MISMATCH*") || stricmp(word, "VFINET") == 0) return 2048;
  if (stricmp(word, "NVCACHE") == 0) return 4;
  return 0;
}
