// Tests of the chart's inputs: the settings reader, the settings vocabulary, the data reader
// and the error output.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "logvane/chart/chart.h"
#include "logvane/chart/chart_error.h"
#include "logvane/chart/chart_test_util.h"
#include "logvane/chart/fonts.h"
#include "logvane/common/test_support.h"

namespace {

using charttest::RunInChild;
using charttest::StandAlonePage;

HTab* TableFrom(const std::string& form) {
  HTab* table = NewHTab(29);
  // The parser stores allocated copies as values, so the table is told to release them with free.
  table->freeValue = free;
  // Counting the terminator keeps the stream's size above zero for an empty form, which fmemopen
  // may refuse. The parser is still told the length without it.
  FILE* in = fmemopen(const_cast<char*>(form.data()), form.size() + 1, "r");
  FormToHTab(table, in, static_cast<long>(form.size()));
  fclose(in);
  return table;
}

// Owns the table for the length of a test. Values returned by the subscript point into it, so they
// are good only while the object lives. A copy would destroy the same table twice, so tests keep
// it as a local.
struct Table {
  explicit Table(const std::string& form) : table(TableFrom(form)) {}
  ~Table() { KillHTab(table); }
  const char* operator[](const char* name) const { return GetFormValue(table, name); }
  HTab* table;
};

// The plain-text page of a fatal error raised by body.
std::string FatalText(const std::function<void()>& body) {
  charttest::ChildResult r = RunInChild(body);
  // ExitWithError ends with exit(-1), and a parent sees only the low eight bits of that, which is
  // 255.
  EXPECT_EQ(r.status, 255);
  return r.output;
}

// ---- settings reader ----

TEST(ChartFormTest, FormExamples) {
  // "x%2By+z" shows that decoding is a single pass: the '+' made from %2B stays, while the literal
  // '+' becomes a blank.
  Table t("a=1&b=&c=x%2By+z");
  EXPECT_STREQ(t["a"], "1");
  EXPECT_STREQ(t["b"], "");
  EXPECT_STREQ(t["c"], "x+y z");
  EXPECT_STREQ(t["d"], "off");
  // The last piece has no '=' and no '&' after it, so it is ignored instead of being fatal, and b
  // reads as missing.
  Table last_without_value("a=1&b");
  EXPECT_STREQ(last_without_value["a"], "1");
  EXPECT_STREQ(last_without_value["b"], "off");
  Table trailing("a=1&");
  EXPECT_STREQ(trailing["a"], "1");
  // The closing '&' must not install an item with an empty name.
  EXPECT_EQ(trailing.table->itemCount, 1u);
  Table repeated("a=1&a=2");
  EXPECT_STREQ(repeated["a"], "2");
  // The item's count rises with each install of the name, even though only the last value is kept.
  EXPECT_EQ(HLookUp(repeated.table, "a")->count, 2u);
  Table file_line("chartType=pie\n");
  EXPECT_STREQ(file_line["chartType"], "pie");
  // Names are never decoded.
  Table names("a%41=1");
  EXPECT_STREQ(names["a%41"], "1");
  EXPECT_STREQ(names["aA"], "off");
}

// The counterpart of the "a=1&b" example: here the bare name is followed by '&', so the parser
// can't take it for the harmless tail of the form.
TEST(ChartFormTest, NameWithoutValueBeforeTheLastPairIsFatal) {
  EXPECT_EQ(FatalText([] { TableFrom("a&b=1"); }), StandAlonePage("Form Error: name without value 'a'\n"));
}

TEST(ChartFormTest, TranslateURLNeverReadsPastTheText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a+b", "a b"}, {"%41%62", "Ab"}, {"50%", "50%"}, {"50%4", "50%4"},
               {"%zz", "\xea"}, {"", ""}, {"%2b%2B", "++"}};
  // "%zz" shows the arithmetic for characters that are no digits: each 'z' counts 74, and 74 * 16
  // + 74 = 1258, whose low byte is 234, or 0xea. "50%4" has only one character after the '%', so
  // it is copied unchanged.
  for (const Case& c : cases) {
    std::string text = c.in;
    // Room for nothing beyond the terminator: the sanitizer sees a read past it.
    char* copy = strdup(text.c_str());
    // The returned pointer must be the argument itself, since decoding is done in place.
    EXPECT_EQ(TranslateURL(copy), copy);
    EXPECT_STREQ(copy, c.out) << c.in;
    free(copy);
  }
  EXPECT_EQ(TranslateURL(nullptr), nullptr);
}

