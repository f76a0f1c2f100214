// Tests of the request, user-agent and cache-word readers.
#include "logvane/report/log_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "logvane/common/fatal_expect.h"

namespace {

// Runs the field readers over tables of sample input and compares the strings or numbers they
// give. URL decoding is checked against Python's unquote_plus instead of fixed results. The
// buffers have the 1024 bytes that the readers expect. Null arguments are fatal to the readers
// that fill buffers, while GetCacheStatus answers null with 0.
TEST(GetRequestAndMethod, SplitsMethodRequestAndProtocol) {
  const struct {
    const char* field;
    const char* request;
    const char* method;
  } cases[] = {{"GET /docs/a.html HTTP/1.0", "docs/a.html", "GET"},
               {"GET / HTTP/1.0", "", "GET"},
               {"//only/path", "only/path", ""},
               {"  POST  ///x%20y+z HTTP/1.1", "x y z", "POST"}};
  for (const auto& c : cases) {
    char request[1024], method[1024];
    GetRequestAndMethod(c.field, request, method);
    EXPECT_STREQ(request, c.request) << c.field;
    EXPECT_STREQ(method, c.method) << c.field;
  }
}

TEST(GetRequestAndMethod, RequestsMatchPythonUnquotePlus) {
  // No sample starts with a slash or holds a blank, which GetRequest would cut and Python would
  // keep. x%zzy covers a malformed escape, and the last sample a character of three bytes.
  const std::vector<std::string> raw = {"a%2Fb+c", "%41%42", "100%25", "x%zzy", "%e2%82%ac"};
  std::vector<std::string> expected;
  // The script prints the bytes as hex, so results outside ASCII survive the text output.
  ASSERT_TRUE(lvtest::RunPython(
      "import sys, urllib.parse\n"
      "for line in open(sys.argv[1]):\n"
      "    print(urllib.parse.unquote_plus(line.rstrip('\\n'), errors='surrogateescape')"
      ".encode('utf-8', 'surrogateescape').hex())\n",
      raw, &expected));
  // Must stop the test on a mismatch, since the loop indexes both lists together.
  ASSERT_EQ(expected.size(), raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char request[1024];
    GetRequest(raw[i].c_str(), request);
    EXPECT_EQ(lvtest::ToHex(request), expected[i]) << raw[i];
  }
}

// A null browser marks a case that returns 0, whose buffers are then not compared.
TEST(GetBrowserPlatform, SplitsProductVersionAndComment) {
  const struct {
    const char* agent;
    int result;
    const char* browser;
    const char* platform;
  } cases[] = {{"Mozilla/4.0 (compatible; MSIE 4.01; Windows 95)", 1, "Mozilla 4.0",
                "compatible; MSIE 4.01; Windows 95"},
               {"Lynx/2.8.3 libwww", 1, "Lynx 2.8.3", ""},
               {"Mozilla/4.0 (unclosed", 0, nullptr, nullptr},
               {"Product (comment)", 1, "Product ", ""},
               {"", 0, nullptr, nullptr}};
  for (const auto& c : cases) {
    char browser[1024], platform[1024];
    EXPECT_EQ(GetBrowserPlatform(c.agent, browser, platform), c.result) << c.agent;
    if (c.browser != nullptr) {
      EXPECT_STREQ(browser, c.browser) << c.agent;
      EXPECT_STREQ(platform, c.platform) << c.agent;
    }
  }
  char browser[1024], platform[1024];
  // Longer than the limit of 1023 and without a slash or parenthesis, so the browser loop gives
  // up.
  std::string long_agent(2000, 'x');
  EXPECT_EQ(GetBrowserPlatform(long_agent.c_str(), browser, platform), 0);
}

// The mixed spellings show that case does not matter, and "--" shows that the single dash has to
// match exactly.
TEST(GetCacheStatus, WordsAndClasses) {
  const struct {
    const char* word;
    uint32_t cache_class;
  } cases[] = {{"up-to-date", 2}, {"VCACHE", 2},    {"-", 65280},      {"inet", 65280},
               {"PRAGNOCACHEINET", 65280}, {"Cache", 255}, {"CREATED", 512}, {"rcache", 512},
               {"REFRESHED", 1024}, {"ETAGmismatchX", 2048}, {"VFINET", 2048},
               {"NVCACHE", 4},    {"TCP_HIT", 0},    {"--", 0}};
  for (const auto& c : cases) EXPECT_EQ(GetCacheStatus(c.word), c.cache_class) << c.word;
  EXPECT_EQ(GetCacheStatus(nullptr), 0u);
}

TEST(LogFieldsDeathTest, NullArgumentsAreFatal) {
  char buffer[1024];
  // One null among the arguments is enough for the fatal exit.
  EXPECT_FATAL(GetRequestAndMethod(nullptr, buffer, buffer),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetRequestAndMethod");
  EXPECT_FATAL(GetRequest(nullptr, buffer),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetRequest");
  EXPECT_FATAL(GetBrowserPlatform(nullptr, buffer, buffer),
               "\nLogvane Error:\nInvalid argument(s) to function:\nGetBrowserPlatform");
}

}  // namespace
