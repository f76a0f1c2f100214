// Tests of the publisher program: outputs, moved files, mail through a fake mailer parsed by
// Python's email package, fatal ends, every layout, and the page as html.parser and Chromium
// read it.
#include "logvane/tools/publisher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "logvane/common/test_support.h"
#include "logvane/tools/publish.h"
#include "logvane/tools/tools_test_support.h"

namespace {

using lvtest::ReadFile;
using lvtools::ListFolder;
using lvtools::WriteFile;

// Sections as the analyzer writes them: a title with tabs, reserved blanks, a No Match line in
// the heads' place, and values that HTML must keep as text.
const std::vector<std::pair<std::string, std::string>> kSections = {
    {"ReportTitle", "Access Report from\tMon Jan  5 1998\tto\tTue Jan  6 1998\n\n\n"},
    {"DailyTotal",
     "Daily Totals for mysite\nDate\tVisitors\tVisits\tPages\tAll Hits\n\n"
     "Mon Jan  5 1998\t3\t4\t10\t25\nTue Jan  6 1998\t1\t1\t2\t3\n\n\n"},
    {"PeriodTotal",
     "Period Totals for mysite\nUnique Visitors\tVisits\tPages\tAll Hits\n\n4\t5\t12\t28\n\n"},
    {"HourlyAvg", "Hourly Hit Averages for mysite\nTime\tHits\tPercentage\n\n"
                  "Midnight to  1 am   \t1.5\t10.0\n   1 am  to  2 am   \t0.0\t0.0\n\n\n"},
    {"TopClient",
     "Top 2 Visitors With at Least One Hit\t                    \n"
     "Visitor\tVisits\tAll Hits\tUsage Time\n\n"
     "<script>alert(\"x\")</script>\t3\t10\t3725\nQ&A \"co\".example\t1\t2\t0\n\n"
     "Totalling 12 hits\n\n"},
    {"TopDomain", "Top Company for mysite\nVisits\tHits\tUsage Time\tCompany\n\n"
                  "4\t9\t60\texample.com\n\n\n"},
    {"UsageTimeTotal", "Usage Time Totals for mysite\nFor All Pages\n\n3725\n\n"},
    {"TopPath",
     "Top 1 Traversed Paths With At Least 2 Segments on mysite          \n"
     "No Match...\t            \n\n\n\n"},
    {"TopReferrer", "Top 0 Referrer Pages for mysite\nReferrals\tOrigin\n\n\n"
                    "Sorry, no information on Referrer Pages was available\t\n\n"},
    {"Status", "Summary of HTTP Errors\n\n3\t404\tNot Found\n\n\n"},
    {"ProxyCache", "Proxy Cache Use for mysite\nHits\tCached\n\n10\t5\n\n"},
};

class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = lvtest::MakeTempFolder();
    out_ = folder_ + "/out/";
    mkdir(out_.c_str(), 0700);
    mkdir((out_ + "tmp").c_str(), 0700);
    mkdir((folder_ + "/mail").c_str(), 0700);
    WriteFile(folder_ + "/perl.conf",
              "$LvOutURL = \"/reports/\";\n$ImgURL = \"/img/\";\n$DocURL = \"http://docs\";\n"
              "$LvaneHtmlURL = \"http://logvane.example/\";\n$BgColor = \"#FFFFFF\";\n"
              "$LinkColor = '#0000FF';\n$VLinkColor = \"#800080\";\n$Overridden = 'perl';\n");
    WriteFile(folder_ + "/mailer.sh",
              "#!/bin/sh\nf=$(mktemp " + folder_ + "/mail/m.XXXXXX)\nprintf '%s\\n' \"$@\" > "
              "\"$f.args\"\ncat > \"$f\"\nexit ${MAIL_STATUS:-0}\n");
    chmod((folder_ + "/mailer.sh").c_str(), 0755);
    WritePair(kSections);
    WriteSettings("DeliverWeb=1");
  }
  void TearDown() override { lvtest::RemoveTree(folder_); }

  void WritePair(const std::vector<std::pair<std::string, std::string>>& sections) {
    std::string txt, toc;
    for (const auto& [key, text] : sections) {
      toc += key + "\t" + std::to_string(txt.size()) + "\n";
      txt += text;
    }
    WriteFile(out_ + "tmp/T.txt", txt);
    WriteFile(out_ + "tmp/T.toc", toc);
  }
  void WriteSettings(const std::string& form) { WriteFile(out_ + "tmp/T", form); }

  std::map<std::string, std::string> Env() {
    return {{"LOGVANE_OUT", out_},
            {"LOGVANE_CONFIG", folder_ + "/perl.conf"},
            {"DISPATCHER_URL", "/cgi/lvd"},
            {"MAIL_SERVICE", folder_ + "/mailer.sh"}};
  }
  lvtools::RunResult Publish(const std::string& layout = "comprehensive",
                             std::map<std::string, std::string> extra = {}) {
    auto env = Env();
    for (const auto& [name, value] : extra) env[name] = value;
    return lvtools::Run({PUBLISHER_PROGRAM, "T", "N", layout}, env);
  }
  // Each captured mail: its arguments, and its To and Subject headers and body as Python's
  // email package parses them.
  std::vector<std::string> Mails() {
    std::vector<std::string> parsed;
    std::vector<std::string> files;
    for (const std::string& name : ListFolder(folder_ + "/mail")) {
      if (name.find(".args") == std::string::npos) files.push_back(folder_ + "/mail/" + name);
    }
    for (const std::string& file : files) {
      std::vector<std::string> lines;
      EXPECT_TRUE(lvtest::RunPython(
          "import email, sys\n"
          "path = open(sys.argv[1]).read().strip()\n"
          "m = email.message_from_string(open(path).read())\n"
          "print(repr(open(path + '.args').read()), repr(m['To']), repr(m['Subject']),"
          " repr(m.get('Bcc')), len(m.get_payload()))\n",
          {file}, &lines));
      for (const std::string& line : lines) parsed.push_back(line);
    }
    return parsed;
  }
  std::string folder_, out_;
};

