// Test versions of the program-supplied memUsed, CleanUp and CreateTmpFile.
#include "logvane/common/test_support.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "logvane/common/program.h"

namespace {
// Plays the part of the program for tests: it defines the counter and the two functions that the
// common code expects, and adds helpers for scratch folders, files, descriptors, Python scripts
// and hex text. CleanUp notes each call and its flag so that a test can ask about them afterwards,
// and hooks let a test run its own code inside the two functions. This state lasts for the whole
// process, so a folder or hook set by one test stays until it is replaced. CreateTmpFile answers
// null until a folder has been set.
std::string tmp_folder;
int cleanup_calls = 0;
// The value -1 means that CleanUp has not run yet, as the real flags are 0 and 1.
int last_cleanup_flag = -1;
void (*cleanup_hook)() = nullptr;
void (*create_tmp_file_hook)() = nullptr;
}  // namespace

extern "C" {

unsigned long memUsed = 0;

void CleanUp(int aborted) {
  ++cleanup_calls;
  last_cleanup_flag = aborted;
  // Death tests see this on the dying child's standard error.
  fprintf(stderr, "[clean-up %d]\n", aborted);
  // The hook runs last, so it already sees the new count and flag.
  if (cleanup_hook != nullptr) cleanup_hook();
}

FILE* CreateTmpFile(const char* extension) {
  // The hook runs before the checks, so it also notices calls that end in null.
  if (create_tmp_file_hook != nullptr) create_tmp_file_hook();
  if (extension == nullptr || tmp_folder.empty()) return nullptr;
  return fopen(lvtest::TmpFilePath(extension).c_str(), "w");
}

}  // extern "C"

namespace lvtest {

void SetTmpFolder(const std::string& folder) { tmp_folder = folder; }

std::string TmpFilePath(const std::string& extension) {
  // With the folder "/tmp/t" and the extension ".err" the path is "/tmp/t/run.err".
  return tmp_folder.empty() ? std::string() : tmp_folder + "/run" + extension;
}

int CleanUpCalls() { return cleanup_calls; }
int LastCleanUpFlag() { return last_cleanup_flag; }
void SetCleanUpHook(void (*hook)()) { cleanup_hook = hook; }
void SetCreateTmpFileHook(void (*hook)()) { create_tmp_file_hook = hook; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that is missing or empty gives "", so callers cannot tell the two apart.
  text << in.rdbuf();
  return text.str();
}

std::string MakeTempFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/logvane_test_XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
  // buffer.
  char* made = mkdtemp(&pattern[0]);
  return made != nullptr ? std::string(made) : std::string();
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  struct stat info;
  // lstat looks at a link itself, so a link to a folder is unlinked and the folder behind it is
  // left alone.
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(dir);
    }
    // rmdir takes only an empty folder, which is why the entries go first.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (struct dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    --count;  // the descriptor of the listing itself
  }
  return count;
}

}  // namespace lvtest

namespace lvtest {

bool RunPython(const std::string& script, const std::vector<std::string>& input,
               std::vector<std::string>* output) {
  output->clear();
  std::string folder = MakeTempFolder();
  if (folder.empty()) return false;
  {
    // The enclosing block closes both streams, so script and input are completely written before
    // Python starts.
    std::ofstream(folder + "/reference.py") << script;
    std::ofstream lines(folder + "/input.txt");
    for (const std::string& line : input) lines << line << '\n';
  }
  std::string command = "/usr/bin/python3 " + folder + "/reference.py " + folder + "/input.txt";
  FILE* pipe = popen(command.c_str(), "r");
  bool ok = pipe != nullptr;
  if (ok) {
    std::string line;
    int c;
    while ((c = fgetc(pipe)) != EOF) {
      // Only lines that end in a newline reach the output: "a\nb" yields just "a".
      if (c == '\n') {
        output->push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    // A script that fails or is killed makes the result false, though the lines read so far stay
    // in output.
    ok = pclose(pipe) == 0;
  }
  RemoveTree(folder);
  return ok;
}

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type keeps bytes from 0x80 up from becoming negative indexes. The byte 0xe9 gives
  // 14 and 9, hence "e9".
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  // Digits are taken in pairs and an odd last one is ignored: "abc" gives the single byte 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace lvtest
