// The layer's heap: zero-filled blocks, and a refused free that ends the run with a message on
// standard error instead of a window.
#include "wincp/heap.h"

#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include "wincp/errnum.h"
#include "wincp/win32_calls.h"
#include "wincp/win_test_support.h"

namespace {

// Checks the heap in two ways: ordinary allocation, growth and a failed request run inside the
// test process, while failures that end the process run in a child. A WINCP_CHILD body swaps one
// entry of the win32 table and then calls the heap; the matching test starts it by name and judges
// its exit status and error output.
TEST(Heap, BlocksAreZeroFilledAndGrowZeroFilled) {
  wincp::set_error_number(77);
  auto* block = static_cast<unsigned char*>(wincp::malloc(64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(wincp::error_number(), 0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0);
  std::memset(block, 0xab, 64);
  block = static_cast<unsigned char*>(wincp::realloc(block, 4096));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0xab);
  for (int i = 64; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  wincp::free(block);
  void* fresh = wincp::realloc(nullptr, 10);
  ASSERT_NE(fresh, nullptr);
  wincp::free(fresh);
  wincp::free(nullptr);
}

TEST(Heap, ImpossibleSizeFailsWithAnErrorNumber) {
  EXPECT_EQ(wincp::malloc(static_cast<std::size_t>(1) << 62), nullptr);
  EXPECT_NE(wincp::error_number(), 0);
}

BOOL WINAPI refuse_free(HANDLE, DWORD, LPVOID) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

WINCP_CHILD(refused_free) {
  void* block = wincp::malloc(16);
  // Swapped after the allocation, which has already stored the heap handle; free therefore gets
  // past its own handle check and reaches the refusal.
  wincp::win32.heap_free = refuse_free;
  wincp::free(block);
  return 0;  // never reached: the refused free ends the process
}

TEST(Heap, RefusedFreeEndsTheRunWithAMessageOnStandardError) {
  DWORD started = GetTickCount();
  wincp_test::ChildResult result = wincp_test::run_child("refused_free", nullptr, 20000);
  ASSERT_TRUE(result.finished) << "no window waits for someone to close it";
  // The unsigned difference stays right even if the tick count wraps to 0 in between.
  EXPECT_LT(GetTickCount() - started, 15000u);
  EXPECT_EQ(result.exit_code, wincp::kHeapFailureStatus);
  EXPECT_NE(result.error_output.find("free(0x"), std::string::npos) << result.error_output;
  EXPECT_NE(result.error_output.find("failed: HeapFree() failed: "), std::string::npos) << result.error_output;
}

HANDLE WINAPI no_heap() {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

WINCP_CHILD(no_process_heap) {
  // Must come before the first use of the heap, because a handle once fetched is kept and the
  // replacement would not be asked.
  wincp::win32.get_process_heap = no_heap;
  wincp::malloc(16);
  return 0;
}

TEST(Heap, MissingProcessHeapEndsTheRunWithAMessage) {
  wincp_test::ChildResult result = wincp_test::run_child("no_process_heap");
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exit_code, wincp::kHeapFailureStatus);
  // A backward search from position 0 can match only at the start, so nothing may precede the
  // message.
  EXPECT_EQ(result.error_output.rfind("malloc() failed: GetProcessHeap() failed: ", 0), 0u) << result.error_output;
}

}  // namespace