TEST_F(PublisherTest, WebPageIsPublishedAndTheRunFilesMoved) {
  const std::string txt = ReadFile(out_ + "tmp/T.txt"), toc = ReadFile(out_ + "tmp/T.toc");
  lvtools::RunResult run = Publish();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ListFolder(out_), (std::vector<std::string>{"N.html", "N.set", "N.toc", "N.txt", "tmp"}));
  EXPECT_EQ(ListFolder(out_ + "tmp"), std::vector<std::string>{});
  EXPECT_EQ(ReadFile(out_ + "N.txt"), txt);
  EXPECT_EQ(ReadFile(out_ + "N.toc"), toc);
  EXPECT_EQ(ReadFile(out_ + "N.set"), "DeliverWeb=1");
  const std::string page = ReadFile(out_ + "N.html");
  // The title's tabs become line breaks, the chart link carries the section's arguments.
  EXPECT_NE(page.find("<H2>Access Report from<BR>\nMon Jan  5 1998<BR>\nto<BR>\nTue Jan  6 1998"),
            std::string::npos);
  EXPECT_NE(page.find("<A HREF=\"/cgi/lvd/chart/N/dtall.bl\"><IMG SRC=\"/img/lvane_chartall.gif\""),
            std::string::npos);
  EXPECT_NE(page.find("Mon Jan  5 1998               3            4           10           25\n"),
            std::string::npos);
  // Values are escaped after padding, so the columns still line up.
  EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</A> <A HREF=\"/cgi/lvd/"
                      "whois/N/Visitor/%3cscript%3ealert%28%22x%22%29%3c%01script%3e\">whois</A>"),
            std::string::npos)
      << page;
  const std::string script_value = "<script>alert(\"x\")</script>", quoted = "Q&A \"co\".example";
  EXPECT_NE(page.find("Q&amp;A &quot;co&quot;.example" +
                      std::string(script_value.size() - quoted.size(), ' ') + "</A>"),
            std::string::npos);
  EXPECT_NE(page.find("1:02'05''"), std::string::npos);
  EXPECT_NE(page.find("No Match..."), std::string::npos);
  EXPECT_NE(page.find("Sorry, no information on Referrer Pages was available"), std::string::npos);
  EXPECT_NE(page.find("<A NAME=\"whois_visitors\"></A>"), std::string::npos);
  EXPECT_NE(page.find("<A NAME=\"whois_companies\"></A>"), std::string::npos);
  // A section followed by a group, after the first group: the rule image replaces its footer.
  EXPECT_NE(page.find("/img/h_line.gif"), std::string::npos);

  std::vector<std::string> parts;
  WriteFile(folder_ + "/path", out_ + "N.html");
  ASSERT_TRUE(lvtest::RunPython(ReadFile(LOGVANE_TOOLS_TESTDATA "/page_parts.py"),
                                {out_ + "N.html"}, &parts));
  bool has_script = false, has_whois = false;
  for (const std::string& part : parts) {
    if (part == "script-element") has_script = true;
    if (part.find("href '/cgi/lvd/whois/N/Visitor/") == 0) has_whois = true;
  }
  EXPECT_FALSE(has_script);
  EXPECT_TRUE(has_whois);
}

