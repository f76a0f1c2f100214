// Tests of the publisher's template language and of its report-section reader.
#include "logvane/tools/publish.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "logvane/chart/compact_hash.h"
#include "logvane/common/fatal_expect.h"
#include "logvane/common/test_support.h"
#include "logvane/tools/perl_config.h"
#include "logvane/tools/section_reader.h"
#include "logvane/tools/tools_test_support.h"

namespace {

// A variables table and a section state over a given report-data text.
class TemplateTest : public ::testing::Test {
 protected:
  // The table is set up first, because the section borrows it through vars. NameBase is the one
  // variable that is there before a test adds its own.
  void SetUp() override {
    vars_ = NewHTab(19);
    vars_->freeValue = FreeVariableValue;
    SetVariable(vars_, "NameBase", "site1");
    // The section has no initialiser of its own, so it is zeroed before Load or TearDown hands it
    // to InitReportSection, and vars is set after the zeroing that would wipe it.
    memset(&section_, 0, sizeof section_);
    section_.vars = vars_;
  }
  // The section is reset while the table it points to through vars still exists; the table goes
  // last.
  void TearDown() override {
    InitReportSection(&section_);
    KillHTab(vars_);
  }
  // Runs FormatLine over an in-memory stream and returns what it wrote. The stream sets text and
  // size reliably only once it is flushed or closed, so the close comes before the copy, and the
  // buffer is then the caller's to free.
  std::string Format(const char* tmpl, const char* line) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    FormatLine(tmpl, line, &section_, stream);
    fclose(stream);
    std::string out(text, size);
    free(text);
    return out;
  }
  // Loads data as the section's bytes and finds its parts.
  void Load(const std::string& data) {
    // A test may load several texts in a row, so the section is reset before it takes the next
    // one. The key is set again afterwards because it appears in the message for an ill formed
    // section.
    InitReportSection(&section_);
    section_.key = "Test";
    FILE* txt = fmemopen(const_cast<char*>(data.data()), data.size(), "r");
    section_.data = nullptr;
    // fmemopen streams have no descriptor to measure, so the bytes go in directly.
    section_.data = static_cast<char*>(malloc(data.size() + 1));
    memcpy(section_.data, data.c_str(), data.size() + 1);
    section_.length = static_cast<long>(data.size());
    fclose(txt);
    // Needs data and length in place, since it finds the title, head and data positions and the
    // row count in them. A text of the wrong shape is fatal here.
    SetDataMarkers(&section_);
  }
  HTab* vars_ = nullptr;
  ReportSection section_;
};

TEST_F(TemplateTest, FieldsAndVariables) {
  // Each template field takes the next tab-separated value. '!' drops a value and '*' prints one
  // without using it up, so "a\tb" gives "a-a". '#' repeats for the remaining values and writes
  // the text up to the closing '@' after each, the last included. It stops at an empty value and
  // uses that up too, so "x\t\tafter" leaves "after" for the next field. Unknown variables and
  // lone '%' or '@' signs stay as written.
  struct Case {
    const char* tmpl;
    const char* line;
    const char* out;
  } cases[] = {
      {"[@<<<<<<<<<<<@]", "abc", "[abc        ]"},            // eleven places
      {"[@<<<<<<<<<<<@]", "abcdefghijkl", "[abcdefghijk]"},   // cut to eleven
      {"[@>>>>>@]", "abc", "[  abc]"},                          // five places
      {"[@||||||@]", "abc", "[ abc  ]"},                      // centred, width 6
      {"[@<@]", "a long value", "[a long value]"},            // width 1: unchanged
      {"@!@@<@", "a\tb", "b"},
      {"@<*@-@<@", "a\tb", "a-a"},
      {"@<@ @<@ @<@|", "a\tb", "a b |"},                      // values used up
      {"[@<<<@][@<<@]", "abcdef\tx", "[abc][x ]"},
      {"%NameBase%/%Nope%/100%", "", "site1/%Nope%/100%"},
      {"%%NameBase%%", "", "%site1%"},
      {"@<e@", "a b/c\\d&e-f_g", "a+b%01c%02d%26e-f_g"},
      {"@<d@", "a+b%2fc%zz", "a b/c%zz"},
      {"@<shm@|@<shml@", "3725\t3725", "1:02'05''|1 h 02 min 05 sec"},
      {"@<shm@", "0", "-"},
      {"   @>>>>>>>>>>@         @<#\n                      @\n", "12\t/a\t/b\t\n",
       "           12         /a\n                      /b\n                      \n"},
      {"@<#, @.", "x\ty\tz", "x, y, z, ."},
      {"@<#, @.@<@", "x\t\tafter", "x, .after"},
      {"@@", "a", ""},                                       // a field of no places
      {"no field @ here", "a", "no field @ here"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.tmpl, c.line), c.out) << c.tmpl;
}

