// Tests of browser and platform identification and their tables.
#include "logvane/report/browsers.h"

#include <gtest/gtest.h>

#include <string>

#include "logvane/common/fatal_expect.h"

namespace {

// The first table checks the return value and both buffers after AliasBrowser, the second calls
// AliasPlatform directly. A null name marks a case where the buffer is not compared, because a
// failed call leaves it unchanged.
TEST(Browsers, AgentsToBrowserAndPlatform) {
  const struct {
    const char* agent;
    int found;
    const char* browser;
    const char* os;  // set by AliasBrowser itself
  } cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 4.01; Windows 95)", 1, "MS Internet Explorer 4.x", ""},
      {"Mozilla/3.01Gold (X11; I; Linux)", 1, "Netscape Navigator 3.x Gold", ""},
      {"Mozilla/2.0 (compatible; Crawly 1.2)", 1, "Crawly 1.2", ""},
      {"Lynx/2.8.3 libwww-FM/2.14", 1, "Lynx", "Unix"},
      {"NCSA Mosaic/2.0 (X Window System)", 1, "Mosaic", "Unix"},
      {"IWeng/1.2", 1, "AOL Browser", "Windows 16-bit"},
      {"Fetcher/1.0 DLL", 1, "Fetcher", "Windows 16-bit"},
      {"(no product)", 0, nullptr, ""},
      {"Yahoo! Slurp", 1, "Slurp", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(AliasBrowser(c.agent), c.found) << c.agent;
    if (c.browser != nullptr) {
      EXPECT_STREQ(aAlias, c.browser) << c.agent;
    }
    // Compared even when no browser is found: "(no product)" follows an agent that set "Windows
    // 16-bit", so an empty aOS shows that each call clears it.
    EXPECT_STREQ(aOS, c.os) << c.agent;
  }
  // A leading text as long as the agent is cut to the buffer.
  std::string long_agent(3000, 'b');
  // No separator occurs in the 3000 letters, so the whole text is the name and 1023 characters
  // plus the terminator remain.
  EXPECT_EQ(AliasBrowser(long_agent.c_str()), 1);
  EXPECT_EQ(strlen(aAlias), ALIAS_BUFFER_SIZE - 1u);
  const struct {
    const char* text;
    int found;
    const char* os;
  } platforms[] = {{"(Windows 95)", 1, "Windows 32-bit"}, {"(Windows 98)", 1, "Windows 16-bit"},
                   {"(WinNT)", 1, "Windows 32-bit"},     {"(Macintosh; PPC)", 1, "Macintosh PowerPC"},
                   {"(Mac 68000)", 1, "Macintosh 68K"},   {"(X11; Linux)", 1, "Unix"},
                   {"(OS/2)", 0, nullptr}};
  for (const auto& p : platforms) {
    EXPECT_EQ(AliasPlatform(p.text), p.found) << p.text;
    if (p.os != nullptr) {
      EXPECT_STREQ(aOS, p.os) << p.text;
    }
  }
}

// Hits must be summed, not agents counted: the two MSIE 4 agents fold into one name with 3 + 2 = 5
// hits.
TEST(Browsers, TablesCountTheHitsOfEveryAgent) {
  HTab* agents = NewHTab(13, sizeof(HItem));
  const struct {
    const char* agent;
    int hits;
  } seen[] = {{"Mozilla/4.0 (compatible; MSIE 4.01; Windows 95)", 3},
              {"Mozilla/4.0 (compatible; MSIE 4.5; Windows NT)", 2},
              {"Lynx/2.8", 4},
              {"(odd agent)", 1},
              {"Plain/1.0", 5}};
  // The count is set after HInstall, replacing whatever it stored for the new item.
  for (const auto& s : seen) HInstall(s.agent, agents)->count = s.hits;
  HTab* browsers = nullptr;
  HTab* platforms = nullptr;
  MakeBrowserPlatformHTab(agents, &browsers, &platforms);
  EXPECT_EQ(HLookUp(browsers, "MS Internet Explorer 4.x")->count, 5);
  EXPECT_EQ(HLookUp(browsers, "Lynx")->count, 4);
  EXPECT_EQ(HLookUp(browsers, "Plain")->count, 5);
  EXPECT_EQ(browsers->count, 3);  // the agent starting with '(' names no browser
  EXPECT_EQ(HLookUp(platforms, "Windows 32-bit")->count, 5);
  // "Lynx/2.8" has no parenthesis, so this platform can come only from the browser rule.
  EXPECT_EQ(HLookUp(platforms, "Unix")->count, 4);
  // The odd agent's 1 hit and the 5 of "Plain/1.0": an agent without a browser name still counts
  // here.
  EXPECT_EQ(HLookUp(platforms, "Unspecified")->count, 6);
  KillHTab(browsers);
  KillHTab(platforms);
  KillHTab(agents);
}

// The agent table is checked before the outputs are looked at, so null outputs play no part in
// this failure.
TEST(BrowsersDeathTest, NullAgentTableIsFatal) {
  EXPECT_FATAL(MakeBrowserPlatformHTab(nullptr, nullptr, nullptr),
               "\nLogvane Error:\nInvalid argument(s) to function:\nMakeBrowserPlatformHTab");
}

}  // namespace
