// Totals of lvreport checked against two other log analyzers (webalizer and goaccess) on a
// log that all three count alike: statuses 200 and 404 only, 404 without bytes, no HEAD, one
// month.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "logvane/common/test_support.h"
#include "logvane/report/date_stamp.h"
#include "logvane/report/test_env.h"

namespace {

// Checks the report program end to end by comparing its totals with those of other analyzers
// reading the same log. The fixture generates a log for each test; Ours() runs the program on it
// and picks the figures out of the text report by section title into Totals. Two tests then run a
// peer tool and compare days, bytes and status counts within the rounding of the printed figures.
// The last one feeds in damaged and CRLF copies and expects the clean log's totals. A peer that is
// not installed leads to a skip, not a failure.
struct Totals {
  std::map<int, double> hits_by_day;   // day of the month
  std::map<int, double> bytes_by_day;  // kilobytes
  double hits = 0;
  double kilobytes = 0;
  double not_found = 0;
  std::vector<std::string> process;  // the Process section's row of the log
};

// The rows of one section of the pair, found by its title's start.
std::vector<std::vector<std::string>> Rows(const std::string& text, const std::string& title) {
  std::vector<std::vector<std::string>> rows;
  // The leading line feed ties the title to the start of a line. Ours() puts one in front of the
  // whole report so that a title on its very first line is found too.
  size_t at = text.find("\n" + title);
  if (at == std::string::npos) return rows;
  at = text.find("\n\n", at + 1) + 2;
  // Rows begin after the first blank line below the title and end at the next blank line or the
  // end of the text.
  while (at < text.size() && text[at] != '\n') {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    std::vector<std::string> fields;
    // Empty fields are kept so that column numbers stay right: "a", two tabs and "b" give three
    // fields. The last field has no tab after it, and substr cuts its length at the end of the
    // line.
    for (size_t start = 0;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(fields);
    at = end + 1;
  }
  return rows;
}

bool Installed(const char* program) {
  return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.InstallShippedConfig();
    // The fixed seed gives the same log on each run with the same standard library; the
    // distributions may draw differently in another one.
    std::mt19937 random(21);
    std::vector<std::string> lines;
    const int64_t start = 1764547200;  // 1 December 2025, 00:00 UTC
    for (int i = 0; i < 3000; ++i) {
      time_t t = static_cast<time_t>(start + i * 700);
      struct tm when;
      gmtime_r(&t, &when);
      char date[64];
      strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S", &when);
      // About one line in four becomes a 404.
      int status = std::uniform_int_distribution<int>(0, 3)(random) == 0 ? 404 : 200;
      std::string bytes = status == 200
                              ? std::to_string(std::uniform_int_distribution<int>(100, 90000)(random))
                              : "-";
      lines.push_back("10.0.0." + std::to_string(std::uniform_int_distribution<int>(1, 60)(random)) +
                      " - - [" + date + " +0000] \"GET /p" +
                      std::to_string(std::uniform_int_distribution<int>(1, 40)(random)) +
                      ".html HTTP/1.0\" " + std::to_string(status) + " " + bytes +
                      " \"-\" \"Lynx/2.8\"\n");
    }
    log_ = env_.WriteLog("aligned.log", lines);
  }

  Totals Ours() { return Ours(log_); }
  Totals Ours(const std::string& log) {
    // A script that only exits with success stands where the converter is looked up; it must be
    // executable, hence the mode 0755.
    std::string converter = env_.home() + "cgi/done.cgi";
    FILE* script = fopen(converter.c_str(), "w");
    fputs("#!/bin/sh\nexit 0\n", script);
    fclose(script);
    chmod(converter.c_str(), 0755);
    lvtest::Settings settings = lvtest::DefaultSettings(log, 1);
    settings["ConverterApp"] = "done.cgi";
    settings["TransferTotals"] = "1";
    // The name "peer" ties three things together: these settings, the argument of the command and
    // the peer.txt read afterwards. Each call reuses it, so the results are read before the next
    // run.
    env_.WriteSettings("peer", settings);
    std::string command = "STAND_ALONE=1 " LVREPORT_PATH " peer";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns Totals.
    EXPECT_EQ(system(command.c_str()), 0);
    std::string text = "\n" + lvtest::ReadFile(env_.tmp() + "peer.txt");
    Totals totals;
    for (const auto& row : Rows(text, "Daily Totals")) {
      // The day of the month is taken from characters 8 and 9 of the date field, so "07" becomes
      // key 7.
      totals.hits_by_day[std::stoi(row[0].substr(8, 2))] = std::stod(row[4]);
    }
    for (const auto& row : Rows(text, "Daily Data Transfer Totals")) {
      totals.bytes_by_day[std::stoi(row[0].substr(8, 2))] = std::stod(row[1]);
    }
    totals.hits = std::stod(Rows(text, "Period Totals")[0][3]);
    // This section gives megabytes while the daily one gives kilobytes; 128.50 becomes 131584.
    totals.kilobytes = std::stod(Rows(text, "Period Data Transfer Totals")[0][0]) * 1024;
    for (const auto& row : Rows(text, "Summary of HTTP Errors")) {
      if (row[1] == "404") totals.not_found = std::stod(row[0]);
    }
    const auto process = Rows(text, "1\tLog Matching");
    if (!process.empty()) totals.process = process[0];
    return totals;
  }

  // gtest builds a new fixture for each test, so no test sees another's environment or log.
  lvtest::AnalyzerEnv env_;
  std::string log_;
};

TEST_F(PeerTest, AgreesWithWebalizer) {
  if (!Installed("webalizer")) GTEST_SKIP() << "webalizer is not installed";
  Totals ours = Ours();
  std::string out = env_.root() + "/webalizer";
  mkdir(out.c_str(), 0755);
  std::string command = "webalizer -c /dev/null -N 0 -Q -o '" + out + "' -n site '" + log_ +
                        "' >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  // History line: month year hits files sites kbytes ...
  std::string history = lvtest::ReadFile(out + "/webalizer.hist");
  // A match holds iterators into the searched string, so history and page are named variables that
  // outlive its use.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(history, match, std::regex("\n12 2025 (\\d+) (\\d+) \\d+ (\\d+)")));
  // Compared with the files column, not the hits column: webalizer's hits include the 404 lines,
  // its files only those answered with 200.
  EXPECT_EQ(ours.hits, std::stod(match[2]));
  // The total is printed in megabytes with two decimals.
  EXPECT_NEAR(ours.kilobytes, std::stod(match[3]), 0.005 * 1024 + 1);
  std::string page = lvtest::ReadFile(out + "/usage_202512.html");
  size_t daily = page.find("Daily Statistics for");
  ASSERT_NE(daily, std::string::npos);
  std::string html = page.substr(daily, page.find("</TABLE>", daily) - daily);
  // Daily rows, one per <TR> of the table (weekends carry a colour): day, hits, files, pages,
  // visits, sites, kB in bold.
  int days = 0;
  const std::string row_start = "<TR";
  for (size_t at = html.find(row_start); at != std::string::npos;) {
    size_t next = html.find(row_start, at + 1);
    std::string block = html.substr(at, next == std::string::npos ? std::string::npos : next - at);
    std::vector<std::string> numbers;
    std::regex cell("<B>([0-9.]+)</B>");
    for (auto c = std::sregex_iterator(block.begin(), block.end(), cell);
         c != std::sregex_iterator(); ++c) {
      numbers.push_back((*c)[1]);
    }
    // Advanced before the continue below, so that rows of another shape, such as headings, are
    // stepped over and do not stall the loop.
    at = next;
    if (numbers.size() != 7u) continue;
    int day = std::stoi(numbers[0]);
    EXPECT_EQ(ours.hits_by_day[day], std::stod(numbers[2])) << "day " << day;
    EXPECT_NEAR(ours.bytes_by_day[day], std::stod(numbers[6]), 1.0) << "day " << day;
    ++days;
  }
  // The loop checks only days that webalizer lists. Comparing the counts also catches a day that
  // appears in our report alone.
  EXPECT_EQ(days, static_cast<int>(ours.hits_by_day.size()));
  ASSERT_TRUE(std::regex_search(page, match,
                                std::regex("Code 404 - Not Found</FONT></TD>\n<TD[^\n]*\n"
                                           "<TD ALIGN=right><FONT SIZE=\"-1\"><B>(\\d+)</B>")));
  EXPECT_EQ(ours.not_found, std::stod(match[1]));
}

TEST_F(PeerTest, AgreesWithGoaccess) {
  if (!Installed("goaccess")) GTEST_SKIP() << "goaccess is not installed";
  Totals ours = Ours();
  std::string json = env_.root() + "/goaccess.json";
  std::string command = "goaccess '" + log_ + "' --log-format=COMBINED -o '" + json +
                        "' >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 0);
  std::vector<std::string> output;
  // The script opens its first argument and takes the JSON path from that file's first line. It
  // prints D with day and bytes, S with status and hits, and B with total bytes.
  ASSERT_TRUE(lvtest::RunPython(
      "import json, sys\n"
      "d = json.load(open(open(sys.argv[1]).readline().strip()))\n"
      "for day in d['visitors']['data']:\n"
      "    print('D', int(day['data'][6:8]), day['bytes']['count'])\n"
      "for group in d['status_codes']['data']:\n"
      "    for item in group['items']:\n"
      "        print('S', item['data'][:3], item['hits']['count'])\n"
      "print('B', d['general']['bandwidth'])\n",
      {json}, &output));
  // -1 cannot be a real count, so a status or total missing from the output fails the comparisons
  // at the end.
  double ok = -1, not_found = -1, bandwidth = -1;
  int days = 0;
  for (const std::string& line : output) {
    char kind;
    double a, b = 0;
    // A B line has one number, so two converted items are enough; b is reset to 0 for each line.
    if (sscanf(line.c_str(), "%c %lf %lf", &kind, &a, &b) < 2) continue;
    if (kind == 'D') {
      // Bytes are divided down to kilobytes, and 0.005 is the rounding of two printed decimals.
      EXPECT_NEAR(ours.bytes_by_day[static_cast<int>(a)], b / 1024, 0.005) << line;
      ++days;
    } else if (kind == 'S' && a == 200) {
      ok = b;
    } else if (kind == 'S' && a == 404) {
      not_found = b;
    } else if (kind == 'B') {
      bandwidth = a;
    }
  }
  EXPECT_EQ(days, static_cast<int>(ours.bytes_by_day.size()));
  EXPECT_EQ(ours.hits, ok);
  EXPECT_EQ(ours.not_found, not_found);
  EXPECT_NEAR(ours.kilobytes, bandwidth / 1024, 0.005 * 1024);
}

// A long line, a run of NUL bytes and a CRLF copy: every other line counts as in the clean log,
// the bad lines are counted as corrupted in the report, and webalizer counts the same hits.
TEST_F(PeerTest, BadLinesAndCrlfCountAsTheCleanLog) {
  const std::string clean = lvtest::ReadFile(log_);
  std::vector<std::string> lines;
  for (size_t at = 0; at < clean.size();) {
    // One past the line feed, so each piece keeps its ending and the pieces joined again give the
    // clean log.
    size_t end = clean.find('\n', at) + 1;
    lines.push_back(clean.substr(at, end - at));
    at = end;
  }
  std::string dirty, crlf;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Both bad lines come long after the format has been recognised, where the reader counts a
    // garbage line and goes on. It also consumes the rest of an overlong line, so each adds one to
    // the corrupted count however many buffers it spans.
    if (i == 1000) dirty += std::string(24 * 1024, 'x') + "\n";
    if (i == 2000) dirty += std::string(32 * 1024, '\0') + "\n";
    dirty += lines[i];
    crlf += lines[i].substr(0, lines[i].size() - 1) + "\r\n";
  }
  const std::string dirty_log = env_.WriteFile("dirty.log", dirty);
  const std::string crlf_log = env_.WriteFile("crlf.log", crlf);
  Totals ours = Ours();
  for (const std::string& log : {dirty_log, crlf_log}) {
    SCOPED_TRACE(log);
    Totals other = Ours(log);
    // Exact equality is right here: the same program prints both figures, so no rounding between
    // tools comes in.
    EXPECT_EQ(other.hits, ours.hits);
    EXPECT_EQ(other.hits_by_day, ours.hits_by_day);
    EXPECT_EQ(other.bytes_by_day, ours.bytes_by_day);
    EXPECT_EQ(other.not_found, ours.not_found);
    // Stops the test before the indexing below if the row is absent or has another shape.
    ASSERT_EQ(other.process.size(), 8u);
    // Garbage lines are not entries, so the dirty log also reports 3000, not 3002.
    EXPECT_EQ(other.process[3], std::to_string(lines.size()));                // entries
    EXPECT_EQ(other.process[5], log == dirty_log ? "2" : "0");                // corrupted
  }
  // The checks of our own report have already run by now; only the comparison with webalizer is
  // skipped.
  if (!Installed("webalizer")) GTEST_SKIP() << "webalizer is not installed";
  std::string out = env_.root() + "/webalizer-dirty";
  mkdir(out.c_str(), 0755);
  ASSERT_EQ(system(("webalizer -c /dev/null -N 0 -Q -o '" + out + "' -n site '" + dirty_log +
                    "' >/dev/null 2>&1").c_str()),
            0);
  std::smatch match;
  std::string history = lvtest::ReadFile(out + "/webalizer.hist");
  ASSERT_TRUE(std::regex_search(history, match, std::regex("\n12 2025 (\\d+) (\\d+)")));
  EXPECT_EQ(ours.hits, std::stod(match[2]));
}

}  // namespace