TEST_F(TemplateTest, HtmlSetsEscapeValuesAfterPadding) {
  // With html set, both field values and variables are escaped, but not the template's own markup.
  // "<b>" is first padded to six places and then escaped, so three blanks follow it; escaping
  // first would count the nine characters of "&lt;b&gt;" against the width.
  section_.html = 1;
  SetVariable(vars_, "Title", "a<b>&\"c\"");
  EXPECT_EQ(Format("[@<<<<<<@]", "<b>"), "[&lt;b&gt;   ]");
  EXPECT_EQ(Format("%Title%", ""), "a&lt;b&gt;&amp;&quot;c&quot;");
  // Encoded values hold nothing to escape.
  EXPECT_EQ(Format("<A HREF=\"/x/@<e*@\">@<@</A>", "<i>\"q\""),
            "<A HREF=\"/x/%3ci%3e%22q%22\">&lt;i&gt;&quot;q&quot;</A>");
}

TEST(Durations, ShortAndLongForms) {
  // The smallest unit asked for is rounded, with an exact half going down: 90 seconds is 1 minute
  // but 91 is 2, and 5400 seconds is 1 hour but 5431 is 2. Rounding carries upwards, so 7199
  // seconds in hours and minutes is 2:00. Without hours the minutes run past 59, as in 62'05''.
  // Seconds with hours but no minutes gives an empty string.
  struct Case {
    int kind;
    unsigned long seconds;
    const char* short_form;
    const char* long_form;
  } cases[] = {
      {TIME_SECONDS | TIME_MINUTES | TIME_HOURS, 3725, "1:02'05''", "1 h 02 min 05 sec"},
      {TIME_SECONDS | TIME_MINUTES | TIME_HOURS, 0, "-", "-"},
      {TIME_SECONDS, 75, "75 ''", "75sec"},
      {TIME_MINUTES, 90, "1 '", "1min"},
      {TIME_MINUTES, 91, "2 '", "2min"},
      {TIME_SECONDS | TIME_MINUTES, 3725, "62'05''", "62 min 05 sec"},
      {TIME_HOURS, 5400, "1 :", "1h"},
      {TIME_HOURS, 5431, "2 :", "2h"},
      {TIME_HOURS, 5460, "2 :", "2h"},
      {TIME_MINUTES | TIME_HOURS, 3725, "1:02'", "1 h 02 min"},
      {TIME_MINUTES | TIME_HOURS, 7199, "2:00'", "2 h 00 min"},
      {TIME_MINUTES | TIME_HOURS, 3631, "1:01'", "1 h 01 min"},
      {TIME_SECONDS | TIME_HOURS, 3725, "", ""},
  };
  for (const Case& c : cases) {
    // The size the header demands. Both forms share the buffer, so each is compared before the
    // next call overwrites it.
    char buffer[64];
    EXPECT_STREQ(PostFormatTime(buffer, c.kind, 0, c.seconds), c.short_form) << c.seconds;
    EXPECT_STREQ(PostFormatTime(buffer, c.kind, 1, c.seconds), c.long_form) << c.seconds;
  }
}

