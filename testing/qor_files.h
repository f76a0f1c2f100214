// File helpers for tests and fuzz targets: whole-file reads and writes and per-process scratch files.
#ifndef TESTING_QOR_FILES_H
#define TESTING_QOR_FILES_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole content of a file ("" when it cannot be read).
inline std::string qor_read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces a file's content with text.
inline void qor_write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A scratch file name for this process, on the memory file system when there is one; every such
// file is removed when the process exits.
inline std::string qor_scratch_path(const char *name, const char *extension) {
  static std::vector<std::string> paths;
  const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  paths.push_back(std::string(dir) + "/" + name + "." + std::to_string(getpid()) + "." + extension);
  if (paths.size() == 1)
    atexit([] {
      for (const std::string &path : paths) unlink(path.c_str());
    });
  return paths.back();
}

#endif