// Each case breaks one check in the order GetFormInput makes them: method present, method POST in
// whatever case, length present, length well formed, body complete. A null message marks the case
// that must succeed.
TEST(ChartFormTest, CgiInputChecks) {
  struct Case {
    const char* method;
    const char* length;
    const char* body;
    const char* message;  // null: success
  } cases[] = {
      {nullptr, "3", "a=1",
       "Environment error: REQUEST_METHOD not found in the running environment.\nIf you are running from the "
       "command line,\nyou must include a settings file argument.\nIf you are running in a cgi environment,\nthis "
       "is a Web Server error.\nContact your system administrator.\n"},
      {"GET", "3", "a=1", "Form Error: must use the POST method\n"},
      {"post", nullptr, "a=1",
       "Environment error: CONTENT_LENGTH not found in the running environment.\nThis is a Web Server "
       "error.\nContact your system administrator.\n"},
      {"POST", "-1", "a=1", "Form Error: bad CONTENT_LENGTH '-1'\n"},
      {"POST", "99999999999", "a=1", "Form Error: bad CONTENT_LENGTH '99999999999'\n"},
      {"POST", "12x", "a=1", "Form Error: bad CONTENT_LENGTH '12x'\n"},
      {"POST", "10", "a=1", "Form Error: the form ended after 3 of its 10 bytes\n"},
      {"pOsT", "3", "a=1&b=2", nullptr},
  };
  for (const Case& c : cases) {
    // The environment and standard input are changed inside the child, so one case can't affect
    // the next or the test process.
    charttest::ChildResult r = RunInChild([&] {
      int fds[2];
      if (pipe(fds) != 0) _exit(3);
      // The bodies are a few bytes long and fit in the pipe, so writing before there is a reader
      // doesn't block.
      if (write(fds[1], c.body, strlen(c.body)) < 0) _exit(3);
      // Closing the write end gives the reader an end of file. Without it, the case that promises
      // 10 bytes and sends 3 would wait forever instead of reporting a short form.
      close(fds[1]);
      dup2(fds[0], 0);
      // A null entry removes the variable, so a value inherited from the environment of the test
      // run can't hide the missing one.
      if (c.method != nullptr) setenv("REQUEST_METHOD", c.method, 1); else unsetenv("REQUEST_METHOD");
      if (c.length != nullptr) setenv("CONTENT_LENGTH", c.length, 1); else unsetenv("CONTENT_LENGTH");
      HTab* table = NewHTab(29);
      GetFormInput(table);
      printf("a=%s b=%s", GetFormValue(table, "a"), GetFormValue(table, "b"));
    });
    if (c.message == nullptr) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, "a=1 b=off");  // only the first 3 bytes are read
    } else {
      EXPECT_EQ(r.status, 255) << c.message;
      EXPECT_EQ(r.output, StandAlonePage(c.message));
    }
  }
}

TEST(ChartFormTest, SettingsFiles) {
  const std::string folder = lvtest::MakeTempFolder();
  const std::string path = folder + "/s.set";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before GetSettings opens it.
  std::ofstream(path) << "chartType=line&chartW=300\n";
  HTab* table = NewHTab(29);
  table->freeValue = free;
  EXPECT_EQ(GetSettings(path.c_str(), table), 1);
  EXPECT_STREQ(GetFormValue(table, "chartType"), "line");
  // chartW is the last pair in the file, so this also checks that the closing line feed isn't part
  // of the value.
  EXPECT_STREQ(GetFormValue(table, "chartW"), "300");
  KillHTab(table);
  const std::string missing = folder + "/none.set";
  // The table is made inside the child and needs no clean-up, because the fatal exit ends that
  // process.
  EXPECT_EQ(FatalText([&] { GetSettings(missing.c_str(), NewHTab(29)); }),
            StandAlonePage("\nCan't open the file '" + missing + "'\n"));
  lvtest::RemoveTree(folder);
}

