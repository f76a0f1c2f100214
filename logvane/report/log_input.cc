// Log file input: which names are read, decompression into run files, the shared buffer.
#include "logvane/report/log_input.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/run_files.h"

extern "C" {
// Static storage starts zeroed, with no stream and no decompression under way, so CloseCurrentLog
// does nothing until a log has been entered here.
CurrentLog gCurrentLog;
}

namespace {

// Lent to streams by SetFileBuffer and owned here; a stream that uses it must be closed before the
// buffer is freed or replaced.
char* file_buffer = nullptr;
uint32_t file_buffer_size = 0;
// Raised before each use, so the first copy of a run ends in ".1" and no two copies share a name.
int decompress_counter = 0;

// Inflates a gzip file into out_fd in-process; false for anything gunzip would refuse.
bool InflateInto(const char* name, int out_fd) {
  gzFile in = gzopen(name, "rb");
  if (in == nullptr) return false;
  // zlib hands plain data through unchanged, so without this test a text file named .gz would be
  // copied as if it had been inflated.
  bool ok = gzdirect(in) == 0;  // not gzip data at all
  char block[65536];
  while (ok) {
    CheckTermination();
    int n = gzread(in, block, sizeof block);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    ssize_t written = 0;
    // write may take fewer bytes than asked, so the rest is offered again until the block is out.
    // An interrupted call is repeated; any other error clears ok, which also ends the outer loop.
    while (written < n) {
      ssize_t w = write(out_fd, block + written, static_cast<size_t>(n - written));
      if (w < 0) {
        if (errno == EINTR) {
          CheckTermination();
          continue;
        }
        ok = false;
        break;
      }
      written += w;
    }
  }
  // A truncated member reads as data until the end and then fails on close.
  if (gzclose(in) != Z_OK) ok = false;
  return ok;
}

}  // namespace

// Joins the parts without a separator after LOGVANE_OUT, so that value must end in one: "/x/" with
// base "run" gives "/x/tmp/run.uncompressed.1".
extern "C" char* _GetDecompressFileName(char* buffer, size_t size) {
  const char* out = OSGetEnv("LOGVANE_OUT");
  if (out == nullptr) ExitWithError("Environment Error\nMissing Logvane_OUT folder\n");
  if (buffer == nullptr || size == 0) ExitWithError(LV_BAD_ARGUMENT "_GetDecompressFileName");
  const char* base = GetTmpBase();
  snprintf(buffer, size, "%stmp%c%s.uncompressed.%d", out, '/', base != nullptr ? base : "",
           ++decompress_counter);
  return buffer;
}

extern "C" void ResetDecompressCounter(void) { decompress_counter = 0; }

