// Library start and stop (configuration image, global settings, address layer) and the trace file.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qornet/gv.h"
#include "qornet/vsa.h"
#include "zapi/zapi_int.h"

namespace {

std::string config_path;
const char *config_source = "";
std::string config_problem;

// Why a configuration file that would not load could not: what the file system says of it, or
// that its contents are not a settings file.
std::string ProblemWith(const char *path) {
  struct stat info;
  if (stat(path, &info) != 0) return strerror(errno);
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (access(path, R_OK) != 0) return strerror(errno);
  return "it is not a settings file the library can read";
}

} // namespace

extern "C" {

cfg_file *pConfig = nullptr;

const char *ConfigPath(void) { return config_path.c_str(); }
const char *ConfigSource(void) { return config_source; }
const char *ConfigProblem(void) { return config_problem.c_str(); }
int fDebug = 0;
static FILE *debugFd = nullptr;

int DebugInit(void) {
  char name[1025];
  QORGetProfileString("ZAPI", "DebugFile", "", name, sizeof name);
  // A restart opens the configured file anew; the previous stream is closed first so that no
  // descriptor is lost on each stop and start.
  if (debugFd != nullptr) {
    fclose(debugFd);
    debugFd = nullptr;
  }
  fDebug = 0;
  if (name[0] == '\0') return 0;
  // The trace holds connection strings and statements: only the owner may read it.
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  debugFd = fdopen(fd, "w");
  if (debugFd == nullptr) {
    close(fd);
    return 0;
  }
  fDebug = 1;
  tzset();
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char line[128];
  strftime(line, sizeof line, "** started on %a %b %d, %H:%M **", &local);
  Debug("%s", line);
  return 0;
}

int DebugDone(void) {
  Debug("** normal end **");
  return 0;
}

int Debug(const char *format, ...) {
  if (!fDebug || debugFd == nullptr) return 0;
  va_list arguments;
  va_start(arguments, format);
  vfprintf(debugFd, format, arguments);
  va_end(arguments);
  fputc('\n', debugFd);
  return fflush(debugFd);
}

int InitZAPI(void) {
  char *path = nullptr;
  const char *from_environment = getenv("ZAPIINI");
  if (from_environment != nullptr) {
    path = strdup(from_environment);
  } else {
    gv_get_value(GV_INI_FILE, &path, GV_RESULT_TEXT, 0);
  }
  gv_init(path != nullptr ? path : "/etc/zapi.ini");
  if (pConfig != nullptr) {
    QOR_Cfg_done(pConfig);
    pConfig = nullptr;
  }
  config_source = from_environment != nullptr ? "ZAPIINI" : "the INIFile setting";
  config_path = path != nullptr ? path : "/etc/zapi.ini";
  config_problem.clear();
  if (path == nullptr) {
    config_problem = "no file is named";
  } else if (QOR_Cfg_init(&pConfig, path) != 0) {
    pConfig = nullptr;
    config_problem = ProblemWith(path);
  }
  vsa_init();
  DebugInit();
  CallODBCInit();
  free(path);
  return 1;
}

int DoneZAPI(void) {
  CallODBCDone();
  DebugDone();
  vsa_done();
  gv_done();
  QOR_Cfg_done(pConfig);
  pConfig = nullptr;
  return 1;
}

} // extern "C"