TEST(UrlForms, EncodeAndDecode) {
  char buffer[1024];
  EXPECT_EQ(URLEncode(buffer, "abc-_09", sizeof buffer), 0);
  EXPECT_STREQ(buffer, "abc-_09");
  // The two slashes have codes of their own, '/' as %01 and '\\' as %02, and a blank becomes '+'.
  // Other bytes get lower-case hexadecimal digits, up to 0xff.
  EXPECT_EQ(URLEncode(buffer, "a b/c\\.\xff", sizeof buffer), 1);
  EXPECT_STREQ(buffer, "a+b%01c%02%2e%ff");
  // Bounded by the buffer, never a broken escape.
  char small[6];
  // Size 6 leaves five characters, which "ab" and one three-character escape fill exactly.
  URLEncode(small, "ab/cd", sizeof small);
  EXPECT_STREQ(small, "ab%01");
  // Encoded, each slash takes three characters, so 341 of them fill the 1023 places exactly.
  // Decoding copies a slash as it is, and there the limit simply cuts the text at 1023.
  std::string long_text(2000, '/');
  PostFormatURL(buffer, URL_ENCODE, long_text.c_str());
  EXPECT_EQ(strlen(buffer), 1023u);
  PostFormatURL(buffer, URL_DECODE, long_text.c_str());
  EXPECT_EQ(strlen(buffer), 1023u);
  EXPECT_STREQ(PostFormatURL(buffer, URL_DECODE, "a%20b+c"), "a b c");
}

// Document and referrer links are percent-encoded so that a URL parser reads back the very
// name the report shows: blanks, '%', '#', quotes and bytes above 127 included.
TEST(UrlForms, LinksDecodeToTheirNames) {
  // The "%20" already in the third name must come back as those three characters, so its '%' has
  // to be encoded as "%25". The '+' can stay bare, because plain percent-decoding does not turn it
  // into a blank.
  const std::vector<std::string> names = {
      "docs/a b.html", "100%.html", "cgi-bin/q.cgi?a=1&b=%20x", "page#2.html", "\"q\"<x>.html",
      "caf\xc3\xa9/menu.html", "a+b,c;d=e", "plain/index.html"};
  std::vector<std::string> links;
  for (const std::string& name : names) {
    char buffer[1024];
    LinkEncode(buffer, name.c_str(), sizeof buffer);
    links.push_back(buffer);
    for (const char* c = buffer; *c != '\0'; ++c) {
      // The cast matters where char is signed: a byte such as 0xc3 would be negative there and
      // pass the upper limit unnoticed.
      EXPECT_TRUE(strchr(" \"<>#\\", *c) == nullptr && static_cast<unsigned char>(*c) < 0x7f)
          << buffer;
    }
  }
  char buffer[1024];
  EXPECT_EQ(LinkEncode(buffer, "plain/index.html", sizeof buffer), 0);
  EXPECT_STREQ(buffer, "plain/index.html");
  EXPECT_EQ(LinkEncode(buffer, "a b%", sizeof buffer), 1);
  EXPECT_STREQ(buffer, "a%20b%25");
  char small[6];  // bounded, never a broken escape
  LinkEncode(small, "ab cd", sizeof small);
  EXPECT_STREQ(small, "ab%20");
  std::vector<std::string> decoded;
  // An independent decoder checks the links, one to a line, so no name may hold a newline. The
  // [:-1] drops the empty piece after the last newline, and the output is written as raw bytes so
  // that bytes above 127 come back unchanged.
  ASSERT_TRUE(lvtest::RunPython(
      "import sys, urllib.parse\n"
      "for line in open(sys.argv[1]).read().split('\\n')[:-1]:\n"
      "    sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(line) + b'\\n')\n",
      links, &decoded));
  EXPECT_EQ(decoded, names);
}

