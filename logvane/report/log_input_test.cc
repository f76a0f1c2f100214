// Tests of log input: skipped names, gzip in-process and through gunzip, compress through
// uncompress, failures, and the copies left behind.
#include "logvane/report/log_input.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logvane/common/test_support.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/run_files.h"
#include "logvane/report/test_env.h"

namespace {

// Gives each test its own environment, a run log and a sample text of 32908 bytes, long enough to
// fill a 4096-byte stream buffer several times. The helpers compress that text, read a stream to
// its end and look for leftover copies.
class LogInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the log is created: the base "run" gives the "run.log" that Log reads back,
    // and it also starts the names of the copies.
    StoreTmpBase("run");
    gRunLog = LVCreateTmpFile(".log");
    text_ = "line one\nline two\n";
    for (int i = 0; i < 2000; ++i) text_ += "filler line " + std::to_string(i) + "\n";
  }
  void TearDown() override {
    fclose(gRunLog);
    gRunLog = nullptr;
    // Copy names start at ".1" again in the next test, which SkippedNames relies on.
    ResetDecompressCounter();
    FreeTmpBase();
    FreeLastTmpName();
  }
  // Writes the text and compresses it with the real tool; answers the compressed name.
  std::string Compressed(const std::string& name, const char* tool) {
    std::string path = env_.WriteFile(name, text_);
    // The -f option lets the tool replace an existing output file and compress without asking.
    std::string command = std::string(tool) + " -f '" + path + "'";
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return path + (std::string(tool) == "gzip" ? ".gz" : ".Z");
  }
  std::string Read(FILE* stream) {
    std::string content;
    int c;
    while ((c = fgetc(stream)) != EOF) content += static_cast<char>(c);
    return content;
  }
  std::string Log() {
    // The log is read back through its path, so text still in this stream's buffer would be missed
    // without the flush.
    fflush(gRunLog);
    return lvtest::ReadFile(env_.tmp() + "run.log");
  }
  // Recognises copies by the marker that _GetDecompressFileName puts in each name, so the run log
  // does not count.
  bool NoCopies() {
    for (const std::string& name : env_.TmpFiles()) {
      if (name.find(".uncompressed.") != std::string::npos) return false;
    }
    return true;
  }
  lvtest::AnalyzerEnv env_;
  std::string text_;
};

// Names are refused by their extension alone, before the file is opened, so a single "x" is enough
// content. Each path goes into a vector because OpenLogFile takes a writable name.
TEST_F(LogInputTest, SkippedNames) {
  int32_t kind, busy = 0;
  char copy[4096];
  std::string tar = env_.WriteFile("a.tar", "x");
  std::string gz = env_.WriteFile("b.gz", "x");
  std::vector<char> name(tar.begin(), tar.end());
  name.push_back('\0');
  EXPECT_EQ(OpenLogFile(name.data(), 1, &kind, &busy, _GetDecompressFileName(copy, sizeof copy)),
            nullptr);
  std::vector<char> gz_name(gz.begin(), gz.end());
  gz_name.push_back('\0');
  EXPECT_EQ(OpenLogFile(gz_name.data(), 0, &kind, &busy, nullptr), nullptr);
  // Decompress values other than 1 skip compressed logs too.
  EXPECT_EQ(OpenLogFile(gz_name.data(), 2, &kind, &busy, copy), nullptr);
  char dot[] = ".";
  EXPECT_EQ(OpenLogFile(dot, 1, &kind, &busy, copy), nullptr);
  EXPECT_EQ(OpenLogFile(nullptr, 1, &kind, &busy, copy), nullptr);
  // The name was asked for once, as an argument of the first call, so the counter stands at 1; the
  // skipped files did not advance it.
  EXPECT_STREQ(copy, (env_.tmp() + "run.uncompressed.1").c_str());
}

// The first round has no COMPRESS_HOME and inflates in-process, the second runs /bin/gunzip. Both
// must give the same text, the same shortened name and the same log message.
TEST_F(LogInputTest, GzipInProcessAndThroughGunzipGiveTheSameText) {
  for (bool external : {false, true}) {
    if (external) {
      setenv("COMPRESS_HOME", "/bin/", 1);
    } else {
      unsetenv("COMPRESS_HOME");
    }
    std::string path = Compressed(external ? "ext.log" : "in.log", "gzip");
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int32_t kind, busy = 0;
    char copy[4096];
    _GetDecompressFileName(copy, sizeof copy);
    FILE* stream = OpenLogFile(name.data(), 1, &kind, &busy, copy);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(kind, LOG_GZIP);
    // The flag must be back at 0 once the copy is complete, or an abort would treat the
    // decompression as still running.
    EXPECT_EQ(busy, 0);
    EXPECT_STREQ(name.data(), path.substr(0, path.size() - 3).c_str());  // ".gz" cut off
    EXPECT_EQ(Read(stream), text_);
    CloseLogFile(stream, name.data(), kind, copy);
    EXPECT_NE(Log().find("' successfully uncompressed using 'gunzip'\n"), std::string::npos);
  }
  // The variable belongs to the whole process and would send later tests through the external
  // tool.
  unsetenv("COMPRESS_HOME");
  EXPECT_TRUE(NoCopies());
}

