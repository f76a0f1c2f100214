// Test helpers of the analyzer: a run's folders and environment, a settings-form writer, a
// seeded log generator and a double of the batch resolver lvip.cgi.
#ifndef LOGVANE_REPORT_TEST_ENV_H_
#define LOGVANE_REPORT_TEST_ENV_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace lvtest {

using Settings = std::map<std::string, std::string>;

// URL-encodes a form value ('+' for a blank, %XX for anything but letters, digits and . - _).
std::string FormEncode(const std::string& value);
// Writes the settings as a form to path.
void WriteSettingsForm(const std::string& path, const Settings& settings);
// Every key a run needs, reading log_files (newline-separated), all days accepted.
Settings DefaultSettings(const std::string& log_files, int log_count);
// DefaultSettings with every section of the report switched on.
Settings AllSectionsSettings(const std::string& log_files, int log_count);

enum class LogKind { kCommon, kCombined, kW3C, kProxy };

struct GeneratorOptions {
  LogKind kind = LogKind::kCombined;
  int lines = 100;
  uint32_t seed = 1;
  int64_t start = 1765929600;  // 2025-12-17 00:00:00 UTC
  int max_step = 90;           // seconds between lines, from 0
  bool simple = false;         // only .html and .gif files, GET, no query: comparable with awk
  int clients = 0;             // more than 0: that many numbered client addresses instead
  int pages = 0;               // more than 0: that many numbered pages instead
};

// Log lines (each ending in a newline), W3C headers included.
std::vector<std::string> GenerateLog(const GeneratorOptions& options);

// A run's folders: LOGVANE_OUT (with tmp/) and LOGVANE_HOME (with config/ and cgi/) in a new
// temporary folder, set in the environment with PERL_HOME; removed when it goes.
class AnalyzerEnv {
 public:
  AnalyzerEnv();
  ~AnalyzerEnv();
  AnalyzerEnv(const AnalyzerEnv&) = delete;
  AnalyzerEnv& operator=(const AnalyzerEnv&) = delete;

  const std::string& root() const { return root_; }
  std::string out() const { return root_ + "/out/"; }
  std::string tmp() const { return root_ + "/out/tmp/"; }
  std::string home() const { return root_ + "/home/"; }
  // Copies the shipped config folder into LOGVANE_HOME.
  void InstallShippedConfig() const;
  void WriteConfig(const std::string& name, const std::string& text) const;
  // Writes lines to a file under the root; answers its path.
  std::string WriteLog(const std::string& name, const std::vector<std::string>& lines) const;
  std::string WriteFile(const std::string& name, const std::string& text) const;
  // Writes the settings form tmp/<name>.
  void WriteSettings(const std::string& name, const Settings& settings) const;
  // Installs lvip.cgi: it records its arguments in <root>/lvip.args, then by mode:
  // "resolve" writes "<n>\t<address>\thost-<address>.example" per .ip line to .rip,
  // "resolve-rename" does the same and renames .rip over .ip itself, "empty" writes nothing,
  // "corrupt" writes a line numbered 999; and exits with status.
  void InstallResolver(const std::string& mode, int status) const;
  // Names of the files in tmp/.
  std::vector<std::string> TmpFiles() const;

 private:
  std::string root_;
};

// Starts an in-process run as lvreport's start-up does (without .pid, .txt and .toc): temp base
// "run", run log, table sizes, tables, path tree, formats and search engines from the env's
// config folder, and the settings written to tmp/run and read.
void StartRun(const AnalyzerEnv& env, const Settings& settings);
// Releases everything StartRun and the phases made and resets the run-wide state.
void EndRun();
// The run log so far (flushed).
std::string RunLogText(const AnalyzerEnv& env);

}  // namespace lvtest

#endif  // LOGVANE_REPORT_TEST_ENV_H_