// ---- settings vocabulary ----

const char kRequired[] =
    "titleFontStyle=plain&labelFontStyle=plain&dataFontStyle=plain&axisLabelFontStyle=plain"
    "&titleBoxPos=topCenter&labelBoxPos=sideRight&xAxisTicks=outside&yAxisTicks=outside";

// kRequired holds a valid word for the font styles, box positions and ticks. The cases append to
// it, and since a repeated name keeps its last value, "titleFontStyle=heavy" replaces the earlier
// "plain". The first case adds nothing and fails on the chart type, which is checked before the
// fonts.
TEST(ChartSettingsTest, RequiredWordsAreFatalWhenMissingOrUnknown) {
  struct Case {
    std::string form;
    std::string message;
  } cases[] = {
      {std::string(kRequired), "Unknown chart type: off\n"},
      {std::string(kRequired) + "&chartType=Bar", "Unknown chart type: Bar\n"},
      {std::string(kRequired) + "&chartType=bar&titleFontStyle=heavy", "Unknown Font Style: heavy\n"},
      {std::string(kRequired) + "&chartType=bar&labelBoxPos=middle", "Unknown box position: middle\n"},
      {std::string(kRequired) + "&chartType=bar&xAxisTicks=off", "Unknown X axis ticks position: off\n"},
      {std::string(kRequired) + "&chartType=bar&yAxisTicks=up", "Unknown Y axis ticks position: up\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FatalText([&] {
                // Both records start zeroed, as GetChartSettings fills them field by field and may
                // leave through the error exit part of the way.
                ChartData data{};
                ChartSet set{};
                GetChartSettings(TableFrom(c.form), &data, &set);
              }),
              StandAlonePage(c.message));
  }
}

TEST(ChartSettingsTest, ValuesIntoTheRecords) {
  InitGraph();
  // titleFontStyle, titleBoxPos and yAxisTicks occur in kRequired and again here, so the later
  // words must win. "chartExplode=yes" is there because only the exact word "on" switches a
  // setting on.
  Table t(std::string(kRequired) +
          "&chartType=stacked_area&chartOrientation=horizontal&chartScaleMult=on&chartExplode=yes&chartScale=log"
          "&chartW=-20&chartH=99999&reverseRefDir=on&titleFont=Helvetica10&titleFontSize=14&titleFontStyle=bold"
          "&titleBox=on&titleBoxShadow=on&titleBoxPos=sideLeft&labelFont=Nope&dataPos=outside"
          "&xAxisLabels=on&xAxisGridLines=on&yAxisScaleLabels=on&yAxisTicks=middle&dataSymbol=3&refSeries=2");
  ChartData data{};
  ChartSet set{};
  GetChartSettings(t.table, &data, &set);
  EXPECT_EQ(set.type, CHART_STACKED_AREA);
  // The log scale is set and CHART_EXPLODE is absent, since "yes" counts as off.
  EXPECT_EQ(set.flags, CHART_HORIZONTAL | CHART_SCALE_MULT | CHART_LOG_SCALE);
  // -20 is raised to 0, and 99999 below is cut to the cap.
  EXPECT_EQ(set.width, 0);
  EXPECT_EQ(set.height, CHART_MAX_SETTING_SIZE);
  EXPECT_EQ(set.refDirection, 2);
  EXPECT_EQ(set.title.font, 2);
  EXPECT_EQ(set.title.size, 14);
  EXPECT_EQ(set.title.style, 1);
  EXPECT_EQ(set.title.boxFlags, BOX_FRAME | BOX_SHADOW);
  EXPECT_EQ(set.title.boxPos, 0x401);
  EXPECT_EQ(set.label.font, 0);  // unknown name: the current font
  // sideRight comes from kRequired and isn't overridden, unlike the title's position.
  EXPECT_EQ(set.label.boxPos, 0x404);
  EXPECT_EQ(set.data.boxPos, 2);
  // The outside ticks come from kRequired; the labels and grid lines are added by this form.
  EXPECT_EQ(set.xAxisFlags, AXIS_TICKS_OUTSIDE | AXIS_LABELS | AXIS_GRID);
  EXPECT_EQ(set.yAxisFlags, AXIS_TICKS_MIDDLE | AXIS_SCALE_LABELS);
  EXPECT_EQ(set.dataSymbol, 3);
  EXPECT_EQ(data.refSeries, 2);
}

