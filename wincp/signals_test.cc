// Signal delivery: ignore, handler with its mask, blocking, and the default action's exit status.
#include "wincp/signals.h"

#include <vector>

#include <gtest/gtest.h>

#include "wincp/errnum.h"

namespace {

// Drives the signal functions in-process and watches them through three globals: the numbers seen
// by record, the status passed to the process end, and the blocked set in force inside the
// handler. The fixture swaps signal_process_end for a recorder, so a default action returns to the
// test instead of ending it. The last test uses no fixture and lets the real process end run in a
// death test.
std::vector<int> g_seen;
int g_end_status = -1;
std::uint64_t g_blocked_inside = 0;

void record(int number) {
  g_seen.push_back(number);
  // Swapping in 0 is how the blocked set is read; the next call puts it back. The swap also
  // delivers other pending signals at once, so the number must be recorded before it.
  g_blocked_inside = wincp::set_blocked_signals(0);
  wincp::set_blocked_signals(g_blocked_inside);
}

class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    wincp::reset_signals();
    g_seen.clear();
    g_end_status = -1;
    saved_end_ = wincp::signal_process_end;
    wincp::signal_process_end = [](int status) { g_end_status = status; };
  }
  void TearDown() override {
    wincp::signal_process_end = saved_end_;
    wincp::reset_signals();
  }
  wincp::ProcessEnd saved_end_;
};

TEST_F(Signals, DefaultActionEndsWithStatus256PlusNumber) {
  EXPECT_EQ(wincp::raise(wincp::kSigPipe), 0);
  EXPECT_EQ(g_end_status, 269);
}

TEST_F(Signals, IgnoredSignalDoesNothing) {
  wincp::signal(wincp::kSigPipe, wincp::signal_ignore());
  EXPECT_EQ(wincp::raise(wincp::kSigPipe), 0);
  EXPECT_EQ(g_end_status, -1);
}

TEST_F(Signals, HandlerRunsWithItsOwnMaskBlocked) {
  EXPECT_EQ(wincp::signal(5, record, std::uint64_t{1} << 7), wincp::signal_default());
  wincp::raise(5);
  ASSERT_EQ(g_seen, std::vector<int>{5});
  EXPECT_EQ(g_blocked_inside, std::uint64_t{1} << 7);
  EXPECT_EQ(wincp::set_blocked_signals(0), 0u) << "the blocked set is restored after the handler";
}

TEST_F(Signals, BlockedSignalWaitsUntilUnblocked) {
  wincp::signal(3, record);
  wincp::signal(4, record);
  wincp::set_blocked_signals((std::uint64_t{1} << 3) | (std::uint64_t{1} << 4));
  wincp::raise(4);
  wincp::raise(3);
  EXPECT_TRUE(g_seen.empty());
  // Signal 3 goes first although 4 was raised first. The swap inside record then delivers 4 from
  // within the handler of 3, and g_seen still reads 3, 4.
  wincp::set_blocked_signals(0);
  EXPECT_EQ(g_seen, (std::vector<int>{3, 4})) << "pending signals are delivered in number order";
}

TEST_F(Signals, NumbersOutsideTheTableAreRefused) {
  wincp::set_error_number(0);
  EXPECT_EQ(wincp::raise(33), -1);
  EXPECT_EQ(wincp::error_number(), wincp::kErrBadArgument);
  EXPECT_EQ(wincp::signal(40, record), nullptr);
  EXPECT_EQ(wincp::raise(32), 0);
  // 32 is the last valid number, and 256 + 32 = 288.
  EXPECT_EQ(g_end_status, 288);
}

TEST(SignalsProcess, BrokenPipeEndsTheRealProcess) {
  // Linux keeps only the low 8 bits of 269.
  EXPECT_EXIT(wincp::raise(wincp::kSigPipe), ::testing::ExitedWithCode(269 & 0xff), "");
}

}  // namespace
