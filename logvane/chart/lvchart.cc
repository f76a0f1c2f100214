// The chart generator's run from start-up to the hand-over to the page script.
#include "logvane/chart/lvchart.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "logvane/chart/chart_error.h"
#include "logvane/chart/gif.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"

namespace {

// Runs one chart request: it reads the environment and the form or command line, clears out old
// images, draws the chart, writes it as a GIF and hands over to the page script. The settings
// table, chart data and chart settings are shared by the whole run and released together by
// ChartCleanUp. The paths are built and their lengths checked before old images are removed. The
// code after an ExitWithError call relies on that call not returning.
HTab* pSetHTab = nullptr;
ChartSet chartSet;
ChartData chartData;
// Starts as true so that a clean-up before LVChartMain has set anything up does nothing.
// ChartCleanUp sets it before freeing, so a repeated call returns at once.
bool cleaned_up = true;

// Images younger than this are spared by the removal, so that a run going on beside this one
// keeps its image until its page has shown it.
constexpr time_t kImageMinimumAge = 60;

// Paths and names live in buffers of 256 bytes. One that does not fit is refused: cut, two
// names can become one (the GIF and its reference file), or name a file that does not exist.
constexpr size_t kPathMax = 255;
std::string Fit(const std::string& path) {
  if (path.size() > kPathMax) {
    ExitWithError("Path too long (%u characters, at most %u):\n%s\n",
                  static_cast<unsigned>(path.size()), static_cast<unsigned>(kPathMax), path.c_str());
  }
  return path;
}

const char* RequiredEnv(const char* name, const char* shown) {
  const char* value = OSGetEnv(name);
  if (value == nullptr) {
    ExitWithError("Environment error:\nMissing %s.\nYou must run this application through Logvane's dispatcher\n", shown);
  }
  return value;
}

void RemoveEarlierImages(const std::string& folder, const std::string& pattern) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const time_t now = time(nullptr);
  while (struct dirent* entry = readdir(dir)) {
    // FNM_PERIOD keeps a leading wildcard from matching hidden files. With a user id the pattern
    // is like "ann_*.gif", which leaves other users' images alone.
    if (fnmatch(pattern.c_str(), entry->d_name, FNM_PERIOD) != 0) continue;
    std::string path = folder + entry->d_name;
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link is not a regular file here and is
    // skipped.
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now - info.st_mtime < kImageMinimumAge) continue;
    unlink(path.c_str());
  }
  closedir(dir);
}

// A unique part in the form of a temporary file name ("file" and six characters), '.'-free.
std::string UniquePart() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    ExitWithError("Can't create a temporary name for the chart's GIF image\n");
  }
  std::string name = "file";
  // sizeof counts the closing NUL, so the divisor is 62; a byte of 63 gives index 1, 'B'.
  for (unsigned char r : random) name += kAlphabet[r % (sizeof kAlphabet - 1)];
  return name;
}

// Creates the GIF and a temporary reference file, fills the GIF, and puts the reference file in
// place last, so it doesn't name an image that is still being written. For user "ann" and serial
// 17 the GIF's name looks like "ann_fileAb3xYz17.gif".
void OutputGif(ChartSet* set, const std::string& folder, const char* user_id) {
  const std::string prefix = user_id != nullptr ? std::string(user_id) + "_" : std::string();
  const unsigned serial = GetNextSerialNum(folder.c_str(), "serial.num");
  std::string name, path;
  int fd = -1;
  // The GIF is always a new file: an existing name or a planted link is never written through.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    name = Fit(prefix + UniquePart() + std::to_string(serial) + ".gif");
    path = Fit(folder + name);
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; a missing folder or denied access would fail
    // again.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) ExitWithError("Can't create chart's GIF image\n");
  FILE* gif = fdopen(fd, "wb");
  if (gif == nullptr) {
    close(fd);
    unlink(path.c_str());
    ExitWithError("Can't create chart's GIF image\n");
  }
  snprintf(set->gifName, sizeof set->gifName, "%s", name.c_str());
  const std::string ref_path = Fit(folder + (user_id != nullptr ? user_id : "0") + ".ref");
  // The temporary file lies in the same folder as the final one, so rename can replace the old
  // reference file in a single step.
  std::string ref_temp = ref_path + ".XXXXXX";
  int ref_fd = mkstemp(&ref_temp[0]);
  FILE* ref = ref_fd >= 0 ? fdopen(ref_fd, "w") : nullptr;
  if (ref == nullptr) {
    if (ref_fd >= 0) {
      close(ref_fd);
      unlink(ref_temp.c_str());
    }
    fclose(gif);
    unlink(path.c_str());
    ExitWithError("Can't create chart's reference file\n");
  }
  OSChangeMod(path.c_str(), "rw");
  OSChangeMod(ref_temp.c_str(), "rw");
  ImgToGif(set->image, 0, gif);
  const bool gif_failed = GetGraphError() == GRAPH_WRITE_FAILED;
  // Buffered data may reach the disk only at the close, so a full disk can show up here although
  // the writing itself reported nothing.
  const bool close_failed = fclose(gif) != 0;
  if (gif_failed || close_failed) {
    unlink(path.c_str());
    fclose(ref);
    unlink(ref_temp.c_str());
    ExitWithError("Can't create chart's GIF image\n");
  }
  fprintf(ref, "%s", set->gifName);
  if (fclose(ref) != 0 || rename(ref_temp.c_str(), ref_path.c_str()) != 0) {
    unlink(ref_temp.c_str());
    ExitWithError("Can't create chart's reference file\n");
  }
}

}  // namespace