// A data record of `rows` rows and `columns` columns, column 0 the reference.
struct Data {
  Data(int rows, int columns) {
    // The empty second line stands where the series labels would be, so the parser names the
    // columns itself.
    std::string text = "Title\n\n";
    for (int r = 0; r < rows; ++r) {
      text += "row" + std::to_string(r);
      // A cell holds row * 10 + column, with 100 taken off in row 3 to give each column one
      // negative value: column 1 there is 31 - 100 = -69.
      for (int c = 1; c < columns; ++c) text += "\t" + std::to_string(r * 10 + c - (r == 3 ? 100 : 0));
      text += "\n";
    }
    data.text = strdup(text.c_str());
    // Set before parsing, because the parser checks that the reference column exists.
    data.refSeries = 0;
    ParseChartData(&data);
  }
  ~Data() { FreeChartData(&data); }
  // The initializer runs before the constructor's body, so the parser gets a zeroed record.
  ChartData data{};
};

// Ten rows are numbered 0 to 9. An end before the start is raised to it, so 5 and 2 give row 5
// alone, and a start of 12 is cut to 9. A range from -4 to "off" covers every row yet leaves
// allRows at 0, because that flag needs both settings to be off.
TEST(ChartSettingsTest, GraphedRows) {
  struct Case {
    const char* form;
    int first, last, all;
  } cases[] = {{"", 0, 9, 1},
               {"startCell=5&endCell=2", 5, 5, 0},
               {"startCell=off&endCell=3", 0, 3, 0},
               {"endCell=50", 0, 9, 0},
               {"startCell=-4&endCell=off", 0, 9, 0},
               {"startCell=12", 9, 9, 0}};
  for (const Case& c : cases) {
    Data d(10, 3);
    Table t(std::string("chartSeries1=on&chartSeries2=on&") + c.form);
    ChartSet set{};
    // The series must be chosen first: GetGraphedCells takes its statistics only from columns
    // already marked as graphed.
    GetGraphedSeries(t.table, &d.data, &set);
    GetGraphedCells(t.table, &d.data, &set);
    EXPECT_EQ(set.firstRow, c.first) << c.form;
    EXPECT_EQ(set.lastRow, c.last) << c.form;
    EXPECT_EQ(set.allRows, c.all) << c.form;
    EXPECT_EQ(set.graphedRows, c.last - c.first + 1) << c.form;
  }
}