TEST_F(PublisherTest, MailToTwoAddressesWithTheProductSubject) {
  WriteSettings("DeliverWeb=0&DeliverMail=1&Address=a%40x.example%0Ab%40x.example");
  lvtools::RunResult run = Publish();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ListFolder(out_), (std::vector<std::string>{"N.set", "N.toc", "N.txt", "tmp"}));
  EXPECT_EQ(ListFolder(out_ + "tmp"), std::vector<std::string>{});
  std::vector<std::string> mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].substr(0, mails[0].rfind(' ')),
            "'-t\\n' 'a@x.example,b@x.example' 'Logvane statistics' None");

  lvtest::RemoveTree(folder_ + "/mail");
  mkdir((folder_ + "/mail").c_str(), 0700);
  WritePair(kSections);
  WriteSettings("DeliverWeb=0&DeliverMail=1&EmailTab=1&Address=a%40x.example");
  run = Publish("comprehensive", {{"LOGVANE_MULTIUSER", "yes"}, {"LOGVANE_USERID", "bob"}});
  ASSERT_EQ(run.status, 0) << run.err;
  mails = Mails();
  ASSERT_EQ(mails.size(), 2u);
  std::vector<std::string> subjects;
  for (const std::string& mail : mails) subjects.push_back(mail.substr(0, mail.rfind(' ')));
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{
                          "'-t\\n' 'a@x.example' 'Logvane spreadsheet file for bob' None",
                          "'-t\\n' 'a@x.example' 'Logvane statistics for bob' None"}));
}

TEST_F(PublisherTest, AFailingMailerStillCompletesTheRun) {
  WriteSettings("DeliverWeb=1&DeliverMail=1&Address=a%40x.example");
  lvtools::RunResult run = Publish("comprehensive", {{"MAIL_STATUS", "3"}});
  EXPECT_EQ(run.status, PUBLISHER_MAIL_FAILED);
  EXPECT_EQ(ListFolder(out_), (std::vector<std::string>{"N.html", "N.set", "N.toc", "N.txt", "tmp"}));
  EXPECT_EQ(ListFolder(out_ + "tmp"), std::vector<std::string>{"T.err"});
  EXPECT_EQ(ReadFile(out_ + "tmp/T.err"),
            "\nLogvane Error:\nMail\nThe mail program could not send the report\n");
}

TEST_F(PublisherTest, LineBreaksInMailHeadersAreRefused) {
  const std::pair<std::string, std::map<std::string, std::string>> cases[] = {
      {"DeliverWeb=1&DeliverMail=1&Address=a%40x.example%0D%0ABcc%3A+c%40x.example", {}},
      {"DeliverWeb=1&DeliverMail=1&Address=a%40x.example",
       {{"LOGVANE_MULTIUSER", "YES"}, {"LOGVANE_USERID", "bob\nBcc: c@x.example"}}},
  };
  for (const auto& [settings, env] : cases) {
    WriteSettings(settings);
    lvtools::RunResult run = Publish("comprehensive", env);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(ReadFile(out_ + "tmp/T.err"), "\nLogvane Error:\nInvalid email address");
    EXPECT_EQ(ListFolder(folder_ + "/mail"), std::vector<std::string>{});
    unlink((out_ + "tmp/T.err").c_str());
  }
}