extern "C" {

// Refuses null, empty and absolute paths and those with a ".." component. Whole components are
// compared, so "a/../b" is refused while "a..b/c" passes.
int IsSafeRelativePath(const char* path) {
  if (path == nullptr || *path == '\0' || *path == '/') return 0;
  const char* p = path;
  while (*p != '\0') {
    const char* end = strchr(p, '/');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return 0;
    if (end == nullptr) break;
    p = end + 1;
  }
  return 1;
}

// The file holds the last number given out: bytes 00 00 00 10 give 17, which is written back as 00
// 00 00 11. A new or short file gives 0, as does a failed open or write, and 0xFFFFFFFF wraps to
// 0. The number alone therefore doesn't make a name unique; UniquePart and O_EXCL do that.
unsigned GetNextSerialNum(const char* folder, const char* name) {
  const std::string path = Fit(std::string(folder) + name);
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  uint32_t value = 0;
  if (fd >= 0) {
    unsigned char bytes[4];
    if (pread(fd, bytes, 4, 0) == 4) {
      // Big-endian on every host, as the files were first written.
      value = ((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3]) + 1;
    }
  } else {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
  }
  const unsigned char out[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  if (pwrite(fd, out, 4, 0) != 4) value = 0;
  close(fd);
  return value;
}

void ChartCleanUp(void) {
  if (cleaned_up) return;
  cleaned_up = true;
  FreeChartData(&chartData);
  FreeChartSet(&chartSet);
  KillHTab(pSetHTab);
  pSetHTab = nullptr;
  CloseErrStream();
  OSCleanUp();
}

int LVChartMain(int argc, char** argv) {
  memUsed = 0;
  OSInit();
  cleaned_up = false;
  HTabSetCountMemory(1);
  pSetHTab = NewHTab(29);
  pSetHTab->freeValue = free;
  memset(&chartSet, 0, sizeof chartSet);
  memset(&chartData, 0, sizeof chartData);
  InitGraph();

  const std::string out = RequiredEnv("LOGVANE_OUT", "Logvane_OUT");
  const std::string home = RequiredEnv("LOGVANE_HOME", "Logvane_HOME");
  const std::string perl = Fit(RequiredEnv("PERL_HOME", "PERL_HOME"));
  const char* user_id = nullptr;
  const char* multi = OSGetEnv("LOGVANE_MULTIUSER");
  const char* shared = OSGetEnv("LOGVANE_SHARED");
  // The user id counts only when both variables are exactly "YES"; otherwise the plain "*.gif"
  // pattern and "0.ref" are used.
  if (multi != nullptr && shared != nullptr && strcmp(multi, "YES") == 0 && strcmp(shared, "YES") == 0) {
    user_id = OSGetEnv("LOGVANE_USERID");
  }
  if (user_id != nullptr && (strchr(user_id, '/') != nullptr || *user_id == '\0' || strcmp(user_id, "..") == 0)) {
    ExitWithError("Invalid user id '%s'\n", user_id);
  }
  const std::string pattern = user_id != nullptr ? std::string(user_id) + "_*.gif" : std::string("*.gif");

  std::string name_base, set_file;
  if (argc == 1) {
    GetFormInput(pSetHTab);
    // The strings are copies, which matters because the table is freed before they are passed to
    // the script.
    name_base = GetFormValue(pSetHTab, "nameBase");
    set_file = GetFormValue(pSetHTab, "setFile");
    if (!IsSafeRelativePath(name_base.c_str())) ExitWithError("Invalid report name '%s'\n", name_base.c_str());
  } else if (argc == 3) {
    name_base = argv[1];
    set_file = argv[2];
    if (!IsSafeRelativePath(name_base.c_str())) ExitWithError("Invalid report name '%s'\n", name_base.c_str());
    if (!IsSafeRelativePath(set_file.c_str())) ExitWithError("Invalid settings file name '%s'\n", set_file.c_str());
    // The string Fit returns lives until the end of this statement, long enough for the call.
    GetSettings(Fit(out + "set/" + set_file).c_str(), pSetHTab);
  } else {
    ExitWithError("Invalid command line arguments\n");
  }

  const std::string gifs = Fit(out + "gifs/");
  const std::string script = Fit(home + "cgi/" + "lvchartpage.cgi");
  const std::string data_path = Fit(out + name_base + ".txt");
  const std::string index_path = Fit(out + name_base + ".toc");

  // Before anything is removed or drawn: the reference file's path must fit (the GIF's own is
  // known only once its serial number is taken).
  Fit(gifs + (user_id != nullptr ? user_id : "0") + ".ref");

  RemoveEarlierImages(gifs, pattern);
  chartData.text = GetChartDataBuffer(data_path.c_str(), index_path.c_str(), GetFormValue(pSetHTab, "reportTitle"));
  DrawChart(pSetHTab, &chartData, &chartSet);
  OutputGif(&chartSet, gifs, user_id);
  // Copied because the clean-up releases chartSet. The clean-up has to come first, since a
  // successful OSExecute doesn't come back.
  const std::string gif_name = chartSet.gifName;
  ChartCleanUp();
  OSExecute(perl.c_str(), script.c_str(), name_base.c_str(), set_file.c_str(), gif_name.c_str(),
            static_cast<char*>(nullptr));
  // The clean-up is done; the error exit finds nothing left to free.
  ExitWithError("Can't run the chart page script with '%s'\n", perl.c_str());
}

}  // extern "C"