TEST(ChartSettingsTest, GraphedSeriesStatisticsAndColours) {
  Data d(5, 4);
  // Column 0 is switched on although it is the reference, column 2 is left out, and the colours
  // cover a value above 255, a negative one and an empty one.
  Table t("chartSeries0=on&chartSeries1=on&chartSeries3=on&colorSeries1=300&colorSeries2=-20&colorSeries3=");
  ChartSet set{};
  GetGraphedSeries(t.table, &d.data, &set);
  GetGraphedCells(t.table, &d.data, &set);
  GetSeriesColors(t.table, &d.data);
  EXPECT_EQ(set.graphedSeries, 2);  // the reference column 0 never counts
  EXPECT_FALSE(d.data.series[0].flags & SERIES_GRAPHED);
  EXPECT_FALSE(d.data.series[2].flags & SERIES_GRAPHED);
  // Column 1: 1, 11, 21, -69, 41.
  EXPECT_DOUBLE_EQ(d.data.series[1].maxValue, 41);
  EXPECT_DOUBLE_EQ(d.data.series[1].minValue, -69);
  // 1 + 11 + 21 - 69 + 41 = 5, over five rows an average of 1.
  EXPECT_DOUBLE_EQ(d.data.series[1].sum, 5);
  EXPECT_DOUBLE_EQ(d.data.series[1].average, 1);
  // The largest value is row 4 of column 3, 40 + 3. The smallest is column 1's -69, as column 3
  // goes down only to 33 - 100 = -67.
  EXPECT_DOUBLE_EQ(d.data.maxValue, 43);
  EXPECT_DOUBLE_EQ(d.data.minValue, -69);
  // 300 % 256 = 44, and -20 becomes -20 + 256 = 236. Column 2 gets its colour although it isn't
  // graphed.
  EXPECT_EQ(d.data.series[1].color, 44);
  EXPECT_EQ(d.data.series[2].color, 236);
  // An empty setting is present, so it reads as number 0 and doesn't fall back to the default
  // colour.
  EXPECT_EQ(d.data.series[3].color, 0);
  Table none("");
  GetSeriesColors(none.table, &d.data);
  EXPECT_EQ(d.data.series[1].color, DEFAULT_SERIES_COLOR);
}

// "All" is a mode of its own and wins over the others. Largest (4) and smallest (2) are added
// together, so both give 6.
TEST(ChartSettingsTest, ExplodeModes) {
  struct Case {
    const char* form;
    int mode;
  } cases[] = {{"", 0}, {"pieExplodeAll=on&pieExplodeMax=on", 1}, {"pieExplodeMax=on", 4},
               {"pieExplodeMin=on", 2}, {"pieExplodeMin=on&pieExplodeMax=on", 6}};
  for (const Case& c : cases) {
    Table t(c.form);
    ChartSet set{};
    GetPieExplodeSettings(t.table, &set);
    EXPECT_EQ(set.explodeMode, c.mode) << c.form;
  }
}

// ---- data reader ----

class DataReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = lvtest::MakeTempFolder(); }
  void TearDown() override { lvtest::RemoveTree(folder_); }
  // Writes the pair from sections (key, text) with correct offsets, or the given index.
  void Write(const std::vector<std::pair<std::string, std::string>>& sections, const std::string& index = "") {
    // The index offset is the size of the text so far, taken before the section is appended, so it
    // points at the section's first byte.
    std::string txt, toc;
    for (const auto& [key, text] : sections) {
      toc += key + "\t" + std::to_string(txt.size()) + "\n";
      txt += text;
    }
    std::ofstream(folder_ + "/r.txt", std::ios::binary) << txt;
    // A given index replaces the correct one entirely, which lets a test pair good data with a
    // broken index.
    std::ofstream(folder_ + "/r.toc", std::ios::binary) << (index.empty() ? toc : index);
  }
  std::string Read(const std::string& key) {
    char* text = GetChartDataBuffer((folder_ + "/r.txt").c_str(), (folder_ + "/r.toc").c_str(), key.c_str());
    // The reader's buffer belongs to the caller, so it is copied into a string and then freed.
    std::string out = text;
    free(text);
    return out;
  }
  std::string ReadFatal(const std::string& key) {
    return FatalText([&] { Read(key); });
  }
  std::string folder_;
};

TEST_F(DataReaderTest, SectionsByKey) {
  Write({{"A", "Title A\n\n1\t2\n\n\n"}, {"B", "\n\nTitle B\nx\ty\n\nr\t5\n"}});
  // The returned text has one line feed more than the section in the file, so even a last line
  // without an ending would be closed.
  EXPECT_EQ(Read("A"), "Title A\n\n1\t2\n\n\n\n");
  // The last section runs to the end of the file; line feeds at its start are skipped.
  EXPECT_EQ(Read("B"), "Title B\nx\ty\n\nr\t5\n\n");
  EXPECT_EQ(ReadFatal("C"), StandAlonePage("No Report named 'C' was referenced in the TOC\n"));
}

