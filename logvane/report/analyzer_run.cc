// The analyzer run: start-up, settings, reading phase and the end of the run.
#include "logvane/report/analyzer_run.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "logvane/common/error_output.h"
#include "logvane/common/os.h"
#include "logvane/common/program.h"
#include "logvane/report/analyzer.h"
#include "logvane/report/lmb.h"
#include "logvane/report/log_formats.h"
#include "logvane/report/log_input.h"
#include "logvane/report/reading.h"
#include "logvane/report/report_phase.h"
#include "logvane/report/run_files.h"
#include "logvane/report/search_engines.h"
#include "logvane/report/settings.h"
#include "logvane/report/table_size.h"
#include "logvane/report/tables.h"

namespace {

void Init() {
  OSInit();
  InstallTerminationHandler();
  FILE* pid = LVCreateTmpFile(".pid");
  gPidFileMade = 1;
  OSSaveProcessID(pid);
  fclose(pid);
  const char* platform = OSGetEnv("PLATFORM");
  if (OSGetEnv("STAND_ALONE") == nullptr && platform != nullptr && strcmp(platform, "OS_UNIX") == 0) {
    if (freopen("/dev/null", "w", stderr) == nullptr) {
      // Nothing to report to: standard error is what failed.
    }
  }
  gRunLog = LVCreateTmpFile(".log");
  gReportData = LVCreateTmpFile(".txt");
  gReportTOC = LVCreateTmpFile(".toc");
  SetDefaultTableSizes(&gSizes);
  _GetTableSizesFromFile("MemAlloc.conf", &gSizes);
  InitFileBuffer(gSizes.file_buffer);
  InitHashTables();
  gTables.path_tree = NewLMB(GetPrime(gSizes.requests / 4), gSizes.item_pool);
  InitArrays();
  NewLoaderList();
  // Without LOGVANE_HOME the settings step names what is missing.
  if (OSGetEnv("LOGVANE_HOME") != nullptr) {
    gTables.search_engines = BuildSearchEnginesLList("SearchEngines.conf");
  }
}

}  // namespace

extern "C" int AnalyzerMain(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) {
    fputs("Usage: lvreport settings-name\n", stderr);
    return 255;
  }
  // The argument is cut at its last blank.
  std::string name = argv[1];
  size_t blank = name.rfind(' ');
  if (blank != std::string::npos) name.resize(blank);
  // The name names files in the tmp folder; it must not lead out of it.
  if (!IsPlainName(name.c_str())) {
    fputs("Form Error\nThe settings name must be a plain file name\n", stderr);
    return 255;
  }
  StoreTmpBase(name.c_str());
  const clock_t started = clock();
  Init();
  if (!GetSettings(name.c_str(), gTables.settings)) {
    ExitWithError("Settings file argument is either missing or unreadable\n");
  }
  ReadSettings(gTables.settings);
  FitVisitorTable(gSettings.path_analysis);
  if (gSettings.resolve_ip == 1) {
    const char* database = OSGetEnv("LOGVANE_RIPDB");
    if (database == nullptr) ExitWithError("Environment Error\nMissing LOGVANE_RIPDB\n");
    BuildIPHTab(database, &gTables.ip_database);
  }
  GetLogFormats();
  RunReadingPhase();
  CheckTermination();
  RunReportPhase();
  CheckTermination();
  // End of the run.
  // The run log's writer knows only %d, %f and %s: these two are formatted here.
  char line[128];
  snprintf(line, sizeof line, "Total memory allocated: %lu kb\n", memUsed / 1024);
  LVLog(gRunLog, "%s", line);
  snprintf(line, sizeof line, "Processor time: %.2f sec(s)\n",
           static_cast<double>(clock() - started) / 1000000.0);
  LVLog(gRunLog, "%s", line);
  size_t size = 512;
  std::string converter(size, '\0');
  if (GetCommandPath(&converter[0], &size, gSettings.converter_app) == nullptr) {
    converter.assign(size, '\0');
    GetCommandPath(&converter[0], &size, gSettings.converter_app);
  }
  converter.resize(strlen(converter.c_str()));
  const std::string name_base = gSettings.name_base;
  const std::string layout = gSettings.report_layout;
  free(gLogInfo);
  gLogInfo = nullptr;
  FreeSettingsPatterns();
  fclose(gRunLog);
  gRunLog = nullptr;
  RenameTmpFile(".log", name_base.c_str());
  CleanUp(0);
  OSExecute(converter.c_str(), name.c_str(), name_base.c_str(), layout.c_str(),
            static_cast<char*>(nullptr));
  // The converter did not start: say why where fatal messages go; the pair and the run log
  // stay for another try.
  const std::string reason = strerror(errno);
  FILE* err = nullptr;
  if (OSGetEnv("STAND_ALONE") == nullptr) {
    StoreTmpBase(name.c_str());
    err = LVOpenTmpFile(".err");
    FreeTmpBase();
    FreeLastTmpName();
  }
  FILE* to = err != nullptr ? err : stderr;
  if (err == nullptr) fputs("Logvane halted:\n", stderr);
  fprintf(to, "Can't run the converter:\n%s\n%s\n", converter.c_str(), reason.c_str());
  if (err != nullptr) fclose(err);
  return 255;
}