TEST_F(LogInputTest, CompressThroughUncompressAndANameStartingWithADash) {
  std::string path = Compressed("-dash.log", "compress");
  char* previous = getcwd(nullptr, 0);
  // Only a relative name can start with the dash, so the test moves into the folder of the file.
  // OpenLogFile then passes "./-dash.log.Z" to the tool, while the log message keeps the name as
  // given.
  ASSERT_EQ(chdir(env_.root().c_str()), 0);
  char name[] = "-dash.log.Z";
  int32_t kind, busy = 0;
  char copy[4096];
  _GetDecompressFileName(copy, sizeof copy);
  FILE* stream = OpenLogFile(name, 1, &kind, &busy, copy);
  ASSERT_NE(stream, nullptr) << Log();
  EXPECT_EQ(kind, LOG_COMPRESS);
  EXPECT_EQ(Read(stream), text_);
  CloseLogFile(stream, name, kind, copy);
  EXPECT_STREQ(name, "-dash.log");
  EXPECT_NE(Log().find("'-dash.log.Z' successfully uncompressed using 'uncompress'\n"),
            std::string::npos);
  EXPECT_TRUE(NoCopies());
  EXPECT_EQ(chdir(previous), 0);
  // getcwd with a null buffer allocates the result, which the caller must free.
  free(previous);
}

// Covers a damaged .Z, a damaged .gz and a file that was never compressed. Each must give a null
// stream, and no partial copy may stay behind.
TEST_F(LogInputTest, FailedDecompressionLeavesNoCopy) {
  std::string z = Compressed("cut.log", "compress");
  std::string gz = Compressed("cut2.log", "gzip");
  for (const std::string& path : {z, gz}) {
    // LZW data has no end marker: a .Z cut short is noticed only inside its header.
    std::string data = lvtest::ReadFile(path);
    // Two bytes are less than the three-byte .Z header, so uncompress fails. Half a gzip file has
    // lost its trailer, which zlib notices at the latest on close.
    size_t keep = path == z ? 2 : data.size() / 2;
    // WriteFile takes a name relative to the root, so the root and the slash after it are cut from
    // the path.
    env_.WriteFile(path.substr(env_.root().size() + 1), data.substr(0, keep));
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int32_t kind, busy = 0;
    char copy[4096];
    _GetDecompressFileName(copy, sizeof copy);
    EXPECT_EQ(OpenLogFile(name.data(), 1, &kind, &busy, copy), nullptr) << path;
    EXPECT_NE(Log().find("***Could not uncompress the file '" + path + "'\n"), std::string::npos);
    EXPECT_EQ(busy, 0);
    EXPECT_TRUE(NoCopies()) << path;
  }
  // Plain text named .gz is not gzip data.
  std::string fake = env_.WriteFile("fake.gz", "not compressed\n");
  // gzopen accepts this file; it is the gzdirect test in InflateInto that turns it down.
  std::vector<char> name(fake.begin(), fake.end());
  name.push_back('\0');
  int32_t kind, busy = 0;
  char copy[4096];
  _GetDecompressFileName(copy, sizeof copy);
  EXPECT_EQ(OpenLogFile(name.data(), 1, &kind, &busy, copy), nullptr);
  EXPECT_TRUE(NoCopies());
}

TEST_F(LogInputTest, CopyIsNotWrittenThroughAPlantedSymlink) {
  std::string path = Compressed("sym.log", "gzip");
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  char copy[4096];
  _GetDecompressFileName(copy, sizeof copy);
  std::string victim = env_.WriteFile("victim", "precious\n");
  // The link sits at exactly the path that OpenLogFile will create. O_NOFOLLOW makes that open
  // fail, so the decompression counts as failed and the target keeps its text.
  ASSERT_EQ(symlink(victim.c_str(), copy), 0);
  int32_t kind, busy = 0;
  EXPECT_EQ(OpenLogFile(name.data(), 1, &kind, &busy, copy), nullptr);
  EXPECT_EQ(lvtest::ReadFile(victim), "precious\n");
}

// The text is larger than the buffer, so reading it all proves that refills work. The order
// matters: the buffer is set before the first read, and the stream is closed before KillFileBuffer
// frees the memory under it.
TEST_F(LogInputTest, SharedBuffer) {
  EXPECT_NE(InitFileBuffer(4096), nullptr);
  std::string path = env_.WriteFile("plain.log", text_);
  FILE* stream = fopen(path.c_str(), "r");
  EXPECT_EQ(SetFileBuffer(stream), 1);
  EXPECT_EQ(Read(stream), text_);
  fclose(stream);
  KillFileBuffer();
  EXPECT_EQ(SetFileBuffer(stdin), 0);  // no buffer: the stream keeps its own
}

}  // namespace