TEST_F(DataReaderTest, IndexErrors) {
  // The index wants a tab between key and offset; a blank is a format error.
  Write({{"A", "T\n\n1\n"}}, "A 0\n");
  EXPECT_EQ(ReadFatal("A"), StandAlonePage("Error reading the TOC file: Wrong format\n"));
  // The entry for A is good here, yet reading A fails on the broken line after it.
  Write({{"A", "T\n\n1\n"}}, "A\t0\nB 4\n");
  EXPECT_EQ(ReadFatal("A"), StandAlonePage("Error reading the TOC file: Wrong format\n"));
  Write({{"A", "T\n\n1\n"}}, "A\t0\nB\tx\n");
  EXPECT_EQ(ReadFatal("A"), StandAlonePage("Error reading the TOC file:No file position field\n"));
  // Offsets that fall or leave the data file.
  Write({{"A", "T\n\n1\n"}}, "A\t3\nB\t1\n");
  EXPECT_EQ(ReadFatal("A"), StandAlonePage("Error reading the TOC file: Wrong format\n"));
  // The data file is 5 bytes long, so 900 lies outside it, first as the offset of the following
  // section and then as that of the wanted one.
  Write({{"A", "T\n\n1\n"}}, "A\t0\nB\t900\n");
  EXPECT_EQ(ReadFatal("A"), StandAlonePage("Error reading the TOC file: Wrong format\n"));
  Write({{"A", "T\n\n1\n"}}, "A\t900\n");
  EXPECT_EQ(ReadFatal("A"), StandAlonePage("Error reading the TOC file: Wrong format\n"));
  const std::string txt = folder_ + "/r.txt";
  // Only the data file is removed, so the message must name that file and not the index.
  unlink(txt.c_str());
  EXPECT_EQ(ReadFatal("A"), StandAlonePage("Cant open file '" + txt + "'\n"));
}

std::string ParseFatal(const std::string& text, int ref = 0) {
  // Parsing runs in a child that ends at the fatal error, so the record is never released here.
  return FatalText([&] {
    ChartData data{};
    data.text = strdup(text.c_str());
    data.refSeries = ref;
    ParseChartData(&data);
  });
}

TEST(ChartDataTest, SectionShapes) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"Title only", "\nData File corrupted or malformed\nCan't read report title\n"},
      {"T\nheads\tx\nrow\t1\n", "\nData File corrupted or malformed\nMissing component separator\n"},
      {"T\nheads", "\nData File corrupted or malformed\nCan't read data series\n"},
      {"T\n\nrow\t1", "\nData File corrupted or malformed\nCan't read data series\n"},
      {"T\n\n" + std::string("a") + std::string(12, '\t') + "\n", "Too many unlabeled series:\nmaximum allowed is 12\n"},
      {"T\n\nr\t1\n", "Not enough data to generate chart\n"},  // refSeries 2 below
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // Case 5 asks for reference column 2 where the row has only columns 0 and 1. Case 4 has twelve
    // tabs, so thirteen unlabelled columns, one over the limit.
    EXPECT_EQ(ParseFatal(cases[i].text, i == 5 ? 2 : 0), StandAlonePage(cases[i].message)) << i;
  }
  // A negative reference column gets the same answer as one beyond the last.
  EXPECT_EQ(ParseFatal("T\n\nr\t1\n", -1), StandAlonePage("Not enough data to generate chart\n"));
}

