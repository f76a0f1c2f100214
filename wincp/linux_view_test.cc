// Leaves a tree made with the layer's calls, and a manifest of what its stat reported, for a script
// that checks both from Linux with stat and ls.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wincp/dirs.h"
#include "wincp/files.h"
#include "wincp/printf_engine.h"
#include "wincp/streams.h"
#include "wincp/win_test_support.h"

namespace {

TEST(LinuxView, PrepareTreeAndManifest) {
  // The wincp.win_view_prepare test names the tree the Linux script looks at; alone, it has its own.
  const char* dir_env = std::getenv("WINCP_VIEW_DIR");
  std::string dir = wincp_test::fresh_directory(dir_env ? dir_env : "linux_view_alone");

  auto make = [&](const std::string& name, const std::string& bytes) {
    int fd = wincp::creat((dir + "/" + name).c_str(), 0666);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(wincp::write(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    ASSERT_EQ(wincp::close(fd), 0);
  };
  make("plain.txt", std::string(1234, 'p'));
  make("readonly.txt", "r");
  make("hidden.txt", "h");
  make("old.txt", "o");
  make("gone.txt", "g");
  ASSERT_EQ(wincp::chmod((dir + "/readonly.txt").c_str(), 0444), 0);
  ASSERT_EQ(wincp::chmod((dir + "/hidden.txt").c_str(), 04666), 0);
  wincp::utime_record old{981173106, 981173106};  // 2001-02-03 04:05:06 UTC
  ASSERT_EQ(wincp::utime((dir + "/old.txt").c_str(), &old), 0);
  ASSERT_EQ(wincp::mkdir((dir + "/made").c_str(), 0777), 0);
  ASSERT_EQ(wincp::utime((dir + "/made").c_str(), &old), 0);
  ASSERT_EQ(wincp::unlink((dir + "/gone.txt").c_str()), 0);

  // Manifest: name, size, modification time and mode as the layer's stat sees them.
  int fd = wincp::creat((dir + ".manifest").c_str(), 0666);
  ASSERT_GE(fd, 0);
  wincp::Stream* manifest = wincp::fdopen(fd, "wb");
  std::vector<std::string> listed;
  wincp::DIR* d = wincp::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (wincp::dirent* e = wincp::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    listed.push_back(name);
    wincp::stat_record st;
    ASSERT_EQ(wincp::stat((dir + "/" + name).c_str(), &st), 0) << name;
    wincp::fprintf(manifest, "%s %lld %lld %o\n", name.c_str(), static_cast<long long>(st.size),
                   static_cast<long long>(st.modify_time), st.mode);
  }
  wincp::closedir(d);
  ASSERT_EQ(wincp::fclose(manifest), 0);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"hidden.txt", "made", "old.txt", "plain.txt", "readonly.txt"}));
}

}  // namespace