// A title is shown whole: on the page each part on a line of its own, in the text report the
// parts separated by blanks; empty and blank parts are left out.
TEST_F(TemplateTest, TitlesShowEveryPart) {
  // Takes the real Process section from the layout, so the test covers the shipped templates;
  // should several have that key, the last one counts.
  const Section* process = nullptr;
  for (const Section* const* s = GetNamedLayout("comprehensive")->sections; *s != nullptr; ++s) {
    if (strcmp((*s)->key, "Process") == 0) process = *s;
  }
  // Stops the test here, since the lambda below reads the section's templates through this
  // pointer.
  ASSERT_NE(process, nullptr);
  // Load comes first because it resets the section; the template set and the html switch are put
  // in afterwards. The same data can so be published in either form.
  auto publish = [&](const std::string& data, bool html) {
    Load(data);
    section_.tmpl = html ? process->html : process->text;
    section_.html = html ? 1 : 0;
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    PublishReportSection(&section_, stream);
    fclose(stream);
    std::string out(text, size);
    free(text);
    // The template set belongs to the layout, so the section keeps it only for the one
    // publication.
    section_.tmpl = nullptr;
    return out;
  };
  const std::string found = "1\tLog Matching 'realtest' Was Found\nName\tFrom\n\nx.log\t-\n\n\n";
  // Position 0 means that nothing, not even a blank line, comes before the title.
  EXPECT_EQ(publish(found, false).find("1 Log Matching 'realtest' Was Found\n\n"), 0u);
  EXPECT_NE(publish(found, true).find("<B>1<BR>Log Matching 'realtest' Was Found<BR></B>"),
            std::string::npos);
  // Six parts, the fourth empty and the last only blanks. Unlike a '#' field in FormatLine, the
  // title does not end at the empty part: "Requested the Following Files" still appears. The '<'
  // in the third part is escaped on the page only.
  const std::string gaps =
      "Visitors matching the strings\tbob\ta<b\t\tRequested the Following Files\t   \n"
      "Name\tFrom\n\nx.log\t-\n\n\n";
  EXPECT_EQ(publish(gaps, false).find(
                "Visitors matching the strings bob a<b Requested the Following Files\n\n"),
            0u);
  EXPECT_NE(publish(gaps, true).find("<B>Visitors matching the strings<BR>bob<BR>a&lt;b<BR>"
                                     "Requested the Following Files<BR></B>"),
            std::string::npos);
}

TEST_F(TemplateTest, StoreArgsAndItsErrors) {
  EXPECT_EQ(StoreArgs(vars_, "ChartSettingFile=dtall.bl\nChartIcon=lvane_chartall.gif\n"), 1);
  EXPECT_STREQ(GetVariable(vars_, "ChartSettingFile"), "dtall.bl");
  EXPECT_STREQ(GetVariable(vars_, "ChartIcon"), "lvane_chartall.gif");
  // The last line needs no newline at its end.
  EXPECT_EQ(StoreArgs(vars_, "GroupName=Hits"), 1);
  EXPECT_STREQ(GetVariable(vars_, "GroupName"), "Hits");
  // A good first line does not excuse a later one without '='.
  EXPECT_FATAL(StoreArgs(vars_, "a=1\nnovalue\n"),
               "Ill formatted argument list, name without value");
  // A name of 256 characters is already too long, and so is a value of that length below; the
  // message repeats the whole text.
  EXPECT_FATAL(StoreArgs(vars_, (std::string(256, 'n') + "=v\n").c_str()),
               "Variable name too long " + std::string(256, 'n'));
  EXPECT_FATAL(StoreArgs(vars_, ("n=" + std::string(256, 'v')).c_str()),
               "Variable value too long " + std::string(256, 'v'));
  EXPECT_FATAL(StoreArgs(vars_, nullptr), "\nLogvane Error:\nInvalid argument(s) to function:\nStoreArgs");
  EXPECT_FATAL(PublishReportSection(nullptr, stdout),
               "\nLogvane Error:\nInvalid argument(s) to function:\nPublishReportSection");
  EXPECT_FATAL(PostFormatTime(nullptr, 1, 0, 5),
               "\nLogvane Error:\nInvalid argument(s) to function:\nPostFormatTime");
}