TEST(ChartDataTest, LabelsCellsAndShortRows) {
  ChartData data{};
  std::string labels;
  for (int i = 0; i < 13; ++i) labels += (i ? "\t" : "") + std::string("L") + std::to_string(i);
  // The tab in the title line must come out as a line break. The thirteen labels make a count that
  // would be fatal without them.
  std::string text = "A\tmulti-line title\n" + labels + "\n\n";
  text += "x";
  for (int i = 1; i < 13; ++i) text += "\t" + std::to_string(i) + ".5";
  // The second row stops after one value. The empty line after it ends the rows, so "closing"
  // isn't counted as a third.
  text += "\ny\t7\n\nclosing\n";
  data.text = strdup(text.c_str());
  ParseChartData(&data);
  EXPECT_STREQ(data.title, "A\nmulti-line title");
  EXPECT_EQ(data.hasSeriesLabels, 1);
  EXPECT_EQ(data.seriesCount, 13);  // labelled: more than 12 allowed
  EXPECT_EQ(data.cellCount, 2);
  EXPECT_STREQ(data.series[12].label, "L12");
  // The first cell is "x", neither a date nor a number, so the reference column is marked as text
  // and its value is 0.
  EXPECT_EQ(data.series[0].flags, SERIES_REFERENCE | SERIES_TEXT_REF);
  EXPECT_EQ(data.series[1].flags, SERIES_GRAPHED | SERIES_NUMERIC);
  EXPECT_DOUBLE_EQ(data.series[3].cells[0].value, 3.5);
  EXPECT_DOUBLE_EQ(data.series[0].cells[0].value, 0);
  // The short second row: missing cells are empty text with value 0.
  EXPECT_DOUBLE_EQ(data.series[1].cells[1].value, 7);
  EXPECT_STREQ(data.series[5].cells[1].text, "");
  EXPECT_DOUBLE_EQ(data.series[5].cells[1].value, 0);
  EXPECT_EQ(IsDateRefSeries(&data), 0);
  FreeChartData(&data);

  // The record is zeroed again before reuse, so nothing left from the released section reaches the
  // second parse.
  data = ChartData{};
  data.text = strdup("T\n\nMon Jan 12 1998\t5\n");
  ParseChartData(&data);
  EXPECT_EQ(data.hasSeriesLabels, 0);
  // Made-up labels count from 1, so column 0 is "Series 1".
  EXPECT_STREQ(data.series[0].label, "Series 1");
  EXPECT_STREQ(data.series[1].label, "Series 2");
  EXPECT_EQ(IsDateRefSeries(&data), 1);
  EXPECT_EQ(data.series[0].flags, SERIES_REFERENCE | SERIES_DATE_REF);
  FreeChartData(&data);
}

TEST(ChartDataTest, DatesAndTokens) {
  DateParts parts;
  // The two blanks before the 5 count as one separator. The refused dates below have a weekday
  // that is too long, no year, and a day of three digits.
  ASSERT_EQ(SplitDate("Mon Jan  5 1998", &parts), 1);
  EXPECT_STREQ(parts.weekday, "Mon");
  EXPECT_STREQ(parts.month, "Jan");
  EXPECT_STREQ(parts.day, "5");
  EXPECT_STREQ(parts.year, "1998");
  EXPECT_EQ(SplitDate("Monday Jan 12 1998", &parts), 0);
  EXPECT_EQ(SplitDate("Mon Jan 12", &parts), 0);
  EXPECT_EQ(SplitDate("Mon Jan 123 1998", &parts), 0);
  char token[8];
  // The result points at the next token, past the whole run of blanks. Null comes back when the
  // token is longer than the limit allows or when nothing follows it.
  EXPECT_STREQ(GetNextSpDelToken("ab  cd", token, 3), "cd");
  EXPECT_STREQ(token, "ab");
  EXPECT_EQ(GetNextSpDelToken("abcd ef", token, 3), nullptr);
  EXPECT_EQ(GetNextSpDelToken("ab", token, 3), nullptr);
}

