// Streams on real files and pipes under wine: text mode, buffering, alignment, and a question on
// standard error that shows before standard input is read.
#include "wincp/streams.h"

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wincp/files.h"
#include "wincp/regex_engine.h"
#include "wincp/win_test_support.h"

namespace {

using wincp_test::read_file;
using wincp_test::write_file;

// Checks the streams against real files and pipes by comparing what a stream reports with the
// bytes in the file and the position of its descriptor. Most tests open a descriptor through the
// layer, put a stream on it here and close it with fclose, which also frees the slot in the shared
// table. Behaviour that involves the standard streams runs in child processes declared with
// WINCP_CHILD, whose exit codes carry the result. A close hook set by a test is global and has to
// be removed again before other tests close streams.
wincp::Stream* open_stream(const std::string& name, int flags, const char* mode) {
  int fd = wincp::open(name.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  return wincp::fdopen(fd, mode);
}

TEST(Streams, TextModeWritesCarriageReturns) {
  std::string dir = wincp_test::fresh_directory("stream_text");
  wincp::Stream* s = open_stream(dir + "/t.txt", wincp::kOpenWrite | wincp::kOpenCreate | wincp::kOpenTruncate, "w");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(wincp::putc('a', s), 'a');
  EXPECT_EQ(wincp::putc('\n', s), '\n');
  EXPECT_EQ(wincp::fputs("b", s), 0);
  // The six characters are "|42-x" and the newline; the CR added in the file is not counted.
  EXPECT_EQ(wincp::fprintf(s, "|%d-%s\n", 42, "x"), 6);
  EXPECT_EQ(wincp::fclose(s), 0);
  EXPECT_EQ(read_file(dir + "/t.txt"), "a\r\nb|42-x\r\n");

  s = open_stream(dir + "/b.bin", wincp::kOpenWrite | wincp::kOpenCreate, "wb");
  wincp::fputs("a\nb", s);
  wincp::fclose(s);
  EXPECT_EQ(read_file(dir + "/b.bin"), "a\nb") << "binary streams write bytes as they are";
}

TEST(Streams, TextModeReads) {
  std::string dir = wincp_test::fresh_directory("stream_read");
  write_file(dir + "/r.txt", std::string("x\x1ay\r\nz\rw\r", 9));
  wincp::Stream* s = open_stream(dir + "/r.txt", wincp::kOpenRead, "r");
  ASSERT_NE(s, nullptr);
  std::string got;
  // The last CR ends the file: getc looks past it, meets the end, clears the end flag and returns
  // the CR. The following call sets the flag again, which is what the check below sees.
  for (int c; (c = wincp::getc(s)) >= 0;) got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, "xy\nz\rw\r") << "26 dropped, CR LF read as LF, a lone CR kept";
  EXPECT_TRUE(wincp::stream_flags(s) & wincp::kStreamEnd);
  EXPECT_EQ(wincp::fclose(s), 0);
}

TEST(Streams, LineReading) {
  std::string dir = wincp_test::fresh_directory("stream_lines");
  std::string line(300, 'q');
  write_file(dir + "/l.txt", line + "\r\nlast");
  wincp::Stream* s = open_stream(dir + "/l.txt", wincp::kOpenRead, "r");
  // Room for 254 characters and the null, so the line of 300 comes back as 254 and then 46 with
  // its newline.
  char buffer[255];
  ASSERT_NE(wincp::fgets(buffer, sizeof buffer, s), nullptr);
  EXPECT_EQ(std::string(buffer), std::string(254, 'q'));
  ASSERT_NE(wincp::fgets(buffer, sizeof buffer, s), nullptr);
  EXPECT_EQ(std::string(buffer), std::string(46, 'q') + "\n");
  ASSERT_NE(wincp::fgets(buffer, sizeof buffer, s), nullptr);
  EXPECT_STREQ(buffer, "last");
  EXPECT_EQ(wincp::fgets(buffer, sizeof buffer, s), nullptr) << "nothing read before the end";
  wincp::fclose(s);
}

TEST(Streams, BufferingChoices) {
  std::string dir = wincp_test::fresh_directory("stream_buffering");
  std::string name = dir + "/u.txt";
  wincp::Stream* s = open_stream(name, wincp::kOpenWrite | wincp::kOpenCreate, "wb");
  // A refused mode leaves the buffering unchosen, so the next call can still succeed.
  ASSERT_EQ(wincp::setvbuf(s, nullptr, 99, 0), -1);
  ASSERT_EQ(wincp::setvbuf(s, nullptr, wincp::kUnbuffered, 0), 0);
  wincp::putc('u', s);
  EXPECT_EQ(read_file(name), "u") << "an unbuffered stream writes at once";
  EXPECT_EQ(wincp::setvbuf(s, nullptr, wincp::kFullyBuffered, 64), -1) << "buffering was chosen already";
  wincp::fclose(s);

  s = open_stream(name, wincp::kOpenWrite | wincp::kOpenTruncate, "wb");
  wincp::putc('f', s);
  EXPECT_EQ(read_file(name), "") << "a file stream is fully buffered";
  // The putc above already settled the buffering, so the change comes too late.
  EXPECT_EQ(wincp::setvbuf(s, nullptr, wincp::kUnbuffered, 0), -1);
  EXPECT_EQ(wincp::fflush(s), 0);
  EXPECT_EQ(read_file(name), "f");
  wincp::fclose(s);

  char own[16];
  s = open_stream(name, wincp::kOpenWrite | wincp::kOpenTruncate, "w");
  ASSERT_EQ(wincp::setvbuf(s, own, wincp::kLineBuffered, sizeof own), 0);
  wincp::fputs("one", s);
  EXPECT_EQ(read_file(name), "");
  wincp::fputs("\n", s);
  EXPECT_EQ(read_file(name), "one\r\n") << "a line-buffered stream writes at the newline";
  wincp::fputs(std::string(40, 'k').c_str(), s);
  // The 17th and the 33rd 'k' each find the 16-byte buffer full and flush it, so 32 are written
  // behind the 5 bytes of "one" and its CR LF. The last 8 go out at fclose, which makes 45.
  EXPECT_EQ(read_file(name).size(), 5u + 32u) << "a full buffer is written";
  wincp::fclose(s);
  EXPECT_EQ(read_file(name).size(), 45u);
}

TEST(Streams, TransfersFallOnBlockBoundaries) {
  std::string dir = wincp_test::fresh_directory("stream_align");
  std::string name = dir + "/a.bin";
  write_file(name, std::string(3000, 'a'));
  int fd = wincp::open(name.c_str(), wincp::kOpenReadWrite);
  ASSERT_EQ(wincp::lseek(fd, 1000, 0), 1000);
  wincp::Stream* s = wincp::fdopen(fd, "rb");
  EXPECT_EQ(wincp::getc(s), 'a');
  EXPECT_EQ(wincp::lseek(fd, 0, 1), 1024) << "the first read fills up to the next 1024 boundary";
  // With the one before, these make 24 reads and drain the first fill; the 25th causes a fill of
  // 1024 bytes.
  for (int i = 0; i < 23; ++i) wincp::getc(s);
  EXPECT_EQ(wincp::getc(s), 'a');
  EXPECT_EQ(wincp::lseek(fd, 0, 1), 2048) << "then whole blocks";

  // Writing after reading gives back the read-ahead: the byte lands right after the last one read.
  EXPECT_EQ(wincp::putc('W', s), 'W');
  EXPECT_EQ(wincp::fflush(s), 0);
  std::string bytes = read_file(name);
  // 25 bytes were read from position 1000, so the next place is 1025, although the descriptor had
  // already reached 2048.
  EXPECT_EQ(bytes[1025], 'W');
  EXPECT_EQ(bytes.size(), 3000u);
  wincp::fclose(s);

  fd = wincp::open(name.c_str(), wincp::kOpenWrite);
  wincp::lseek(fd, 1000, 0);
  s = wincp::fdopen(fd, "wb");
  // 24 bytes exactly fill the space up to the boundary; the 25th triggers the write.
  for (int i = 0; i < 24; ++i) wincp::putc('w', s);
  EXPECT_EQ(wincp::lseek(fd, 0, 1), 1000) << "still in the buffer";
  wincp::putc('w', s);
  EXPECT_EQ(wincp::lseek(fd, 0, 1), 1024) << "the first transfer ends on the boundary";
  wincp::fclose(s);
}

// A close hook is a plain function pointer, so its lambda cannot capture and reports the
// descriptor through this global.
int g_hooked = -1;
TEST(Streams, CloseHookAndFailures) {
  std::string dir = wincp_test::fresh_directory("stream_close");
  wincp::Stream* s = open_stream(dir + "/c.txt", wincp::kOpenWrite | wincp::kOpenCreate, "w");
  int fd = wincp::stream_descriptor(s);
  wincp::fputs("data", s);
  // The hook really closes the descriptor and then claims failure, so the file can be read back
  // while fclose still has to return -1.
  wincp::set_close_hook([](int descriptor) {
    g_hooked = descriptor;
    wincp::close(descriptor);
    return -1;
  });
  EXPECT_EQ(wincp::fclose(s), -1) << "a failed close is reported";
  wincp::set_close_hook(nullptr);
  EXPECT_EQ(g_hooked, fd);
  EXPECT_EQ(read_file(dir + "/c.txt"), "data") << "flushed before the close";
  // The pointer still refers to a slot of the table, which fclose has reset, so it may be used for
  // this check.
  EXPECT_EQ(wincp::stream_flags(s), 0u);
  EXPECT_EQ(wincp::putc('x', s), -1) << "a closed stream takes nothing";

  int placeholder = wincp::adopt_handle(INVALID_HANDLE_VALUE);
  s = wincp::fdopen(placeholder, "w");
  // The text fits in the buffer, so the bad handle is not noticed until the flush.
  wincp::fputs("lost", s);
  EXPECT_EQ(wincp::fflush(s), -1);
  EXPECT_TRUE(wincp::stream_flags(s) & wincp::kStreamError);
  wincp::fclose(s);
}

TEST(Streams, AllTwentySlots) {
  std::vector<wincp::Stream*> opened;
  while (wincp::Stream* s = wincp::fdopen(1, "w")) opened.push_back(s);
  // This holds only if earlier tests have closed all their streams, as slots are shared by the
  // whole process.
  EXPECT_EQ(opened.size(), static_cast<std::size_t>(wincp::kStreamCount - 3));
  // All these streams share descriptor 1; the hook stands in for the real close, so standard
  // output stays open.
  wincp::set_close_hook([](int) { return 0; });
  for (auto* s : opened) wincp::fclose(s);
  wincp::set_close_hook(nullptr);
}

// The question has no newline, so it is the flush inside getc that sends it. Exit code 0 means
// yes, 3 another answer and 4 no input.
WINCP_CHILD(question) {
  wincp::fputs("overwrite b? ", wincp::standard_error());
  char answer[255];
  if (!wincp::fgets(answer, sizeof answer, wincp::standard_input())) return 4;
  return wincp::yes_no_answer(answer) == 1 ? 0 : 3;
}

TEST(Streams, QuestionShowsBeforeTheAnswerIsRead) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read, in_write, err_read, err_write;
  ASSERT_TRUE(CreatePipe(&in_read, &in_write, &inherit, 0));
  ASSERT_TRUE(CreatePipe(&err_read, &err_write, &inherit, 0));
  // The parent's ends are made non-inheritable; a copy of in_write in the child would keep its own
  // input from ever reaching the end.
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE process = wincp_test::start_child("question", in_read, err_write, err_write);
  CloseHandle(in_read);
  CloseHandle(err_write);
  ASSERT_NE(process, nullptr);
  // The answer is only written once the question has arrived.
  std::string question;
  // Waits at most 200 times 50 ms, about 10 seconds, for the 13 characters. Peeking first avoids a
  // ReadFile that would block for good if the question never came.
  for (int waited = 0; waited < 200 && question.size() < 13; ++waited) {
    DWORD available = 0;
    if (PeekNamedPipe(err_read, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      char block[64];
      DWORD got = 0;
      ReadFile(err_read, block, sizeof block, &got, nullptr);
      question.append(block, got);
    } else {
      Sleep(50);
    }
  }
  EXPECT_EQ(question, "overwrite b? ");
  DWORD written;
  WriteFile(in_write, "yes\r\n", 5, &written, nullptr);
  CloseHandle(in_write);
  DWORD code = 99;
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 0u) << "the answer was read as yes";
  CloseHandle(process);
  CloseHandle(err_read);
}

WINCP_CHILD(broken_pipe_stdout) {
  wincp::printf("%s -> %s\n", "a", "b");
  // Standard output is a pipe here and thus fully buffered, so the write to the broken pipe
  // happens in this call.
  wincp::flush_all_streams();
  return 0;
}

TEST(Streams, BrokenPipeOnStandardOutputEndsWith269) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out_read, out_write;
  ASSERT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
  CloseHandle(out_read);  // the reader has gone
  wincp_test::ChildResult result = wincp_test::run_child("broken_pipe_stdout", out_write);
  CloseHandle(out_write);
  ASSERT_TRUE(result.finished);
  // The child's body would return 0, so 269 shows that the process ended during the flush.
  // wincp::exit keeps just the low 8 bits and would have given 13.
  EXPECT_EQ(result.exit_code, 269u);
}

}  // namespace
