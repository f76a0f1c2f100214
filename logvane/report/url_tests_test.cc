// Tests of the URL, host and pattern-list tests.
#include "logvane/report/url_tests.h"

#include <gtest/gtest.h>

#include <string>

#include "logvane/common/fatal_expect.h"

namespace {

// Pins down the results of the URL, host and pattern-list functions with literal inputs, including
// null, empty and oversized ones. Functions that edit their argument get a local array, and the
// out-pointers of IsCGI and IsOwnReferrer are checked right after the call that set them. The last
// test expects the process to end with a given error text, so it is kept in a death test.
TEST(UrlTests, DomainsAndHosts) {
  EXPECT_STREQ(GetDomainName("http://www.site.example:8080/a"), "site.example");
  EXPECT_STREQ(GetDomainName("http://a.b.c.example/"), "b.c.example");
  // One dot only, so no label is dropped; the missing final slash does not matter.
  EXPECT_STREQ(GetDomainName("https://site.example"), "site.example");
  EXPECT_STREQ(GetDomainName("http://10.0.0.1/x"), "10.0.0.1");
  // The third slash is skipped before the host is read.
  EXPECT_STREQ(GetDomainName("ftp:///x.example/y"), "x.example");
  EXPECT_EQ(GetDomainName("/relative/path"), nullptr);
  EXPECT_STREQ(GetFullHostName("http://www.site.example:8080/a"), "www.site.example:8080");
  EXPECT_EQ(GetFullHostName("docs/a.html"), nullptr);
  // A host longer than the result buffer is cut, not written past it.
  std::string huge = "http://" + std::string(3000, 'h') + ".example/";
  // The host has 3008 characters; 1023 of them remain beside the terminator.
  EXPECT_EQ(strlen(GetFullHostName(huge.c_str())), HOST_BUFFER_SIZE - 1u);
}

TEST(UrlTests, StripsAndClasses) {
  char url[64] = "http://x.example/a?b?c";
  EXPECT_EQ(StripQuery(url), 1);
  EXPECT_STREQ(url, "http://x.example/a?b");
  // Works on what StripQuery left in the same array, so the order of these calls matters.
  EXPECT_EQ(StripProtocol(url), 1);
  EXPECT_STREQ(url, "x.example/a?b");
  // With the scheme gone, "x.example" stops the letter scan at the dot, where no "://" follows.
  EXPECT_EQ(StripProtocol(url), 0);
  const struct {
    const char* text;
    int numerical;
  } numbers[] = {{"10.0.0.1", 1}, {"192.168.*.*", 1}, {"10.0.1", 0}, {"host.example", 0},
                 {"", 0},         {"1.2.3.4.5", 0}};
  for (const auto& n : numbers) EXPECT_EQ(IsNumerical(n.text), n.numerical) << n.text;
  EXPECT_EQ(IsNumerical(nullptr), 0);
  EXPECT_EQ(IsHTML("a/b.HTML"), 1);
  EXPECT_EQ(IsHTML("b.shtml"), 1);
  EXPECT_EQ(IsHTML("b.htm"), 1);
  EXPECT_EQ(IsHTML("b.gif"), 0);
  EXPECT_EQ(IsHTML("noext"), 0);
  EXPECT_STREQ(DDGetCategoryName(6), "Error");
  // 7 is the first value past the table.
  EXPECT_STREQ(DDGetCategoryName(7), "Unknown Category");
}

TEST(UrlTests, AddSuffixIsBoundedByTheBuffer) {
  char url[16] = "docs/";
  // 5 + 10 characters plus the terminator fill the 16 bytes exactly.
  EXPECT_EQ(AddSuffix(url, sizeof url, "index.html"), 1);
  EXPECT_STREQ(url, "docs/index.html");
  // Refused because the url now ends in "l" rather than a slash, before the space is even looked
  // at.
  EXPECT_EQ(AddSuffix(url, sizeof url, "x"), 0);
  char empty[8] = "";
  EXPECT_EQ(AddSuffix(empty, sizeof empty, "index.html"), 1);
  EXPECT_STREQ(empty, "index.h");  // cut to the buffer, never past it
}

TEST(UrlTests, CGIRequests) {
  const char* arguments = nullptr;
  EXPECT_EQ(IsCGI("find?q=1", nullptr, ".pl\n", &arguments), 1);
  EXPECT_STREQ(arguments, "?q=1");
  EXPECT_EQ(IsCGI("cgi-bin/search", nullptr, "", &arguments), 1);
  // Replaces the "?q=1" pointer of the earlier call, which shows that the function clears it.
  EXPECT_EQ(arguments, nullptr);
  EXPECT_EQ(IsCGI("docs/", nullptr, "", &arguments), 0);
  EXPECT_EQ(IsCGI("docs/a.html", nullptr, "", &arguments), 0);
  EXPECT_EQ(IsCGI("x/run.pl/more", nullptr, ".pl\n", &arguments), 1);
  EXPECT_STREQ(arguments, "/more");
  EXPECT_EQ(IsCGI("a.pl/b.pl/c", nullptr, ".pl\n", &arguments), 1);
  EXPECT_STREQ(arguments, "/c");  // the last occurrence wins
  // The name has a dot and no listed extension, so only the method decides; its case is ignored.
  EXPECT_EQ(IsCGI("form.html", "post", ".pl\n", &arguments), 1);
  EXPECT_EQ(IsCGI(nullptr, nullptr, "", &arguments), 0);
}

TEST(UrlTests, RemoteRequestsOwnReferrersAndMatches) {
  EXPECT_EQ(IsRemoteReq("docs/a.html", nullptr, 0), 0);
  EXPECT_EQ(IsRemoteReq("http://far.example/x", nullptr, 0), 1);
  EXPECT_EQ(IsRemoteReq("http://www.site.example:80/x", "*.other\n*.site.example\n", 2), 0);
  // Same request and list as before, but a count of 1 hides the second pattern, so the host is no
  // longer local.
  EXPECT_EQ(IsRemoteReq("http://www.site.example:80/x", "*.other\n*.site.example\n", 1), 1);
  // Without a slash after the host, the whole remainder is compared.
  EXPECT_EQ(IsRemoteReq("http://www.site.example", "www.site.example\n", 1), 0);
  const char* path = nullptr;
  EXPECT_EQ(IsOwnReferrer("http://www.site.example/a/b", "www.site.*\n", nullptr, "", &path), 1);
  EXPECT_STREQ(path, "a/b");
  // The pattern list fails here; the real domain inside the host together with "~me" in the path
  // makes the referrer own.
  EXPECT_EQ(IsOwnReferrer("http://mirror.site.example/~me/x", "none\n", "site.example", "~me",
                          nullptr),
            1);
  // The same host without the prefix in its path is not enough.
  EXPECT_EQ(IsOwnReferrer("http://mirror.site.example/x", "none\n", "site.example", "~me",
                          nullptr),
            0);
  EXPECT_EQ(IsMatch("Beta", "alpha\nbeta\n", 0), 2);
  // Flag 1 selects the case-sensitive comparison, so "Beta" no longer matches "beta".
  EXPECT_EQ(IsMatch("Beta", "alpha\nbeta\n", 1), 0);
  EXPECT_EQ(IsMatch("x.example", "*.example", 0), 1);
  // A pattern line longer than any buffer is cut, not copied past it.
  std::string long_list = std::string(600, 'p') + "\nzz\n";
  // The answer 2 shows that the 600-character line still counts as one entry and the next line is
  // found after it.
  EXPECT_EQ(IsMatch("zz", long_list.c_str(), 0), 2);
}

TEST(UrlTestsDeathTest, RemoteTestOfNothingIsFatal) {
  // A null request is fatal even though a null domain list is allowed.
  EXPECT_FATAL(IsRemoteReq(nullptr, nullptr, 0),
               "\nLogvane Error:\nInvalid argument(s) to function:\nIsRemoteReq");
}

}  // namespace