TEST(ChartDataTest, AllNegativeSeriesHasLargestValueZero) {
  Data d(3, 2);
  ChartData& data = d.data;
  // Replaces the parsed values with -5, -6 and -7. The search for the largest starts at 0, so it
  // stays there, while the smallest becomes -7.
  for (int r = 0; r < 3; ++r) data.series[1].cells[r].value = -5 - r;
  Table t("chartSeries1=on");
  ChartSet set{};
  GetGraphedSeries(t.table, &data, &set);
  GetGraphedCells(t.table, &data, &set);
  EXPECT_DOUBLE_EQ(data.series[1].maxValue, 0);
  EXPECT_DOUBLE_EQ(data.series[1].minValue, -7);
}

// ---- error output ----

std::string Formatted(const char* format, ...) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  va_list args;
  va_start(args, format);
  int conversions = PrintError(out, format, args);
  va_end(args);
  // The memory stream's text and size are complete only once it is flushed or closed, so this
  // comes before they are read.
  fclose(out);
  // The count goes in front of the text, so one comparison checks both what was printed and how
  // many arguments were converted.
  std::string result = std::to_string(conversions) + ":" + std::string(text, size);
  free(text);
  return result;
}

TEST(ChartErrorTest, PrintErrorConversions) {
  // An unknown conversion prints its letter, isn't counted and takes no argument, so the 5 is
  // still there for %d.
  EXPECT_EQ(Formatted("%x%d", 5), "1:x5");
  EXPECT_EQ(Formatted("100%% %s", "done"), "1:100% done");
  // 4000000000 doesn't fit a signed 32-bit integer, so it shows that %u is read as unsigned. The
  // lone '%' at the end prints nothing.
  EXPECT_EQ(Formatted("%u %d %f|%", 4000000000u, -3, 1.5), "3:4000000000 -3 1.500000|");
  EXPECT_EQ(Formatted("%s", static_cast<const char*>(nullptr)), "1:(null)");
  EXPECT_EQ(PrintError(nullptr, "x", nullptr), 0);
}

TEST(ChartErrorTest, HtmlPageEscapesAndStandAloneTextDoesNot) {
  // The message repeats a setting's value, so in the HTML page its angle brackets must be escaped
  // or a browser would treat them as markup. The null argument selects that page.
  charttest::ChildResult html = RunInChild([] { ExitWithError("Unknown chart type: %s\n", "<script>"); }, nullptr);
  EXPECT_EQ(html.status, 255);
  EXPECT_EQ(html.output,
            "Content-type: text/html\n\n<HTML><HEAD><TITLE>Logvane Charting Error</TITLE></HEAD>\n"
            "<body BGCOLOR = #FFFFFF TEXT = #OOOOOO >\n<H3>Charting Error</H3>\n<pre>\n\n"
            "Unknown chart type: &lt;script&gt;\n\n\n</pre><H5>Logvane 3.0</H5></BODY></HTML>");
  charttest::ChildResult text = RunInChild([] { ExitWithError("Unknown chart type: %s\n", "<script>"); }, "");
  EXPECT_EQ(text.output, StandAlonePage("Unknown chart type: <script>\n"));
}

TEST(ChartErrorTest, ErrorStreams) {
  // A null stream is refused and the error stream stays stderr.
  EXPECT_EQ(SetErrStream(nullptr), 0);
  EXPECT_EQ(GetErrStream(), stderr);
  EXPECT_EQ(OpenErrStream(), stdout);
  // The closing slash matters: the name is used as a plain prefix, and the file appears as folder
  // + "0.err".
  const std::string folder = lvtest::MakeTempFolder() + "/";
  _SetErrStreamName(folder.c_str(), nullptr);
  FILE* file = OpenErrStream();
  ASSERT_NE(file, stdout);
  EXPECT_EQ(SetErrStream(file), 1);
  Error("code %u", 7u);
  // Closing writes out the buffered text, so the file can be read back on the next line.
  CloseErrStream();
  EXPECT_EQ(lvtest::ReadFile(folder + "0.err"), "code 7");
  // The name outlives this test, so it is cleared to let a later OpenErrStream return stdout
  // again.
  _SetErrStreamName(nullptr, nullptr);
  lvtest::RemoveTree(folder);
}

}  // namespace