TEST_F(PublisherTest, FatalEndsKeepTheReportData) {
  struct Case {
    std::string layout;
    std::string settings;
    std::string toc;  // empty: the fixture's
    std::string message;
  } cases[] = {
      {"nosuchlayout", "DeliverWeb=1", "", "\nLogvane Error:\nNo layout named 'nosuchlayout' was found.\n"},
      {"comprehensive", "DeliverMail=1", "", "Form Error:\nno field named 'DeliverWeb' was found in GetFormValue\n"},
      {"comprehensive", "DeliverWeb=1&DeliverMail=1", "", "\nLogvane Error:\nInvalid email address"},
      {"comprehensive", "DeliverWeb=1", "ReportTitle\t0\nDailyTotal\t99999\n",
       "\nLogvane Error:\nI/O\nIll formed .toc file"},
      {"comprehensive", "DeliverWeb=1", "ReportTitle\t40\nDailyTotal\t10\n",
       "\nLogvane Error:\nI/O\nIll formed .toc file"},
  };
  for (const Case& c : cases) {
    WritePair(kSections);
    if (!c.toc.empty()) WriteFile(out_ + "tmp/T.toc", c.toc);
    WriteSettings(c.settings);
    lvtools::RunResult run = Publish(c.layout);
    EXPECT_EQ(run.status, 255) << c.message;
    EXPECT_EQ(ReadFile(out_ + "tmp/T.err"), c.message);
    // The temporary outputs are gone, the report data stays for another try.
    EXPECT_EQ(ListFolder(out_ + "tmp"), (std::vector<std::string>{"T", "T.err", "T.toc", "T.txt"}));
    EXPECT_EQ(ListFolder(out_), std::vector<std::string>{"tmp"});
    unlink((out_ + "tmp/T.err").c_str());
  }
  // Without LOGVANE_OUT nothing can be found or written.
  auto env = Env();
  env.erase("LOGVANE_OUT");
  lvtools::RunResult run = lvtools::Run({PUBLISHER_PROGRAM, "T", "N", "comprehensive"}, env);
  EXPECT_EQ(run.status, 253);
  EXPECT_EQ(run.err,
            "Publisher Error:\nIn function: CreateTmpFile\nCan't find Logvane environment.\nYou "
            "must run this application using Logvane's dispatcher\n");
}

// Started directly, as a CGI program can be, the publisher writes nothing outside its folders:
// a name base or settings name that is not a plain file name is refused.
TEST_F(PublisherTest, NamesThatLeadOutOfTheFoldersAreRefused) {
  for (const std::string name_base : {"../x", "a/b", "..", ""}) {
    lvtools::RunResult run = lvtools::Run({PUBLISHER_PROGRAM, "T", name_base, "comprehensive"}, Env());
    EXPECT_EQ(run.status, 255) << name_base;
    EXPECT_EQ(ReadFile(out_ + "tmp/T.err"),
              "Form Error\nNameBase must be a plain file name, not '" + name_base + "'\n");
    EXPECT_EQ(ListFolder(out_), std::vector<std::string>{"tmp"});
    EXPECT_EQ(ListFolder(folder_), (std::vector<std::string>{"mail", "mailer.sh", "out", "perl.conf"}));
    unlink((out_ + "tmp/T.err").c_str());
  }
  // A settings name out of the tmp folder: the message cannot go into a run file.
  WriteFile(out_ + "S", "DeliverWeb=1");
  lvtools::RunResult run = lvtools::Run({PUBLISHER_PROGRAM, "../S", "N", "comprehensive"}, Env());
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "Form Error\nThe settings name must be a plain file name\n");
  EXPECT_EQ(ListFolder(out_), (std::vector<std::string>{"S", "tmp"}));
  EXPECT_EQ(ListFolder(out_ + "tmp"), (std::vector<std::string>{"T", "T.toc", "T.txt"}));
}