TEST_F(TemplateTest, SectionPartsAndColumnWidths) {
  // The blank lines at the front are skipped, so titlePos is at "Daily Totals". The total line
  // after the rows is not counted as a row.
  Load("\n\nDaily Totals\nDate\tHits\n\nMon Jan  5 1998\t100\nTue Jan  6 1998\t7\n\nTotal\t107\n\n");
  EXPECT_EQ(section_.rows, 2);
  // "Mon Jan  5 1998" has 15 characters. In the second column the head "Hits" is wider than "100"
  // and sets the width to 4. A column that does not exist gets the default width.
  EXPECT_EQ(GetMaxFieldLen(&section_, 0), 15);
  EXPECT_EQ(GetMaxFieldLen(&section_, 1), 4);
  EXPECT_EQ(GetMaxFieldLen(&section_, 5), SECTION_DEFAULT_WIDTH);
  char line[SECTION_LINE_MAX + 1];
  // GetDataLine reads at pos and moves it on, so a test chooses a part by setting pos and then
  // reads line after line. Lines keep their newline, and the end of the data answers null.
  section_.pos = section_.titlePos;
  EXPECT_STREQ(GetDataLine(line, sizeof line, &section_), "Daily Totals\n");
  EXPECT_STREQ(GetDataLine(line, sizeof line, &section_), "Date\tHits\n");
  section_.pos = section_.afterDataPos;
  EXPECT_STREQ(GetDataLine(line, sizeof line, &section_), "Total\t107\n");
  EXPECT_STREQ(GetDataLine(line, sizeof line, &section_), "\n");
  EXPECT_EQ(GetDataLine(line, sizeof line, &section_), nullptr);
  // '?' takes the column's width.
  EXPECT_EQ(Format("[@<?@|@>?@]", "Mon\t7"), "[Mon            |   7]");

  // Ten-character dates and three-digit counts under Date and Hits: 10 and 4.
  Load("Title\nDate\tHits\n\n01/05/1998\t100\n01/06/1998\t200\n\n");
  EXPECT_EQ(GetMaxFieldLen(&section_, 0), 10);
  EXPECT_EQ(GetMaxFieldLen(&section_, 1), 4);

  // Without heads the blank line is the head position, and the total line is measured instead.
  Load("Summary of HTTP Errors\n\n3\t404\tNot Found\n\nSorry, a very long closing\tx\n\n");
  // The offset just past the title line, where the blank line stands.
  EXPECT_EQ(section_.headPos, static_cast<long>(strlen("Summary of HTTP Errors\n")));
  EXPECT_EQ(section_.rows, 1);
  // The closing line's first field has 26 characters and outweighs the "3" of the only row.
  EXPECT_EQ(GetMaxFieldLen(&section_, 0), static_cast<int>(strlen("Sorry, a very long closing")));

  // A reserved title and heads with no rows: the No Match line stands in the heads' place.
  Load("Top Paths        \nNo Match...\t      \n\n\n\n");
  EXPECT_EQ(section_.rows, 0);
  section_.pos = section_.headPos;
  EXPECT_STREQ(GetDataLine(line, sizeof line, &section_), "No Match...\t      \n");

  // After the title and one line of heads a blank line has to follow; a third line of text there
  // is fatal.
  EXPECT_FATAL(Load("Title\nheads\nnot blank\n\n"),
               "\nLogvane Error:\nI/O\nIll formed report section Test");
}

TEST_F(TemplateTest, LongLinesKeepTheirStartAndEnd) {
  // With its newline the row has 8508 characters. The result keeps the first 8176, the five of
  // "(...)" and the last eight, newline included, which makes 8189; 324 of the 'a's are lost.
  std::string row = std::string(8500, 'a') + "0123456";
  Load("T\n\n" + row + "\n\n");
  char line[SECTION_LINE_MAX + 1];
  section_.pos = section_.dataPos;
  ASSERT_NE(GetDataLine(line, sizeof line, &section_), nullptr);
  EXPECT_EQ(std::string(line), std::string(8176, 'a') + "(...)" + "0123456\n");
}