// The last extension decides the path: "a.log.gz" is unpacked into copy_name, name is cut to
// "a.log", and the copy is opened for reading. The name must therefore be writable memory.
// in_progress is 1 from before the copy exists until it is complete or removed, so that
// CloseCurrentLog can delete a half-written one.
extern "C" FILE* OpenLogFile(char* name, int decompress, int32_t* kind, int32_t* in_progress,
                             const char* copy_name) {
  if (kind == nullptr || in_progress == nullptr) ExitWithError(LV_BAD_ARGUMENT "OpenLogFile");
  *kind = LOG_PLAIN;
  if (name == nullptr || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return nullptr;
  char* dot = strrchr(name, '.');
  if (dot != nullptr) {
    if (strcmp(dot, ".tar") == 0) return nullptr;
    // Only 1 decompresses; any other value skips compressed logs.
    if (strcmp(dot, ".gz") == 0) {
      if (decompress != 1) return nullptr;
      *kind = LOG_GZIP;
    } else if (strcmp(dot, ".Z") == 0) {
      if (decompress != 1) return nullptr;
      *kind = LOG_COMPRESS;
    }
  }
  if (*kind == LOG_PLAIN) return fopen(name, "r");
  if (copy_name == nullptr || *copy_name == '\0') return nullptr;
  *in_progress = 1;
  const char* tool = *kind == LOG_GZIP ? "gunzip" : "uncompress";
  // O_NOFOLLOW makes the open fail when copy_name is a symbolic link, so the link's target is not
  // truncated. Mode 0600 keeps the unpacked log private to its owner.
  int out_fd = open(copy_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = out_fd >= 0;
  if (ok) {
    const char* home = OSGetEnv("COMPRESS_HOME");
    // Only gzip can be inflated in-process; a .Z file needs the external tool even when
    // COMPRESS_HOME is unset.
    if (*kind == LOG_GZIP && home == nullptr) {
      ok = InflateInto(name, out_fd);
    } else {
      // The folder is put directly before the tool name and so needs its final slash, as in
      // "/bin/" for "/bin/gunzip".
      std::string program = std::string(home != nullptr ? home : "") + tool;
      // A name that starts with '-' would be read as an option.
      std::string argument = name[0] == '-' ? std::string("./") + name : std::string(name);
      const char* flag = *kind == LOG_GZIP ? "-qc" : "-c";
      char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(flag),
                      const_cast<char*>(argument.c_str()), nullptr};
      ok = RunAndWait(program.c_str(), argv, out_fd, home == nullptr) == 0;
    }
    close(out_fd);
  }
  if (!ok) {
    LVLog(gRunLog, "***Could not uncompress the file '%s'\n", name);
    // A partial copy is of no use and would stay in the tmp folder.
    OSRemoveFile(copy_name);
    *in_progress = 0;
    return nullptr;
  }
  // Logged before the extension is cut, so the message shows the compressed name; it says gunzip
  // for in-process inflation as well.
  LVLog(gRunLog, "'%s' successfully uncompressed using '%s'\n", name, tool);
  *dot = '\0';
  *in_progress = 0;
  return fopen(copy_name, "r");
}

// The stream is closed before its copy is deleted; a plain log is the user's own file and is left
// in place.
extern "C" int CloseLogFile(FILE* stream, const char* name, int32_t kind, const char* copy_name) {
  (void)name;
  if (stream != nullptr) fclose(stream);
  if (kind != LOG_PLAIN && copy_name != nullptr && *copy_name != '\0') OSRemoveFile(copy_name);
  return 1;
}

extern "C" void CloseCurrentLog(void) {
  if (gCurrentLog.stream == nullptr && !gCurrentLog.in_progress) return;
  // While a decompression runs, a compressed kind is passed whatever the kind field holds, so that
  // the partial copy is removed. Clearing the two fields afterwards makes a second call harmless.
  CloseLogFile(gCurrentLog.stream, gCurrentLog.name,
               gCurrentLog.in_progress ? LOG_GZIP : gCurrentLog.kind, gCurrentLog.copy_name);
  gCurrentLog.stream = nullptr;
  gCurrentLog.in_progress = 0;
}

// Drops the previous buffer first, so no open stream may still be using it. On failure the result
// is null and SetFileBuffer then leaves streams with their own buffers.
extern "C" char* InitFileBuffer(uint32_t size) {
  KillFileBuffer();
  file_buffer = static_cast<char*>(malloc(size));
  if (file_buffer != nullptr) {
    file_buffer_size = size;
    memUsed += size;
  }
  return file_buffer;
}

// Must be called before the first read from the stream, as setvbuf requires. Answers 1 when the
// shared buffer is in use, else 0.
extern "C" int SetFileBuffer(FILE* stream) {
  if (stream == nullptr || file_buffer == nullptr) return 0;
  int result = setvbuf(stream, file_buffer, _IOFBF, file_buffer_size);
  if (result != 0) {
    LVLog(gRunLog, "*** Unable to set a file buffer.\n***\tError: %d, %s\n", result,
          strerror(errno));
  }
  return result == 0;
}

extern "C" void KillFileBuffer(void) {
  free(file_buffer);
  file_buffer = nullptr;
  file_buffer_size = 0;
}