// Titles are whole and every document or referrer link reads back, through html.parser and
// urllib.parse, to the name shown.
TEST_F(PublisherTest, PageShowsWholeTitlesAndLinksThatDecodeToTheirNames) {
  std::vector<std::pair<std::string, std::string>> sections = kSections;
  sections.push_back({"TopFile", "Top 3 Files\nHits\tUsage Time\tRequest\n\n"
                                 "9\t60\tdocs/a b.html\n8\t0\t100%.html\n7\t0\tq.cgi?a=1&b=#x\n\n\n"});
  sections.push_back({"TopReferrer", "Top 1 Referrer Pages\nReferrals\tOrigin\n\n"
                                     "5\tfind.example/s?q=a%20b c\n\n\n"});
  sections.push_back({"Process", "1\tLog Matching 'realtest' Was Found\n"
                                 "Name\tFrom\tTo\tEntries\tExcluded\tCorrupted\tRedirected\tErrors\n\n"
                                 "x.log\t01/05/98\t01/06/98\t9\t0\t2\t0\t0\n\n\n"});
  for (auto it = sections.begin(); it != sections.end();) {  // the later TopReferrer stands
    it = it->first == "TopReferrer" && it->second.find("find.example") == std::string::npos
             ? sections.erase(it) : it + 1;
  }
  WritePair(sections);
  WriteSettings("DeliverWeb=1&DeliverMail=1&Address=a%40x.example");
  lvtools::RunResult run = Publish();
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> parts;
  ASSERT_TRUE(lvtest::RunPython(
      "import sys, urllib.parse\n"
      "from html.parser import HTMLParser\n"
      "class P(HTMLParser):\n"
      "    def handle_starttag(self, tag, attrs):\n"
      "        href = dict(attrs).get('href')\n"
      "        for prefix in ('http://docs', 'http://'):\n"
      "            if tag == 'a' and href and href.startswith(prefix):\n"
      "                print(repr(urllib.parse.unquote(href[len(prefix):])))\n"
      "                break\n"
      "    def handle_data(self, data):\n"
      "        if 'Log Matching' in data: print(repr(data))\n"
      "P().feed(open(open(sys.argv[1]).read().strip()).read())\n",
      {out_ + "N.html"}, &parts));
  std::vector<std::string> expected = {"\"Log Matching 'realtest' Was Found\"",
                                       "'docs/a b.html'", "'100%.html'", "'q.cgi?a=1&b=#x'",
                                       "'find.example/s?q=a%20b c'", "'logvane.example/'",
                                       "'logvane.example/'"};  // the logo and the closing line
  std::sort(parts.begin(), parts.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(parts, expected);
  EXPECT_NE(ReadFile(out_ + "N.html").find("<B>1<BR>Log Matching 'realtest' Was Found<BR></B>"),
            std::string::npos);
  // The text report: the title on one line, its parts separated by blanks.
  std::vector<std::string> files;
  for (const std::string& name : ListFolder(folder_ + "/mail")) {
    if (name.find(".args") == std::string::npos) files.push_back(name);
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(ReadFile(folder_ + "/mail/" + files[0]).find("1 Log Matching 'realtest' Was Found\n"),
            std::string::npos);
}

TEST_F(PublisherTest, WrongArgumentCountsExitQuietly) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{PUBLISHER_PROGRAM, "T", "N"},
        std::vector<std::string>{PUBLISHER_PROGRAM, "T", "N", "comprehensive", "x"}}) {
    lvtools::RunResult run = lvtools::Run(args, Env());
    EXPECT_EQ(run.status, 254);
    EXPECT_EQ(run.out + run.err, "");
  }
  EXPECT_EQ(ListFolder(out_ + "tmp"), (std::vector<std::string>{"T", "T.toc", "T.txt"}));
}