// A report-data pair in files, as the analyzer leaves it.
class SectionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = lvtest::MakeTempFolder(); }
  // The files are closed before their folder is removed. Either may be null, when a test has
  // already closed it.
  void TearDown() override {
    if (toc_) fclose(toc_);
    if (txt_) fclose(txt_);
    lvtest::RemoveTree(folder_);
  }
  // Writes the pair and opens both for reading. It overwrites the stream pointers and zeroes the
  // section, so a test that calls it again must first close the streams and be done with the
  // section's data.
  void Write(const std::string& txt, const std::string& toc) {
    lvtools::WriteFile(folder_ + "/r.txt", txt);
    lvtools::WriteFile(folder_ + "/r.toc", toc);
    txt_ = fopen((folder_ + "/r.txt").c_str(), "r");
    toc_ = fopen((folder_ + "/r.toc").c_str(), "r");
    memset(&section_, 0, sizeof section_);
    // Set after the zeroing; it is the limit that index offsets are checked against.
    section_.txtSize = static_cast<long>(txt.size());
  }
  std::string folder_;
  FILE* txt_ = nullptr;
  FILE* toc_ = nullptr;
  ReportSection section_;
};

TEST_F(SectionFilesTest, LocationsFromTheIndex) {
  const std::string first = "A\n\n1\n\n", second = "B\n\n2\n\n";
  // The index gives only where a section starts, here 0 and 6. A section's end is the start of the
  // next entry, so First ends at 6.
  Write(first + second, "First\t0\nLast\t" + std::to_string(first.size()) + "\n");
  section_.key = "First";
  ASSERT_EQ(GetSectionLocation(&section_, toc_), 0);
  EXPECT_EQ(section_.start, 0);
  EXPECT_EQ(section_.end, static_cast<long>(first.size()));
  GetDataBuffer(&section_, txt_, section_.start, section_.end);
  EXPECT_STREQ(section_.data, first.c_str());
  section_.key = "Last";
  ASSERT_EQ(GetSectionLocation(&section_, toc_), 0);
  // No entry follows the last section, so its end is -1, which GetDataBuffer takes as the end of
  // the file.
  EXPECT_EQ(section_.end, -1);
  GetDataBuffer(&section_, txt_, section_.start, section_.end);
  EXPECT_STREQ(section_.data, second.c_str());  // read to the end of the file
  section_.key = "Missing";
  // A key that is not in a well formed index is an ordinary answer, not a fatal error.
  EXPECT_EQ(GetSectionLocation(&section_, toc_), -1);
  // This fixture's TearDown does not reset the section, so the test does it itself.
  InitReportSection(&section_);
}

TEST_F(SectionFilesTest, IllFormedIndexes) {
  const std::string txt = "A\n\n1\n\nB\n\n2\n\n";
  const char* message = "\nLogvane Error:\nI/O\nIll formed .toc file";
  const char* tocs[] = {
      "First 0\n",                  // no tab
      "First\t6\nLast\t0\n",        // falling offsets
      "First\t0\nLast\t999\n",      // beyond the data file
      "First\t0\nLast\tsix\n",      // not a number
      "First\t-1\n",
  };
  for (const char* toc : tocs) {
    Write(txt, toc);
    // Looking for Last makes the search pass the bad first entries. Two of the indexes have no
    // Last at all, and still the malformed line is fatal instead of giving the -1 of a missing
    // key.
    section_.key = "Last";
    EXPECT_FATAL(GetSectionLocation(&section_, toc_), message);
    fclose(toc_);
    fclose(txt_);
    // Cleared so that TearDown does not close the last pair a second time.
    toc_ = txt_ = nullptr;
  }
}

}  // namespace
