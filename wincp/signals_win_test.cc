// Signals in a real Windows process: the default action's exit status and a write to a dead pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include "wincp/errnum.h"
#include "wincp/files.h"
#include "wincp/signals.h"
#include "wincp/win_test_support.h"

namespace {

WINCP_CHILD(raise_pipe) {
  wincp::raise(wincp::kSigPipe);
  return 0;
}

TEST(WindowsSignals, DefaultActionEndsWithStatus269) {
  wincp_test::ChildResult result = wincp_test::run_child("raise_pipe");
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, 269u);
}

TEST(WindowsSignals, IgnoredBrokenPipeFailsTheWrite) {
  HANDLE reader, writer;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  CloseHandle(reader);
  int fd = wincp::adopt_handle(writer);
  wincp::signal(wincp::kSigPipe, wincp::signal_ignore());
  EXPECT_EQ(wincp::write(fd, "lost", 4), -1);
  int error = wincp::error_number();
  EXPECT_TRUE(error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) << error;
  wincp::reset_signals();
  wincp::close(fd);
}

}  // namespace