TEST_F(PublisherTest, StandAlonePrintsTheTextReport) {
  lvtools::RunResult run = Publish("comprehensive", {{"STAND_ALONE", "YES"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Logvane Analysis Results\n\nAccess Report from Mon Jan  5 1998 to "
                          "Tue Jan  6 1998 \n\n",
                          0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("Daily Totals for mysite\n\n"), std::string::npos);
  EXPECT_NE(run.out.find("<script>alert(\"x\")</script>       3        10     1:02'05''"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Report made by Logvane - http://logvane.example/\n"), std::string::npos);
  // Only the exact word turns the screen output on.
  WritePair(kSections);
  WriteSettings("DeliverWeb=1");
  EXPECT_EQ(Publish("comprehensive", {{"STAND_ALONE", "yes"}}).out, "");
}

TEST_F(PublisherTest, SettingsBeatPerlConfig) {
  WriteFile(folder_ + "/perl.conf", ReadFile(folder_ + "/perl.conf") + "$ImgURL = \"/perl-img/\";\n");
  WriteSettings("DeliverWeb=1&ImgURL=%2Fsettings-img%2F");
  ASSERT_EQ(Publish().status, 0);
  const std::string page = ReadFile(out_ + "N.html");
  EXPECT_NE(page.find("/settings-img/lvane_header.gif"), std::string::npos);
  EXPECT_EQ(page.find("/perl-img/"), std::string::npos);
}

TEST_F(PublisherTest, EveryLayoutRenders) {
  for (const Layout* layout = aLayouts; layout->name != nullptr; ++layout) {
    lvtest::RemoveTree(out_);
    mkdir(out_.c_str(), 0700);
    mkdir((out_ + "tmp").c_str(), 0700);
    WritePair(kSections);
    WriteSettings("DeliverWeb=1&ParentNameBase=parent");
    lvtools::RunResult run = Publish(layout->name, {{"STAND_ALONE", "YES"}});
    ASSERT_EQ(run.status, 0) << layout->name << run.err;
    const std::string page = ReadFile(out_ + "N.html");
    EXPECT_NE(page.find("</BODY></HTML>"), std::string::npos) << layout->name;
    EXPECT_NE(page.find("Daily Totals for mysite"), std::string::npos) << layout->name;
    EXPECT_NE(run.out.find("Report made by Logvane"), std::string::npos) << layout->name;
    if (std::string(layout->name).rfind("drilldown", 0) == 0) {
      EXPECT_NE(page.find("/reports/parent.html"), std::string::npos) << layout->name;
    }
  }
}

TEST_F(PublisherTest, AnErrorOnlyRunStillPublishes) {
  // A run that counted nothing leaves one title line and an empty line.
  WritePair({{"ReportTitle", "No Valid Log Entries in the File(s) Matching '/logs/<x>.log'\n\n"}});
  lvtools::RunResult run = Publish("comprehensive", {{"STAND_ALONE", "YES"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(ReadFile(out_ + "N.html")
                .find("<H2>No Valid Log Entries in the File(s) Matching '/logs/&lt;x&gt;.log'"),
            std::string::npos);
  EXPECT_NE(run.out.find("No Valid Log Entries in the File(s) Matching '/logs/<x>.log' \n"),
            std::string::npos)
      << run.out;
}

TEST_F(PublisherTest, ChromiumKeepsReportValuesAsText) {
  ASSERT_EQ(Publish().status, 0);
  lvtools::RunResult dom = lvtools::Run(
      {"/bin/sh", LOGVANE_TOOLS_TESTDATA "/chromium_dom.sh", out_ + "N.html"},
      {{"HOME", folder_}}, "", 90);
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_NE(dom.out.find("&lt;script&gt;alert(\"x\")&lt;/script&gt;"), std::string::npos) << dom.out;
  EXPECT_NE(dom.out.find("Q&amp;A \"co\".example"), std::string::npos);
  EXPECT_EQ(dom.out.find("<script>"), std::string::npos);
}

}  // namespace
